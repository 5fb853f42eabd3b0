# Fails when screen code does a job the kit already has a way for: each rule
# below names the line it refuses and the way to use instead. Reads the
# sources only (src/ui/<area>/src and include; a screen's tests and picture
# tools are free), so it needs no build.
#   -DSOURCE_DIR=<dir>   the tree whose screens are checked
#   -DFILES=<a,b,...>    files to check instead of the tree's screens (the
#                        check's own tests); they also supply the names of
#                        the coroutines their lines start
cmake_minimum_required(VERSION 3.25)
# A line is read with its semicolons and brackets as other characters, so
# that it stays one element of a list.
string(ASCII 31 _semicolon)
string(ASCII 2 _open)
string(ASCII 3 _close)

# Each rule: a name, a regular expression over one line, the kit's way.
set(_rules
  # A QPointer clears only in ~QObject, after the derived members are gone:
  # a coroutine resumed from a member's destructor would see a live object.
  "qpointer-self|QPointer<[^>]*> *self[^A-Za-z0-9_]|LifeGuard (m_life.guard(this)), its guard the last member"
  "progress-bar|new +QProgressBar|design::JobProgressLine"
  # A timer that waits is one a test must be able to move, so it comes from
  # the clock. A singleShot of 0 runs on the next turn of the event loop and
  # waits for no time: it is allowed.
  "raw-timer|new +QTimer[^A-Za-z0-9_]|Clock::startTimer"
  "raw-timer|(^|[^A-Za-z0-9_:])QTimer +[*&]? *[A-Za-z_][A-Za-z0-9_]* *[${_semicolon}{=(]|Clock::startTimer"
  "raw-timer|QTimer::singleShot\\( *([1-9]|0[0-9]|[A-Za-z_])|Clock::startTimer"
  "style-sheet|setStyleSheet *\\(|a theme role (tl_design/theme.h) or a look of tl_design/widget_looks.h"
  "message-box|new +QMessageBox[^A-Za-z0-9_]|design::confirm"
  # A header that lends its widgets to tests fixes their layout in its
  # contract; a model or a helper object it hands out is no widget.
  "widget-accessor|(Widget|View|Button|Edit|Field|Label|Box|List|Bar|Line|Switch|Chip|Pill|Page|Tab|Dialog|Card|Section|Panel|Notice|Banner|Mark|Grid|Picker|Calendar|Tile|Frame|Menu|Failure|Indicator) +&[a-z][A-Za-z0-9_]* *\\( *\\) +const( +noexcept)? *\\{ *return +\\*m_|an object name the test finds (tl_testing/find_widget.h)")

# Lines a rule may keep, each with its reason: <path>|<rule>|<text on the line>|<reason>.
set(_allowed
  "src/ui/portfolio/src/portfolio_page.cpp|raw-timer|m_spinner|animation: the update spinner's frames, not a wait"
  "src/ui/portfolio/include/tl_ui_portfolio/portfolio_page.h|raw-timer|m_spinner|animation: the update spinner's frames, not a wait"
  "src/ui/shell/src/number_format_notice_dialog.cpp|raw-timer|QTimer::singleShot(|paced by frames until nothing covers the screen: a test uncovers it, time does not"
  "src/ui/shell/src/shell_module.cpp|raw-timer|QTimer::singleShot(std::chrono::milliseconds(16)|paced by frames until nothing covers the screen: a test uncovers it, time does not")

if(FILES)
  string(REPLACE "," ";" _files "${FILES}")
  set(_root "")
  set(_declaring ${_files})
elseif(SOURCE_DIR)
  file(GLOB_RECURSE _files RELATIVE ${SOURCE_DIR}
    ${SOURCE_DIR}/src/ui/*/src/*.cpp ${SOURCE_DIR}/src/ui/*/src/*.h
    ${SOURCE_DIR}/src/ui/*/include/*.h)
  list(FILTER _files INCLUDE REGEX "^src/ui/[^/]+/(src|include)/")
  set(_root "${SOURCE_DIR}/")
  # Screens start coroutines of their own and of the layers below them.
  file(GLOB_RECURSE _declaring ${SOURCE_DIR}/src/*.h ${SOURCE_DIR}/src/*.cpp ${SOURCE_DIR}/tl_*/*.h)
else()
  message(FATAL_ERROR "give SOURCE_DIR or FILES")
endif()
if(NOT _files)
  message(FATAL_ERROR "no screen sources found")
endif()

# The names of the functions that return a task.
set(_coroutines "")
foreach(_file IN LISTS _declaring)
  file(STRINGS ${_file} _lines REGEX "Task<[^;]*> +[A-Za-z_][A-Za-z0-9_:]* *\\(")
  foreach(_line IN LISTS _lines)
    string(REGEX MATCHALL "Task<[^;]*> +[A-Za-z_][A-Za-z0-9_:]* *\\(" _heads "${_line}")
    foreach(_head IN LISTS _heads)
      string(REGEX REPLACE ".*[ :]([A-Za-z_][A-Za-z0-9_]*) *\\($" "\\1" _name "${_head}")
      list(APPEND _coroutines ${_name})
    endforeach()
  endforeach()
endforeach()
list(REMOVE_DUPLICATES _coroutines)
list(JOIN _coroutines "|" _coroutines)
if(_coroutines)
  # A start that drops its task also drops its failure.
  list(APPEND _rules
    "coroutine-start|\\(void\\) *([A-Za-z_][A-Za-z0-9_]*(\\(\\))?(\\.|->|::))*(${_coroutines}) *\\(|design::run")
endif()

# The rules split once into names, expressions and ways.
set(_names "")
set(_expressions "")
set(_ways "")
foreach(_rule IN LISTS _rules)
  string(REGEX REPLACE "^([^|]*)\\|.*$" "\\1" _name "${_rule}")
  # The expression may hold bars of its own: it is what lies between.
  string(REGEX REPLACE "^[^|]*\\|(.*)\\|[^|]*$" "\\1" _expression "${_rule}")
  string(REGEX REPLACE "^.*\\|([^|]*)$" "\\1" _way "${_rule}")
  list(APPEND _names "${_name}")
  list(APPEND _expressions "${_expression}")
  list(APPEND _ways "${_way}")
endforeach()
list(LENGTH _rules _rule_count)
math(EXPR _last_rule "${_rule_count} - 1")

set(_found "")
foreach(_file IN LISTS _files)
  file(READ ${_root}${_file} _text)
  string(REPLACE ";" "${_semicolon}" _text "${_text}")
  string(REPLACE "[" "${_open}" _text "${_text}")
  string(REPLACE "]" "${_close}" _text "${_text}")
  # Only a rule that matches somewhere in the file is tried line by line.
  set(_matching "")
  foreach(_index RANGE ${_last_rule})
    list(GET _expressions ${_index} _expression)
    if(_text MATCHES "${_expression}")
      list(APPEND _matching ${_index})
    endif()
  endforeach()
  if(_matching STREQUAL "")
    continue()
  endif()
  string(REPLACE "\n" ";" _lines "${_text}")
  set(_number 0)
  set(_held "")
  foreach(_line IN LISTS _lines)
    math(EXPR _number "${_number} + 1")
    string(REGEX REPLACE "//.*$" "" _code "${_line}")
    # A call whose arguments start on the next line is read as one line,
    # reported at its first.
    if(_held)
      string(STRIP "${_code}" _code)
      set(_code "${_held}${_code}")
      set(_line "${_held_line}")
      set(_number_shown ${_held_number})
      set(_held "")
    else()
      set(_number_shown ${_number})
    endif()
    if(_code MATCHES "\\( *$")
      set(_held "${_code}")
      set(_held_line "${_line}")
      set(_held_number ${_number_shown})
      continue()
    endif()
    foreach(_index IN LISTS _matching)
      list(GET _expressions ${_index} _expression)
      if(NOT _code MATCHES "${_expression}")
        continue()
      endif()
      list(GET _names ${_index} _name)
      list(GET _ways ${_index} _way)
      set(_kept FALSE)
      foreach(_entry IN LISTS _allowed)
        string(REPLACE "|" ";" _entry "${_entry}")
        list(GET _entry 0 _path)
        list(GET _entry 1 _rule_name)
        list(GET _entry 2 _kept_text)
        string(FIND "${_code}" "${_kept_text}" _at)
        if(_path STREQUAL _file AND _rule_name STREQUAL _name AND NOT _at EQUAL -1)
          set(_kept TRUE)
        endif()
      endforeach()
      if(NOT _kept)
        string(STRIP "${_line}" _shown)
        list(APPEND _found "${_file}:${_number_shown}: ${_name}: ${_shown}\n    use ${_way}")
      endif()
    endforeach()
  endforeach()
endforeach()

if(_found)
  list(LENGTH _found _count)
  list(JOIN _found "\n" _report)
  string(REPLACE "${_semicolon}" ";" _report "${_report}")
  string(REPLACE "${_open}" "[" _report "${_report}")
  string(REPLACE "${_close}" "]" _report "${_report}")
  # Unwrapped, one finding to a line and its way below it.
  message(NOTICE "${_report}")
  message(FATAL_ERROR "${_count} second way(s) in screen code")
endif()

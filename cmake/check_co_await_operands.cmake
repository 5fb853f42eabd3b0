# Fails on a co_await whose operand this compiler gets wrong: a lambda
# invoked inside it has its captures destroyed twice, and a conditional of
# class type inside it has both arms evaluated. Name the task or the value
# first and await that. Reads the sources only, so it needs no build.
#   -DSOURCE_DIR=<dir>   the tree whose sources are checked
#   -DFILES=<a,b,...>    files to check instead (the check's own test)
cmake_minimum_required(VERSION 3.25)

if(FILES)
  string(REPLACE "," ";" _files "${FILES}")
  set(_root "")
elseif(SOURCE_DIR)
  file(GLOB_RECURSE _files RELATIVE ${SOURCE_DIR}
    ${SOURCE_DIR}/src/*.cpp ${SOURCE_DIR}/src/*.h
    ${SOURCE_DIR}/tl_*/*.cpp ${SOURCE_DIR}/tl_*/*.h
    ${SOURCE_DIR}/tools/*.cpp ${SOURCE_DIR}/tools/*.h
    ${SOURCE_DIR}/testing/*.cpp ${SOURCE_DIR}/testing/*.h
    ${SOURCE_DIR}/bench/*.cpp ${SOURCE_DIR}/bench/*.h
    ${SOURCE_DIR}/engine/*.cpp ${SOURCE_DIR}/engine/*.h)
  set(_root "${SOURCE_DIR}/")
else()
  message(FATAL_ERROR "give SOURCE_DIR or FILES")
endif()

# A lambda started inside the operand, and a conditional on the line of a
# co_await (an integer one is safe, but is named all the same: the check
# cannot tell the types apart).
set(_lambda "co_await[ (]*(std::move\\()?\\[")
set(_conditional "co_await[^;?]*[^?]\\?[^?:][^;]*:[^:]")

set(_found 0)
foreach(_file IN LISTS _files)
  file(STRINGS ${_root}${_file} _lines)
  set(_number 0)
  foreach(_line IN LISTS _lines)
    math(EXPR _number "${_number} + 1")
    if(NOT _line MATCHES "co_await")
      continue()
    endif()
    # Comments say why, and may name the forms they avoid.
    string(REGEX REPLACE "//.*$" "" _code "${_line}")
    if(_code MATCHES "${_lambda}")
      message("${_file}:${_number}: a lambda invoked inside a co_await: name its task first")
      math(EXPR _found "${_found} + 1")
    elseif(_code MATCHES "${_conditional}")
      message("${_file}:${_number}: a conditional inside a co_await: name its value first")
      math(EXPR _found "${_found} + 1")
    endif()
  endforeach()
endforeach()
if(_found GREATER 0)
  message(FATAL_ERROR "${_found} co_await operand(s) this compiler gets wrong")
endif()

# Run after a test binary links (see tl_add_test_suites): lists its suites and
# writes the CTest entries, one per suite. A suite's cost is its number of
# cases, so a first run with no timing history starts the big ones first.
#
# Inputs: TEST_TARGET, TEST_EXECUTABLE, TEST_WORKING_DIR, TEST_LIST_FILE and
# TEST_SLOW_SUITES (comma-separated; a parameterised suite matches with or
# without its instantiation prefix).
cmake_minimum_required(VERSION 3.25)

execute_process(
  COMMAND "${TEST_EXECUTABLE}" --gtest_list_tests
  WORKING_DIRECTORY "${TEST_WORKING_DIR}"
  OUTPUT_VARIABLE _out
  ERROR_VARIABLE _err
  RESULT_VARIABLE _rc
  TIMEOUT 60)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "Listing the tests of ${TEST_EXECUTABLE} failed (${_rc}):\n${_out}\n${_err}")
endif()

string(REPLACE "," ";" _slow "${TEST_SLOW_SUITES}")
# Parameter values printed after '#' may hold list separators.
string(REPLACE ";" "," _out "${_out}")
string(REPLACE "\n" ";" _lines "${_out}")

set(_suites "")
set(_suite "")
foreach(_line IN LISTS _lines)
  if(_line MATCHES "^([A-Za-z0-9_/]+)\\.")
    set(_suite "${CMAKE_MATCH_1}")
    if(NOT _suite MATCHES "^DISABLED_|/DISABLED_")
      list(APPEND _suites "${_suite}")
      set(_cases_${_suite} 0)
    endif()
  elseif(_line MATCHES "^  [A-Za-z0-9_/]" AND DEFINED _cases_${_suite})
    math(EXPR _cases_${_suite} "${_cases_${_suite}} + 1")
  endif()
endforeach()

set(_content "")
foreach(_suite IN LISTS _suites)
  set(_name "${TEST_TARGET}.${_suite}")
  string(REGEX REPLACE "^.*/" "" _base "${_suite}")
  set(_labels "")
  if(_suite IN_LIST _slow OR _base IN_LIST _slow)
    set(_labels " LABELS slow")
  endif()
  string(APPEND _content
    "add_test([==[${_name}]==] [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${_suite}.*]==])\n"
    "set_tests_properties([==[${_name}]==] PROPERTIES WORKING_DIRECTORY [==[${TEST_WORKING_DIR}]==]"
    " ENVIRONMENT QT_QPA_PLATFORM=offscreen COST ${_cases_${_suite}}${_labels})\n")
endforeach()
file(WRITE "${TEST_LIST_FILE}" "${_content}")

# Shared conventions for the project's libraries and test binaries.

set(TL_WARNINGS -Wall -Wextra)

# tl_add_library(name) builds one static library from the folder's src/ with its
# public headers under include/<name>/. Sources are globbed so adding a file
# needs no edit here.
function(tl_add_library name)
  file(GLOB_RECURSE _sources CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/*.h
    ${CMAKE_CURRENT_SOURCE_DIR}/include/*.h)
  add_library(${name} STATIC ${_sources})
  target_include_directories(${name}
    PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
    PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_compile_options(${name} PRIVATE ${TL_WARNINGS})
  target_compile_definitions(${name} PRIVATE QT_NO_CAST_FROM_ASCII QT_NO_KEYWORDS)
endfunction()

# tl_add_tests(name [GUI] LIBS ...) builds <name>_tests from the folder's
# tests/*.cpp and registers every case with CTest. GUI gives the binary a
# widget application object instead of a core one.
function(tl_add_tests name)
  if(NOT TL_BUILD_TESTS)
    return()
  endif()
  # SLOW: a gtest filter of the suites that kill child processes or soak;
  # their cases carry the ctest label "slow".
  cmake_parse_arguments(ARG "GUI" "SLOW" "LIBS" ${ARGN})
  file(GLOB_RECURSE _sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.h)
  add_executable(${name}_tests ${_sources})
  target_include_directories(${name}_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests
    ${CMAKE_CURRENT_SOURCE_DIR}/src)
  set(_main tl_test_main)
  if(ARG_GUI)
    set(_main tl_test_main_gui)
  endif()
  target_link_libraries(${name}_tests PRIVATE ${name} ${ARG_LIBS} ${_main} GTest::gtest GTest::gmock)
  target_compile_options(${name}_tests PRIVATE ${TL_WARNINGS})
  target_compile_definitions(${name}_tests PRIVATE
    TL_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/data")
  if(ARG_SLOW)
    gtest_discover_tests(${name}_tests
      TEST_FILTER "-${ARG_SLOW}"
      DISCOVERY_TIMEOUT 60
      PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
    gtest_discover_tests(${name}_tests
      TEST_FILTER "${ARG_SLOW}"
      DISCOVERY_TIMEOUT 60
      PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" LABELS slow)
  else()
    gtest_discover_tests(${name}_tests
      DISCOVERY_TIMEOUT 60
      PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  endif()
endfunction()

# Shared conventions for the project's libraries and test binaries.

set(TL_WARNINGS -Wall -Wextra)
# The project's own code builds without a warning under GCC on Linux, so a
# new one fails the build there instead of scrolling past. Not the
# optimiser's guesses about uninitialised values: they come and go with
# inlining (one in the standard library's variant moves today) and stay
# warnings.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_SYSTEM_NAME STREQUAL "Linux")
  list(APPEND TL_WARNINGS -Werror -Wno-error=maybe-uninitialized)
endif()
set(TL_CMAKE_DIR ${CMAKE_CURRENT_LIST_DIR})

# Test code is built for a quick compile, not for speed or a debugger: what it
# tests keeps the build type's optimisation and debug information, a test
# keeps line tables for its backtraces. A Debug build keeps full information.
set(TL_TEST_OPTIMIZATION $<$<NOT:$<CONFIG:Debug>>:-Og> $<$<NOT:$<CONFIG:Debug>>:-g1>)

# Unity builds: a target's files are compiled in batches, one translation unit
# per batch, so the precompiled header is loaded and the shared inline code is
# compiled and described once per batch instead of once per file. A helper in
# an anonymous namespace is then visible to the batch's other files: give it a
# name of its own, or mark a file that cannot share with
# SKIP_UNITY_BUILD_INCLUSION.
option(TL_UNITY_BUILD "Compile each library and test binary in batches of files" ON)
set(TL_UNITY_BATCH_SIZE 8 CACHE STRING "Files per unity batch")

function(tl_unity target)
  if(TL_UNITY_BUILD)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${TL_UNITY_BATCH_SIZE})
    # GCC takes a batched file for a header and warns that its types use the
    # file's anonymous namespace; compiled alone the file is no header.
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANG_AND_ID:CXX,GNU>:-Wno-subobject-linkage>)
  endif()
endfunction()

# Two precompiled headers, each compiled once: one every library reuses, one
# every test binary reuses. A header is only reused by a target compiled with
# the same options, so each carrier target is compiled as its users are (GCC
# warns through -Winvalid-pch when one is not).
add_library(tl_pch_lib OBJECT ${TL_CMAKE_DIR}/pch/tl_pch.cpp)
target_link_libraries(tl_pch_lib PRIVATE Qt6::Core QCoro6::Core)
target_compile_options(tl_pch_lib PRIVATE ${TL_WARNINGS})
target_compile_definitions(tl_pch_lib PRIVATE QT_NO_CAST_FROM_ASCII QT_NO_KEYWORDS)
target_precompile_headers(tl_pch_lib PRIVATE ${TL_CMAKE_DIR}/pch/tl_pch.h)

if(TL_BUILD_TESTS)
  add_library(tl_pch_tests OBJECT ${TL_CMAKE_DIR}/pch/tl_pch.cpp)
  target_include_directories(tl_pch_tests PRIVATE ${PROJECT_SOURCE_DIR}/testing/include)
  target_link_libraries(tl_pch_tests PRIVATE Qt6::Core QCoro6::Core GTest::gtest)
  target_compile_options(tl_pch_tests PRIVATE ${TL_WARNINGS} ${TL_TEST_OPTIMIZATION})
  target_precompile_headers(tl_pch_tests PRIVATE ${TL_CMAKE_DIR}/pch/tl_test_pch.h)
endif()

# tl_add_library(name) builds one static library from the folder's src/ with its
# public headers under include/<name>/. Sources are globbed so adding a file
# needs no edit here.
function(tl_add_library name)
  file(GLOB_RECURSE _sources CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/*.h
    ${CMAKE_CURRENT_SOURCE_DIR}/include/*.h
    ${CMAKE_CURRENT_SOURCE_DIR}/internal/*.h)
  add_library(${name} STATIC ${_sources})
  # The configure step checks each library's public headers against its links.
  set_property(GLOBAL APPEND PROPERTY TL_LIBRARIES ${name})
  target_include_directories(${name}
    PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
    PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_compile_options(${name} PRIVATE ${TL_WARNINGS})
  target_compile_definitions(${name} PRIVATE QT_NO_CAST_FROM_ASCII QT_NO_KEYWORDS)
  target_precompile_headers(${name} REUSE_FROM tl_pch_lib)
  tl_unity(${name})
endfunction()

# tl_add_internal(name LINKS ...) gives the library's internal/<name>/ headers,
# the ones that name what it links privately, to the layer just above through
# <name>_internal: that target carries their include folder and the links
# they need, so a user of the public headers never sees them. A screen links
# no internal target.
function(tl_add_internal name)
  cmake_parse_arguments(ARG "" "" "LINKS" ${ARGN})
  add_library(${name}_internal INTERFACE)
  target_include_directories(${name}_internal INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/internal)
  target_link_libraries(${name}_internal INTERFACE ${name} ${ARG_LINKS})
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/internal)
endfunction()

# tl_add_tests(name [GUI] [TARGET t] [DIR d] [LIBS ...] [SLOW suite...]) builds
# <name>_tests (or t) from the folder's tests/*.cpp (or d/*.cpp) and registers
# it with CTest, one entry per suite.
# GUI gives the binary a widget application object instead of a core one.
# SLOW names the suites (soak, property, killed child processes) that carry
# the `slow` label, so `ctest -LE slow` leaves them out.
function(tl_add_tests name)
  if(NOT TL_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "GUI" "TARGET;DIR" "LIBS;SLOW" ${ARGN})
  # A library may keep a second test binary (TARGET) with its sources in
  # another folder (DIR); the data folder stays tests/data.
  if(NOT ARG_TARGET)
    set(ARG_TARGET ${name}_tests)
  endif()
  if(NOT ARG_DIR)
    set(ARG_DIR tests)
  endif()
  file(GLOB_RECURSE _sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_DIR}/*.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_DIR}/*.h)
  set(_t ${ARG_TARGET})
  add_executable(${_t} ${_sources})
  target_include_directories(${_t} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_DIR}
    ${CMAKE_CURRENT_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR}/src)
  set(_main tl_test_main)
  if(ARG_GUI)
    set(_main tl_test_main_gui)
  endif()
  target_link_libraries(${_t} PRIVATE ${name} ${ARG_LIBS} ${_main} GTest::gtest GTest::gmock)
  target_compile_options(${_t} PRIVATE ${TL_WARNINGS} ${TL_TEST_OPTIMIZATION})
  target_compile_definitions(${_t} PRIVATE
    TL_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/data")
  # The test header brings the printers that show Qt values in failures.
  target_precompile_headers(${_t} REUSE_FROM tl_pch_tests)
  if(CMAKE_DISABLE_PRECOMPILE_HEADERS)
    target_compile_options(${_t} PRIVATE -include tl_testing/printers.h)
  endif()
  tl_unity(${_t})
  # A test may reach the network through the client or stand up a server of
  # its own: the network module beside it, and the library to link.
  if(TARGET tl_net_module)
    tl_module_beside(${_t} tl_net_module)
    target_link_libraries(${_t} PRIVATE Qt6::Network)
  endif()
  tl_add_test_suites(${_t} SLOW ${ARG_SLOW})
endfunction()

# tl_add_test_suites(target [SLOW suite...]) registers a GoogleTest binary with
# CTest as one entry per suite, named <target>.<suite>. The suites are listed
# after each link, as gtest_discover_tests does for single cases; one process
# per suite keeps the process and fixture start-up off every case while a
# failing entry's output still names the failing case.
function(tl_add_test_suites target)
  cmake_parse_arguments(ARG "" "" "SLOW" ${ARGN})
  set(_list ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake)
  set(_include ${CMAKE_CURRENT_BINARY_DIR}/${target}_include.cmake)
  string(REPLACE ";" "," _slow "${ARG_SLOW}")
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND}
      -D TEST_TARGET=${target}
      -D TEST_EXECUTABLE=$<TARGET_FILE:${target}>
      -D TEST_WORKING_DIR=${CMAKE_CURRENT_BINARY_DIR}
      -D TEST_SLOW_SUITES=${_slow}
      -D TEST_LIST_FILE=${_list}
      -P ${TL_CMAKE_DIR}/TlListSuites.cmake
    BYPRODUCTS ${_list}
    VERBATIM)
  file(WRITE ${_include}
    "if(EXISTS \"${_list}\")\n"
    "  include(\"${_list}\")\n"
    "else()\n"
    "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_include})
endfunction()

# tl_add_loaded_module(target output source...): a module of its own that
# the application loads on first use, so what it links is neither loaded nor
# relocated at start. It exports one C entry, keeps the static libraries
# inside it its own, and sits beside the application module.
function(tl_add_loaded_module target output)
  add_library(${target} MODULE ${ARGN})
  target_compile_options(${target} PRIVATE ${TL_WARNINGS})
  target_compile_definitions(${target} PRIVATE QT_NO_CAST_FROM_ASCII QT_NO_KEYWORDS)
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME ${output}
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    LIBRARY_OUTPUT_DIRECTORY ${TL_HOST_OUTPUT_DIR}/data)
  if(NOT WIN32)
    target_link_options(${target} PRIVATE -Wl,--exclude-libs,ALL)
    if(NOT (TL_SANITIZE AND CMAKE_CXX_COMPILER_ID MATCHES "Clang"))
      target_link_options(${target} PRIVATE -Wl,--no-undefined)
    endif()
  endif()
endfunction()

# tl_module_beside(target module): a module loaded on first use is built
# with target and copied next to it, where its loader looks for it (tests,
# tools and benchmarks run from their own folders). Targets that share a
# folder copy it at the same time, hence the copy by rename.
function(tl_module_beside target module)
  add_dependencies(${target} ${module})
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DFROM=$<TARGET_FILE:${module}> -DTO=$<TARGET_FILE_DIR:${target}>
      -DTAG=${target} -P ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/TlCopyBeside.cmake
    VERBATIM)
endfunction()

# tl_print_module_beside(target): the print module, for the ones that print.
function(tl_print_module_beside target)
  tl_module_beside(${target} tl_report_print)
endfunction()

# tl_soname_of(var file): the name the linker would record for the shared
# library `file`, for a library loaded on first use under that same name.
function(tl_soname_of var file)
  get_filename_component(_real "${file}" REALPATH)
  execute_process(COMMAND objdump -p "${_real}" OUTPUT_VARIABLE _dump ERROR_QUIET)
  if(_dump MATCHES "SONAME +([^\n ]+)")
    set(${var} "${CMAKE_MATCH_1}" PARENT_SCOPE)
  else()
    get_filename_component(_name "${_real}" NAME)
    set(${var} "${_name}" PARENT_SCOPE)
  endif()
endfunction()

# Loads LIBRARY on the first call of one of its functions, not at start:
# SOURCE holds stubs that open it under the name the linker would have
# recorded, given to them as the macro DEFINE.
function(tl_load_on_first_use target)
  cmake_parse_arguments(ARG "" "SOURCE;DEFINE;LIBRARY;LINK" "INCLUDES" ${ARGN})
  if(NOT ARG_LINK)
    set(ARG_LINK PRIVATE)
  endif()
  tl_soname_of(_soname "${ARG_LIBRARY}")
  target_sources(${target} PRIVATE ${ARG_SOURCE})
  set_source_files_properties(${ARG_SOURCE} PROPERTIES
    COMPILE_DEFINITIONS "${ARG_DEFINE}=\"${_soname}\"" SKIP_PRECOMPILE_HEADERS ON)
  target_include_directories(${target} SYSTEM PRIVATE ${ARG_INCLUDES})
  target_link_libraries(${target} ${ARG_LINK} Threads::Threads ${CMAKE_DL_LIBS})
endfunction()

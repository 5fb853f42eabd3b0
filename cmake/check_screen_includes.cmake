# Fails when the compile of a screen target saw a header of the store, the
# schema, the SQL layer, the data or import services, the network or the
# cloud line (its cloud, auth and sync rooms), directly or through any header
# below it: a screen shows plain rows filled below it. Reads what the compiler reported it
# opened (Ninja's dependency log, else the .d files beside the objects), so it
# runs after the build.
#   -DBUILD_DIR=<dir>    the build whose compiles are checked
#   -DNINJA=<program>    Ninja, when the build is Ninja's
#   -DTARGETS=<a,b,...>  the screen targets
#   -DDEPS_FILE=<file>   a dependency listing in `ninja -t deps` form instead
#                        of the build's (the check's own test)
cmake_minimum_required(VERSION 3.25)
string(REPLACE "," ";" TARGETS "${TARGETS}")
if(NOT TARGETS)
  message(FATAL_ERROR "no screen targets given")
endif()
set(_offending
    "/include/(tl_store|tl_schema|tl_sql|tl_data_services|tl_data_import|tl_net|tl_cloud|tl_cloud_rest|tl_auth|tl_sync_[a-z_]+)/|/src/sync/|sqlite3\\.h$")

if(DEPS_FILE)
  set(_listing ${DEPS_FILE})
elseif(EXISTS ${BUILD_DIR}/build.ninja)
  # The targets' objects as the build has them now: the log also keeps
  # entries of objects the build no longer makes.
  execute_process(COMMAND ${NINJA} -C ${BUILD_DIR} -t targets all OUTPUT_VARIABLE _all RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "could not list the build's outputs")
  endif()
  list(JOIN TARGETS "|" _names)
  string(REGEX MATCHALL "[^\n]*CMakeFiles/(${_names})\\.dir/[^\n:]*\\.o:" _objects "${_all}")
  list(TRANSFORM _objects REPLACE ":$" "")
  set(_listing ${BUILD_DIR}/screen_compile_deps.txt)
  execute_process(COMMAND ${NINJA} -C ${BUILD_DIR} -t deps ${_objects} OUTPUT_FILE ${_listing} RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "could not read the build's dependency log")
  endif()
else()
  # Make-style .d files, rewritten as a listing: the object, then its headers.
  set(_listing ${BUILD_DIR}/screen_compile_deps.txt)
  file(WRITE ${_listing} "")
  foreach(_target IN LISTS TARGETS)
    file(GLOB_RECURSE _dfiles ${BUILD_DIR}/*/CMakeFiles/${_target}.dir/*.d)
    foreach(_dfile IN LISTS _dfiles)
      file(READ ${_dfile} _text)
      string(REGEX REPLACE "\\\\\n" " " _text "${_text}")
      string(REGEX REPLACE "^([^:]+):" "" _headers "${_text}")
      string(REGEX REPLACE "[ \t\n]+" "\n    " _headers "${_headers}")
      file(APPEND ${_listing} "${_dfile}: #deps\n${_headers}\n")
    endforeach()
  endforeach()
endif()

# Only the lines naming an object and the offending headers matter.
file(STRINGS ${_listing} _lines REGEX "^[^ \t]|${_offending}")
set(_object "")
set(_target "")
set(_seen "")
set(_found "")
foreach(_line IN LISTS _lines)
  if(_line MATCHES "^([^ \t][^:]*): deps not found")
    list(APPEND _found "${CMAKE_MATCH_1}: not compiled yet, build it first")
    set(_target "")
  elseif(_line MATCHES "^([^ \t][^:]*):")
    set(_object ${CMAKE_MATCH_1})
    set(_target "")
    if(_object MATCHES "CMakeFiles/([A-Za-z0-9_]+)\\.dir/")
      set(_name ${CMAKE_MATCH_1})
      if(_name IN_LIST TARGETS)
        set(_target ${_name})
        list(APPEND _seen ${_name})
      endif()
    endif()
  elseif(_target)
    string(STRIP "${_line}" _header)
    list(APPEND _found "${_target} (${_object}): ${_header}")
  endif()
endforeach()

# A target the log does not know was not checked: say so rather than pass.
foreach(_name IN LISTS TARGETS)
  if(NOT _name IN_LIST _seen)
    list(APPEND _found "${_name}: no compile of it in the dependency log, build it first")
  endif()
endforeach()
if(_found)
  list(REMOVE_DUPLICATES _found)
  list(JOIN _found "\n  " _text)
  message(FATAL_ERROR "screens compile against headers below their state:\n  ${_text}")
endif()

# Fails when the module needs a library that only a later step uses (the
# print dialog's): each one is loaded and relocated at every start.
execute_process(COMMAND objdump -p ${MODULE} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "objdump failed on ${MODULE}")
endif()
foreach(library IN LISTS FORBIDDEN)
  if(out MATCHES "NEEDED +${library}")
    message(FATAL_ERROR "the module needs ${library} at start")
  endif()
endforeach()

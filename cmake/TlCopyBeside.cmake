# cmake -DFROM=file -DTO=dir -DTAG=name -P TlCopyBeside.cmake
#
# Copies a module into a folder unless the same bytes are already there.
# Several targets of one folder copy the same module while the build runs in
# parallel, so each writes a file of its own and renames it into place: a
# rename is atomic, where two copies onto one name can fail or mix.
get_filename_component(_name "${FROM}" NAME)
set(_to "${TO}/${_name}")
if(EXISTS "${_to}")
  file(SHA256 "${FROM}" _from_sum)
  file(SHA256 "${_to}" _to_sum)
  if(_from_sum STREQUAL _to_sum)
    return()
  endif()
endif()
set(_part "${TO}/.${_name}.${TAG}.part")
file(COPY_FILE "${FROM}" "${_part}")
file(RENAME "${_part}" "${_to}")

# A recorded library, lib_a: it passes lib_b on, keeps lib_c and lib_e to
# itself, and lib_b passes lib_e on again. leaks.h names lib_c's header and
# hidden.h one of lib_a's internal folder; open.h names only what lib_a's
# users get.
set(_here ${CMAKE_CURRENT_LIST_DIR})
set(TL_GRAPH_lib_a_LINKS lib_b lib_c lib_e)
set(TL_GRAPH_lib_a_PUBLIC lib_b)
set(TL_GRAPH_lib_a_INCLUDES ${_here}/lib_a/include)
set(TL_GRAPH_lib_a_HIDDEN ${_here}/lib_a/internal)
set(TL_GRAPH_lib_b_PUBLIC lib_e)
set(TL_GRAPH_lib_b_INCLUDES ${_here}/lib_b/include)
set(TL_GRAPH_lib_c_INCLUDES ${_here}/lib_c/include)
set(TL_GRAPH_lib_e_INCLUDES ${_here}/lib_e/include)

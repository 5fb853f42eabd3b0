cmake_minimum_required(VERSION 3.25)
# cmake -DLINKS_FILE=<recorded links> -P check_room_links.cmake: fails with
# every link rule of the cloud line's rooms the recorded links break.
include(${CMAKE_CURRENT_LIST_DIR}/room_links.cmake)
tl_check_room_links_file(${LINKS_FILE})

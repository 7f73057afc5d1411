# Named shared memory (POSIX shm_open/mmap) for the media service and its browser side.
add_library(platform_shm STATIC ${CMAKE_CURRENT_LIST_DIR}/linux/shm.cpp)
target_include_directories(platform_shm PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(platform_shm PUBLIC rt)

add_module_test(platform_shm_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/shm_test.cpp LIBS platform_shm platform)

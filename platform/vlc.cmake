# libVLC loaded at run time (dlopen) for the media service's player; only libVLC's headers are used to build.
add_library(platform_vlc STATIC ${CMAKE_CURRENT_LIST_DIR}/linux/vlc.cpp)
target_include_directories(platform_vlc PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(platform_vlc PUBLIC ${CMAKE_DL_LIBS})

add_module_test(platform_vlc_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/vlc_test.cpp LIBS platform_vlc)

# TCP sockets for the frame grabber's push connection and stream server (platform/framix_net.h).
add_library(platform_framix_net STATIC ${CMAKE_CURRENT_LIST_DIR}/linux/framix_net.cpp)
target_include_directories(platform_framix_net PUBLIC ${CMAKE_SOURCE_DIR})

add_module_test(platform_framix_net_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/framix_net_test.cpp LIBS platform_framix_net)

# Finding, starting and waiting for processes (/proc, posix_spawn) for the upgrader.
add_library(platform_process STATIC ${CMAKE_CURRENT_LIST_DIR}/linux/process.cpp)
target_include_directories(platform_process PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(platform_process PUBLIC platform)

add_module_test(platform_process_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/process_test.cpp LIBS platform_process)

# Watching, starting and waiting for processes (pidfd, /proc, posix_spawn) for the media service.
add_library(platform_vidara_process STATIC ${CMAKE_CURRENT_LIST_DIR}/linux/vidara_process.cpp)
target_include_directories(platform_vidara_process PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(platform_vidara_process PUBLIC platform)

add_module_test(platform_vidara_process_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/vidara_process_test.cpp
                LIBS platform_vidara_process)

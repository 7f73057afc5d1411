# Whole programs run as children (platform/spawned_program.h), for tests and benchmarks.
add_library(platform_spawned_program STATIC ${CMAKE_CURRENT_LIST_DIR}/linux/spawned_program.cpp)
target_include_directories(platform_spawned_program PUBLIC ${CMAKE_SOURCE_DIR})
add_module_test(platform_spawned_program_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/spawned_program_test.cpp
                LIBS platform_spawned_program)

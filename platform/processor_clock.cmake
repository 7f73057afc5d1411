# The processor clock (cpufreq or /proc/cpuinfo) for the media player's preferred resolution.
add_library(platform_processor_clock STATIC ${CMAKE_CURRENT_LIST_DIR}/linux/processor_clock.cpp)
target_include_directories(platform_processor_clock PUBLIC ${CMAKE_SOURCE_DIR})

add_module_test(platform_processor_clock_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/processor_clock_test.cpp
                LIBS platform_processor_clock)

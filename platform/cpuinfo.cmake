# Processor topology records (platform/cpuinfo.h) read from sysfs.
add_library(platform_cpuinfo STATIC ${CMAKE_CURRENT_LIST_DIR}/linux/cpuinfo.cpp)
target_include_directories(platform_cpuinfo PUBLIC ${CMAKE_SOURCE_DIR})
add_module_test(platform_cpuinfo_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/cpuinfo_test.cpp LIBS platform_cpuinfo)

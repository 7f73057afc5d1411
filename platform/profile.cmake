# Private-profile (ini) files with the Windows semantics (platform/profile.h).
add_library(platform_profile STATIC ${CMAKE_CURRENT_LIST_DIR}/linux/profile.cpp)
target_include_directories(platform_profile PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(platform_profile PUBLIC platform)

add_module_test(platform_profile_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/profile_test.cpp LIBS platform_profile)

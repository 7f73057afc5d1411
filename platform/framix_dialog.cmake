# Template-built dialog windows over GTK 3 for the frame grabber (platform/framix_dialog.h).
find_package(PkgConfig REQUIRED)
pkg_check_modules(FRAMIX_GTK REQUIRED IMPORTED_TARGET gtk+-3.0 sdl2)
add_library(platform_framix_dialog STATIC ${CMAKE_CURRENT_LIST_DIR}/linux/framix_dialog.cpp)
target_include_directories(platform_framix_dialog PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(platform_framix_dialog PUBLIC platform PRIVATE PkgConfig::FRAMIX_GTK)

# The upgrader's GTK 3 window and message boxes (platform/upgrade_window.h).
find_package(PkgConfig REQUIRED)
pkg_check_modules(UPGRADE_GTK REQUIRED IMPORTED_TARGET gtk+-3.0 fontconfig)
add_library(platform_upgrade_window STATIC ${CMAKE_CURRENT_LIST_DIR}/linux/upgrade_window.cpp)
target_include_directories(platform_upgrade_window PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(platform_upgrade_window PRIVATE PkgConfig::UPGRADE_GTK)

# GTK, GLib and fontconfig keep caches for the life of the process.
add_module_test(platform_upgrade_window_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/upgrade_window_test.cpp
                LIBS platform_upgrade_window
                PROPERTIES ENVIRONMENT "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_LIST_DIR}/upgrade_window.supp")

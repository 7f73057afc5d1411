# The progress window (platform/progress_window.h) over GTK 3, and the X probe
# its tests and its users' tests close it with.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)

add_library(platform_progress_window STATIC ${CMAKE_CURRENT_LIST_DIR}/linux/progress_window.cpp)
target_include_directories(platform_progress_window PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(platform_progress_window PRIVATE PkgConfig::GTK3 PUBLIC Threads::Threads)

add_library(platform_progress_window_probe STATIC ${CMAKE_CURRENT_LIST_DIR}/linux/progress_window_probe.cpp)
target_include_directories(platform_progress_window_probe PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(platform_progress_window_probe PRIVATE PkgConfig::X11)

add_module_test(platform_progress_window_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/progress_window_test.cpp
  LIBS platform_progress_window platform_progress_window_probe
  PROPERTIES ENVIRONMENT "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_LIST_DIR}/progress_window_leaks.supp")

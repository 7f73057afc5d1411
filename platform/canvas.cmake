# Drawing in memory (cairo image surfaces, fontconfig/FreeType text) for the media service's pictures.
find_package(PkgConfig REQUIRED)
pkg_check_modules(CAIRO_FT REQUIRED IMPORTED_TARGET cairo cairo-ft fontconfig)

add_library(platform_canvas STATIC ${CMAKE_CURRENT_LIST_DIR}/linux/canvas.cpp)
target_include_directories(platform_canvas PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(platform_canvas PUBLIC platform PRIVATE PkgConfig::CAIRO_FT)

add_module_test(platform_canvas_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/canvas_test.cpp LIBS platform_canvas)

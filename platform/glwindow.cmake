# Windows, display modes, pixel formats and OpenGL contexts over SDL2, with
# GLEW for the extension flags.
find_package(SDL2 REQUIRED)
find_package(OpenGL REQUIRED)
find_package(GLEW REQUIRED)

add_library(platform_glwindow STATIC ${CMAKE_CURRENT_LIST_DIR}/linux/glwindow.cpp)
target_include_directories(platform_glwindow PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(platform_glwindow PUBLIC SDL2::SDL2 GLEW::GLEW OpenGL::GL)

# Its full-screen case switches the shared virtual X server's mode; SDL
# started by another test meanwhile can fail to bring up its X11 driver and
# fall back to another one, so these tests run alone.
add_module_test(glwindow_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/glwindow_test.cpp LIBS platform_glwindow
  PROPERTIES ENVIRONMENT "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/renderer/opengl/lsan.supp" RUN_SERIAL TRUE)

# Streaming sound output (SDL2 audio) for the media service; tests use SDL's real-time "dummy" driver.
find_package(PkgConfig REQUIRED)
pkg_check_modules(SDL2_AUDIO REQUIRED IMPORTED_TARGET sdl2)

add_library(platform_audio_out STATIC ${CMAKE_CURRENT_LIST_DIR}/linux/audio_out.cpp)
target_include_directories(platform_audio_out PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(platform_audio_out PRIVATE PkgConfig::SDL2_AUDIO)

add_module_test(platform_audio_out_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/audio_out_test.cpp LIBS platform_audio_out
                PROPERTIES ENVIRONMENT "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_LIST_DIR}/linux/playback_lsan.supp")

# Sound capture over SDL2 audio for the frame grabber (platform/audio_capture.h).
find_package(PkgConfig REQUIRED)
pkg_check_modules(FRAMIX_SDL2 REQUIRED IMPORTED_TARGET sdl2)
add_library(platform_audio_capture STATIC ${CMAKE_CURRENT_LIST_DIR}/linux/audio_capture.cpp)
target_include_directories(platform_audio_capture PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(platform_audio_capture PRIVATE PkgConfig::FRAMIX_SDL2)

# SDL's dummy driver captures silence paced in real time, without hardware.
add_module_test(platform_audio_capture_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/audio_capture_test.cpp
                LIBS platform_audio_capture
                PROPERTIES ENVIRONMENT "SDL_AUDIODRIVER=dummy")

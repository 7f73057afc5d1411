# MIDI output (RtMidi: ALSA sequencer or JACK) for the media service's MIDI engine,
# and what its tests need: a JACK server with the dummy back end and a recording input.
find_package(PkgConfig REQUIRED)
pkg_check_modules(RTMIDI REQUIRED IMPORTED_TARGET rtmidi)
pkg_check_modules(JACK REQUIRED IMPORTED_TARGET jack)

add_library(platform_midi_out STATIC ${CMAKE_CURRENT_LIST_DIR}/linux/midi_out.cpp)
target_include_directories(platform_midi_out PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(platform_midi_out PRIVATE PkgConfig::RTMIDI)

add_library(platform_midi_test_support STATIC ${CMAKE_CURRENT_LIST_DIR}/linux/midi_test_support.cpp)
target_include_directories(platform_midi_test_support PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(platform_midi_test_support PUBLIC platform_vidara_process PRIVATE PkgConfig::RTMIDI PkgConfig::JACK)

add_module_test(platform_midi_out_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/midi_out_test.cpp
                LIBS platform_midi_out platform_midi_test_support
                PROPERTIES ENVIRONMENT "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_LIST_DIR}/linux/playback_lsan.supp")

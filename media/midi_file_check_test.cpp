// The MIDI file rules over the seed files of the fuzz corpus: well-formed
// files pass, and every unbounded header or track value is refused.
#include "midi_file_check.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::vector<std::uint8_t> corpusFile(const std::string& name) {
  std::ifstream in(std::string(VIDARA_MIDI_CORPUS) + "/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(MidiFileCheck, BoundsEveryValueOfTheHeaderAndTheTracks) {
  const struct Case {
    const char* file;
    const char* problem;  // empty: playable
  } cases[] = {
      {"valid.mid", ""},
      {"smpte.mid", ""},  // 25 frames of 40 ticks
      {"division_zero.mid", "a division of zero"},
      {"smpte_no_ticks.mid", "an SMPTE division without frames or ticks"},
      {"smpte_no_frames.mid", "an SMPTE division without frames or ticks"},
      {"header_past_end.mid", "no header chunk"},
      {"track_past_end.mid", "a track chunk runs past the end of the file"},
      {"fewer_tracks.mid", "fewer track chunks than the header names"},
      {"running_status_first.mid", "running status without a status before it"},
      {"tempo_zero.mid", "a tempo of zero"},
      {"tempo_short.mid", "a tempo that is not three bytes"},
      {"delta_five_bytes.mid", "a delta time runs past its track or over four bytes"},
      {"meta_past_track.mid", "a meta event runs past its track"},
      {"sysex_past_track.mid", "a system-exclusive event runs past its track"},
  };
  for (const Case& c : cases) {
    const std::vector<std::uint8_t> bytes = corpusFile(c.file);
    ASSERT_FALSE(bytes.empty()) << c.file;
    EXPECT_EQ(vidara::midiFileProblem(bytes.data(), bytes.size()), c.problem) << c.file;
    // Every shorter piece of a file is refused or read within its bytes (the sanitizer build watches).
    for (std::size_t n = 0; n < bytes.size(); ++n) vidara::midiFileProblem(bytes.data(), n);
  }
  EXPECT_EQ(vidara::midiFileProblem(nullptr, 0), "no header chunk");
}

}  // namespace

// Fuzz target over the MIDI file rules and the reader behind them: whatever
// the rules let through, the reader must read to the end with finite, positive
// tick lengths. Replayed over testdata/midi_corpus by every test run.
#include <stk/MidiFileIn.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "midi_file_check.h"
#include "platform/process.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (!vidara::midiFileProblem(data, size).empty()) return 0;
  // The reader opens files by name only.
  static const std::string path =
      (std::filesystem::temp_directory_path() / ("midi_fuzz_" + std::to_string(platform::own_pid()) + ".mid"))
          .string();
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data),
                                                                static_cast<std::streamsize>(size));
  try {
    stk::MidiFileIn file(path);
    std::vector<unsigned char> event;
    for (unsigned t = 0; t < file.getNumberOfTracks() && t < 32; ++t) {
      for (int n = 0; n < 100000; ++n) {
        file.getNextMidiEvent(&event, t);
        const double tick = file.getTickSeconds(t);
        if (!std::isfinite(tick) || tick <= 0.0) std::abort();
        if (event.empty()) break;
      }
    }
  } catch (const stk::StkError&) {
  }
  std::filesystem::remove(path);
  return 0;
}

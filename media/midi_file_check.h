// What a MIDI file must be before the MIDI engine hands it to its reader:
// every value of the header and the tracks bounded, so that no file makes
// the reader overrun a chunk or the engine wait forever.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vidara {

// Empty when the file can be played; otherwise what is wrong with it.
std::string midiFileProblem(const std::uint8_t* data, std::size_t size);

}  // namespace vidara

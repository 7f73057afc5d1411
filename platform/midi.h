// MIDI output in place of the multimedia MIDI output functions: RtMidi over
// the ALSA sequencer, or over JACK when the sequencer is missing or offers no
// destination. Messages go out as given; errors come back as values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace platform {

class MidiOut {
 public:
  MidiOut();
  ~MidiOut();
  MidiOut(const MidiOut&) = delete;
  MidiOut& operator=(const MidiOut&) = delete;

  // Joins the MIDI system as `client_name`. False when no MIDI system can be
  // reached at all; otherwise port_count() tells whether there is anywhere to send.
  bool open(const std::string& client_name);
  unsigned port_count() const;
  std::string port_name(unsigned index) const;
  // Connects to destination `index` through an output port named `port_name`.
  bool open_port(unsigned index, const std::string& port_name);
  bool send(const std::uint8_t* message, std::size_t size);
  // Lets queued messages out, then leaves the MIDI system.
  void close();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform

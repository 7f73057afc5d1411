// RtMidi behind the MIDI output. RtMidi reports errors by throwing unless an
// error callback is set, and prints them; the callback keeps both quiet after
// construction, and construction is guarded. libjack prints its own errors
// (no server running, on every try): those are kept quiet too.
#include "platform/midi.h"

#include <jack/jack.h>
#include <rtmidi/RtMidi.h>
#include <unistd.h>

#include <iostream>
#include <vector>

namespace platform {

struct MidiOut::Impl {
  std::unique_ptr<RtMidiOut> out;
  bool port_open = false;
};

namespace {

void quiet(RtMidiError::Type, const std::string&, void*) {}
void quiet_jack(const char*) {}

std::unique_ptr<RtMidiOut> try_api(RtMidi::Api api, const std::string& client_name) {
  // Construction warns on std::cerr before a callback can be set ("JACK
  // server not running?"): nothing the user must know, the caller reports it.
  std::streambuf* const shown = std::cerr.rdbuf(nullptr);
  std::unique_ptr<RtMidiOut> out;
  try {
    out = std::make_unique<RtMidiOut>(api, client_name);
    out->setErrorCallback(quiet, nullptr);
  } catch (const RtMidiError&) {
    out.reset();
  }
  std::cerr.rdbuf(shown);
  std::cerr.clear();
  return out;
}

}  // namespace

MidiOut::MidiOut() : impl_(std::make_unique<Impl>()) {}
MidiOut::~MidiOut() { close(); }

bool MidiOut::open(const std::string& client_name) {
  close();
  jack_set_error_function(quiet_jack);
  jack_set_info_function(quiet_jack);
  // Without a sequencer device the ALSA back end only complains; skip it.
  if (access("/dev/snd/seq", R_OK | W_OK) == 0) impl_->out = try_api(RtMidi::LINUX_ALSA, client_name);
  if (!impl_->out || impl_->out->getPortCount() == 0) {
    if (auto jack = try_api(RtMidi::UNIX_JACK, client_name); jack && (jack->getPortCount() > 0 || !impl_->out))
      impl_->out = std::move(jack);
  }
  return impl_->out != nullptr;
}

unsigned MidiOut::port_count() const { return impl_->out ? impl_->out->getPortCount() : 0; }

std::string MidiOut::port_name(unsigned index) const {
  if (!impl_->out) return {};
  try {
    return impl_->out->getPortName(index);
  } catch (const RtMidiError&) {
    return {};
  }
}

bool MidiOut::open_port(unsigned index, const std::string& port_name) {
  if (!impl_->out || index >= impl_->out->getPortCount()) return false;
  try {
    impl_->out->openPort(index, port_name);
  } catch (const RtMidiError&) {
    return false;
  }
  impl_->port_open = impl_->out->isPortOpen();
  return impl_->port_open;
}

bool MidiOut::send(const std::uint8_t* message, std::size_t size) {
  if (!impl_->port_open || size == 0) return false;
  try {
    impl_->out->sendMessage(message, size);
  } catch (const RtMidiError&) {
    return false;
  }
  return true;
}

void MidiOut::close() {
  if (!impl_->out) return;
  try {
    if (impl_->port_open) {
      // JACK sends from its process cycle (5.8 ms here); let the last messages out.
      if (impl_->out->getCurrentApi() == RtMidi::UNIX_JACK) usleep(30000);
      impl_->out->closePort();
    }
  } catch (const RtMidiError&) {
  }
  impl_->port_open = false;
  impl_->out.reset();
}

}  // namespace platform

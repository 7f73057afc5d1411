// RtMidi behind the MIDI output. RtMidi reports errors by throwing unless an
// error callback is set, and prints them; the callback keeps both quiet after
// construction, and construction is guarded. libjack prints its own errors
// (no server running, on every try): those are kept quiet too.
#include "platform/midi.h"

#include <jack/jack.h>
#include <rtmidi/RtMidi.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace platform {

struct MidiOut::Impl {
  std::unique_ptr<RtMidiOut> out;
  std::string client_name;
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

// Whether `connection` names our port: JACK adds "-NN" to a client name already taken.
bool is_our_port(std::string_view connection, const std::string& client, const std::string& port) {
  if (!connection.starts_with(client) || !connection.ends_with(":" + port)) return false;
  const std::string_view between = connection.substr(client.size(), connection.size() - client.size() - port.size() - 1);
  return between.empty() || (between.size() > 1 && between[0] == '-' &&
                              between.substr(1).find_first_not_of("0123456789") == std::string_view::npos);
}

// A connection JACK has just made carries messages only once the server runs
// its cycles on the graph that holds it, which on a busy machine can be many
// cycles later: whatever is sent before then is lost (the first notes of a
// song). Waits, at most `timeout`, until the destination's connections in
// that graph include our port.
void wait_until_routed(const std::string& destination, const std::string& client, const std::string& port,
                       std::chrono::milliseconds timeout) {
  jack_status_t status{};
  jack_client_t* probe = jack_client_open((client + " probe").c_str(), JackNoStartServer, &status);
  if (!probe) return;
  if (jack_port_t* target = jack_port_by_name(probe, destination.c_str())) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (bool routed = false; !routed && std::chrono::steady_clock::now() < deadline;) {
      if (const char** connections = jack_port_get_all_connections(probe, target)) {
        for (const char** c = connections; *c && !routed; ++c) routed = is_our_port(*c, client, port);
        jack_free(connections);
      }
      if (!routed) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  jack_client_close(probe);
}

}  // namespace

MidiOut::MidiOut() : impl_(std::make_unique<Impl>()) {}
MidiOut::~MidiOut() { close(); }

bool MidiOut::open(const std::string& client_name) {
  close();
  impl_->client_name = client_name;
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
  std::string destination;
  try {
    destination = impl_->out->getPortName(index);
    impl_->out->openPort(index, port_name);
  } catch (const RtMidiError&) {
    return false;
  }
  impl_->port_open = impl_->out->isPortOpen();
  if (impl_->port_open && impl_->out->getCurrentApi() == RtMidi::UNIX_JACK)
    wait_until_routed(destination, impl_->client_name, port_name, std::chrono::seconds(5));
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

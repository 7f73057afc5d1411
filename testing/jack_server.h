// For tests of MIDI output: a JACK server with its dummy back end, started
// under a name of its own and stopped again, and a MIDI input port on it that
// records every message it receives.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace testing {

class JackServer {
 public:
  JackServer();
  ~JackServer();  // stops the server
  // Starts `jackd` (dummy back end, 44.1 kHz) under a unique name and makes it
  // this process's default server (JACK_DEFAULT_SERVER). False when it does not come up.
  bool start();
  void stop();
  const std::string& name() const { return name_; }

 private:
  struct Process;
  std::unique_ptr<Process> process_;
  std::string name_;
};

struct ReceivedMidi {
  std::vector<std::uint8_t> bytes;
  double seconds = 0;  // since the first message
};

class MidiInput {
 public:
  MidiInput();
  ~MidiInput();
  // A virtual input port `client_name`:`port_name` on the default JACK server.
  bool open(const std::string& client_name, const std::string& port_name);
  void close();
  // Everything received so far, oldest first; removes it.
  std::vector<ReceivedMidi> take();
  // Waits until `done` holds for what was received and not yet taken; false
  // when it did not within `timeout_ms`.
  bool wait_until(const std::function<bool(const std::vector<ReceivedMidi>&)>& done, std::uint32_t timeout_ms);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace testing

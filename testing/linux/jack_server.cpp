// The JACK test server (jackd as a child process) and the recording input (RtMidi's JACK input).
#include "testing/jack_server.h"

#include <jack/jack.h>
#include <rtmidi/RtMidi.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/process.h"

namespace testing {

// Holds the jackd child; start() spawns it and stop() ends it.
struct JackServer::Process {
  platform::ChildProcess program;
};

// process_ is allocated here, so stop(), which the destructor calls, can dereference it even when
// start() never ran.
JackServer::JackServer() : process_(std::make_unique<Process>()) {}
JackServer::~JackServer() { stop(); }

bool JackServer::start() {
  // The counter keeps names distinct within one process: the second start in process 1234 gives
  // vidara_test_1234_2. JACK_DEFAULT_SERVER then points every later client of this process, the
  // probe and RtMidi included, at this server.
  static int counter = 0;
  name_ = "vidara_test_" + std::to_string(getpid()) + "_" + std::to_string(++counter);
  setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
  setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
  // The log is kept when start fails and removed once a client has joined.
  const std::string log = "/tmp/" + name_ + ".log";
  platform::SpawnOptions output;
  output.stdout_file = log;
  output.stderr_to_stdout = true;
  output.file_mode = 0600;
  // Synchronous: each cycle waits for every client's last one, so a client
  // late on a busy machine delays its messages instead of losing them.
  if (!process_->program.start("/usr/bin/jackd",
                               {"jackd", "-n", name_, "--no-realtime", "--sync", "-t", "5000", "-d", "dummy", "-r",
                                "44100", "-p", "256"},
                               output))
    return false;
  // Up once a client can join it.
  for (int i = 0; i < 100; ++i) {
    // Up to 100 probes 50 ms apart, about five seconds; a value from wait(0) means jackd has
    // already exited, so probing is pointless.
    if (process_->program.wait(0).has_value()) return false;
    jack_status_t status{};
    // JackNoStartServer stops the probe from launching a server of its own while ours is not yet
    // up.
    if (jack_client_t* probe = jack_client_open("probe", JackNoStartServer, &status)) {
      jack_client_close(probe);
      unlink(log.c_str());
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

void JackServer::stop() {
  const int pid = process_->program.pid();
  if (pid <= 0) return;
  // Asked to end, the server removes its shared files; killed, it cannot.
  ::kill(pid, SIGTERM);
  // If jackd has not ended 5000 ms after SIGTERM, it is killed outright.
  if (!process_->program.wait(5000)) process_->program.kill();
}

// Shared between RtMidi's callback thread and the caller; the mutex guards received, clock and
// first, and arrived is notified on each message.
struct MidiInput::Impl {
  std::unique_ptr<RtMidiIn> in;
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<ReceivedMidi> received;
  double clock = 0;
  bool first = true;
};

MidiInput::MidiInput() : impl_(std::make_unique<Impl>()) {}
MidiInput::~MidiInput() { close(); }

void MidiInput::close() {
  if (!impl_->in) return;
  // The callback is cancelled before the port closes, so no message is delivered while it is torn
  // down.
  impl_->in->cancelCallback();
  impl_->in->closePort();
  impl_->in.reset();
}

bool MidiInput::open(const std::string& client_name, const std::string& port_name) {
  bool failed = false;
  try {
    impl_->in = std::make_unique<RtMidiIn>(RtMidi::UNIX_JACK, client_name);
    // With an error callback set, RtMidi reports errors to it rather than throwing; errors other
    // than warnings set the local failed flag while the port is opened.
    impl_->in->setErrorCallback(
        [](RtMidiError::Type type, const std::string&, void* flag) {
          if (type != RtMidiError::WARNING && type != RtMidiError::DEBUG_WARNING) *static_cast<bool*>(flag) = true;
        },
        &failed);
    // Sysex, timing and active-sensing messages are all kept.
    impl_->in->ignoreTypes(false, false, false);
    impl_->in->setCallback(
        [](double delta, std::vector<unsigned char>* message, void* data) {
          auto* impl = static_cast<Impl*>(data);
          std::lock_guard lock(impl->mutex);
          // The first message is stamped 0 and its delta is ignored; deltas x, 0.5 and 0.25 give
          // times 0, 0.5 and 0.75 seconds.
          impl->clock = impl->first ? 0 : impl->clock + delta;
          impl->first = false;
          impl->received.push_back({std::vector<std::uint8_t>(message->begin(), message->end()), impl->clock});
          impl->arrived.notify_all();
        },
        impl_.get());
    impl_->in->openVirtualPort(port_name);
    // The error callback is replaced before `failed` goes out of scope, so later errors write to
    // no stack variable.
    impl_->in->setErrorCallback([](RtMidiError::Type, const std::string&, void*) {}, nullptr);
    if (!failed) return true;
  } catch (const RtMidiError&) {
  }
  // On any failure the input is dropped, so open may be called again.
  impl_->in.reset();
  return false;
}

std::vector<ReceivedMidi> MidiInput::take() {
  std::lock_guard lock(impl_->mutex);
  std::vector<ReceivedMidi> out;
  // The swap empties received, so each message is returned once.
  out.swap(impl_->received);
  return out;
}

bool MidiInput::wait_until(const std::function<bool(const std::vector<ReceivedMidi>&)>& done,
                           std::uint32_t timeout_ms) {
  std::unique_lock lock(impl_->mutex);
  // The predicate is checked at entry and after each notify, under the mutex; true when done held
  // before the timeout. done must not call take(), which locks the same mutex.
  return impl_->arrived.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return done(impl_->received); });
}

}  // namespace testing

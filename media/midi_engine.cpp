// The MIDI engine: the shared instance and its handles, waiting for it to be
// idle, the play loop over up to 32 tracks, the message queue for volume
// changes and its flushing, and a player's MIDI path (download into the media
// cache, repeats, status texts and results).
#include "midi_engine.h"

#include <stk/MidiFileIn.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

#include "debug_output.h"
#include "media_cache.h"
#include "midi_file_check.h"
#include "mx_player.h"
#include "platform/clock.h"
#include "platform/midi.h"
#include "platform/text.h"
#include "platform/http_download.h"
#include "playback.h"

namespace vidara {

// One engine is shared by every MIDI player. The playing thread reads the file and sends its
// events. Other threads change the volume through the queue and end playback through stop. owner
// is the handle whose file is currently loaded.
class MidiEngine {
 public:
  MidiEngine() { channelVolume.fill(100); }  // the controller's default until the file sets one

  std::mutex lock;  // state, volume, the queue, the file name, the owner
  // Ends the play loop and its sleeps; waitUntilIdle clears it before the next file plays.
  std::atomic<bool> stop{false};
  std::atomic<int> state{kMidiIdle};
  // The scale, from 0.0 to 1.0, applied to every volume controller value sent, whether it comes
  // from the file or from the queue.
  float volumeFactor = 1.0f;
  std::uint64_t startTime = 0;
  // 0 means no flush yet, which lets the first flush go out at once.
  std::uint64_t lastFlush = 0;
  std::string fileName;
  // Pending three-byte controller messages, sent in flushQueue.
  std::vector<std::uint8_t> queue;
  std::array<std::uint8_t, 16> channelVolume{};
  std::atomic<int> playingThreads{0};  // threads inside play()
  MidiPlayer* owner = nullptr;
  // The number of live MidiPlayer handles; release deletes the engine when it drops to zero.
  int handles = 0;
  platform::MidiOut* out = nullptr;  // while playing; used by the playing thread only

  void waitUntilIdle();
  int playFile();
  void queueChannelVolumes();  // under lock
  void flushQueue(bool force);
  void send(const std::uint8_t* bytes, std::size_t size) {
    if (out) out->send(bytes, size);
  }
  std::uint64_t elapsed() const { return platform::monotonic_ms() - startTime; }
};

namespace {

std::mutex engineMutex;  // creating and deleting the engine
MidiEngine* engine = nullptr;

// The percent is clamped before it is scaled: 150 gives 1.0 and -5 gives 0.0.
void setFactor(MidiEngine& e, int percent) { e.volumeFactor = static_cast<float>(std::clamp(percent, 0, 100)) / 100.0f; }

// Sleeps `ms` in steps, leaving early when the engine is told to stop.
void sleepUnlessStopped(MidiEngine& e, std::uint64_t ms, bool flushing) {
  // Steps of at most 100 ms mean a stop is noticed within one step; 250 ms runs as 100, 100, 50.
  // With flushing set, queued volume changes go out between steps.
  while (ms > 0 && !e.stop) {
    const std::uint64_t step = std::min<std::uint64_t>(ms, 100);
    platform::sleep_ms(static_cast<std::uint32_t>(step));
    ms -= step;
    if (flushing) e.flushQueue(false);
  }
}

}  // namespace

void MidiEngine::queueChannelVolumes() {
  // Messages are queued only in the states from kMidiOutputOpen to kMidiPlaying; in any other
  // state nothing is queued.
  if (state < kMidiOutputOpen || state > kMidiPlaying) return;
  for (int c = 0; c < 16; ++c) {
    queue.push_back(static_cast<std::uint8_t>(0xB0 + c));
    queue.push_back(7);
    // Each channel gets controller 7 at its last known volume times the factor: a file volume of
    // 100 at factor 0.5 sends 50.
    queue.push_back(static_cast<std::uint8_t>(channelVolume[c] * volumeFactor));
  }
}

void MidiEngine::flushQueue(bool force) {
  std::vector<std::uint8_t> pending;
  {
    std::lock_guard guard(lock);
    const std::uint64_t now = platform::monotonic_ms();
    // Unless forced, flushes are at least 66 ms apart, so a burst of volume changes goes out as
    // one send per interval.
    if (!force && lastFlush != 0 && now - lastFlush < 66) return;
    lastFlush = now;
    // The queue is swapped out under the lock and sent after it is released, so send never runs
    // while lock is held.
    pending.swap(queue);
  }
  for (std::size_t i = 0; i + 3 <= pending.size(); i += 3) send(&pending[i], 3);
}

void MidiEngine::waitUntilIdle() {
  // Setting stop ends any running play loop; the loop below waits until every thread counted in
  // play has left playFile.
  stop = true;
  while (playingThreads > 0) platform::sleep_ms(33);
  {
    std::unique_lock guard(lock);
    // Up to 33 polls of 100 ms, about 3.3 seconds in all, wait for idle, finished or failed. The
    // lock is released during each sleep.
    for (int i = 0; i < 33; ++i) {
      const int s = state;
      if (s == kMidiIdle || s == kMidiFinished || s == kMidiFailed) break;
      guard.unlock();
      platform::sleep_ms(100);
      guard.lock();
    }
    // Whatever the polls found, the engine is left ready: stop cleared, state idle, a fresh start
    // time and the flush gate open.
    stop = false;
    state = kMidiIdle;
    startTime = platform::monotonic_ms();
    lastFlush = 0;
  }
}

int MidiEngine::playFile() {
  // A stop set after waitUntilIdle returned ends the play here, before any port is opened.
  if (stop) return -1;
  startTime = platform::monotonic_ms();
  state = kMidiOpening;
  platform::MidiOut output;
  std::string name;
  {
    std::lock_guard guard(lock);
    // The name is copied under lock because create can replace it from another thread.
    name = fileName;
  }
  std::unique_ptr<stk::MidiFileIn> file;
  // Every exit goes through finish. It silences the channels, drops the port pointer and the queue
  // under lock, closes the output, and sets stop.
  auto finish = [&](int final) {
    // Every channel falls silent, however playback ended.
    for (std::uint8_t c = 0; c < 16 && out; ++c) {
      // Controller 123 (all notes off) with value 0, sent to each of the 16 channels.
      const std::uint8_t off[3] = {static_cast<std::uint8_t>(0xB0 + c), 0x7B, 0x00};
      send(off, 3);
    }
    state = final;
    file.reset();
    {
      std::lock_guard guard(lock);
      out = nullptr;
      queue.clear();
    }
    output.close();
    stop = true;
    return final;
  };

  output.open("RtMidi Output Client");
  // Only the first output port is used; with no ports at all, the play fails at once.
  if (output.port_count() == 0 || !output.open_port(0, "RtMidi Output")) {
    debugOutput("\nThere are no MIDI output destinations available!\n\n");
    return finish(kMidiFailed);
  }
  {
    std::lock_guard guard(lock);
    out = &output;
    state = kMidiOutputOpen;
    // The current volumes are queued as soon as the port exists, so the first flush applies the
    // player's factor.
    queueChannelVolumes();
  }
  // The reader trusts what the file says; a file it cannot play safely is
  // refused as one it cannot open.
  {
    std::ifstream in(name, std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The whole file is read into memory and checked before stk's reader opens it; any problem
    // text fails the play.
    if (const std::string problem = midiFileProblem(bytes.data(), bytes.size()); !problem.empty()) {
      debugOutput("\nError opening midi file! (%s)\n", problem.c_str());
      return finish(kMidiFailed);
    }
  }
  try {
    file = std::make_unique<stk::MidiFileIn>(name);
  } catch (const stk::StkError&) {
    debugOutput("\nError opening midi file!\n");
    return finish(kMidiFailed);
  }
  state = kMidiFileOpen;
  try {
    debugOutput("Format: %d\nSamplerate: %d\nDivision: %d\nTickSeconds: %g\nNumber of Tracks: %u\n",
                file->getFileFormat(), 44100, file->getDivision(), file->getTickSeconds(0) * 1000.0,
                file->getNumberOfTracks());
    // At most 32 tracks are played, and any further ones are ignored.
    const unsigned tracks = std::min(file->getNumberOfTracks(), 32u);
    std::vector<std::uint8_t> event;
    for (unsigned t = 0; t < tracks; ++t) {
      unsigned long events = 0, ticks = 0;
      // This pass only counts events and ticks for the log. Rewinding each track lets playback
      // start again from its first event.
      for (;;) {
        const unsigned long delta = file->getNextEvent(&event, t);
        if (event.empty()) break;
        ++events;
        ticks += delta;
      }
      file->rewindTrack(t);
      debugOutput("Tracks: %u: %lu events, in %lu ticks.\n", t, events, ticks);
    }

    // Each track's next event and when it is due, in milliseconds since the start.
    std::vector<std::vector<std::uint8_t>> next(tracks);
    std::vector<double> due(tracks, 0.0);
    std::vector<bool> done(tracks, false);
    const double begin = static_cast<double>(elapsed());
    for (unsigned t = 0; t < tracks; ++t) {
      const unsigned long delta = file->getNextMidiEvent(&next[t], t);
      done[t] = next[t].empty();
      // Due times are absolute: at 1 ms per tick, a delta of 480 ticks is due 480 ms after begin.
      due[t] = begin + file->getTickSeconds(t) * 1000.0 * static_cast<double>(delta);
    }
    state = kMidiPlaying;
    while (!stop) {
      const double now = static_cast<double>(elapsed());
      bool allDone = true;
      for (unsigned t = 0; t < tracks; ++t) {
        // Every event already due on a track goes out in the same pass, so after a late wakeup
        // they are sent back to back.
        while (!done[t] && due[t] <= now && !stop) {
          std::vector<std::uint8_t>& m = next[t];
          // Volume controller values from the file are remembered per channel and sent scaled, so
          // a later setVolume can rescale them: 80 at factor 0.5 goes out as 40.
          if (m.size() == 3 && (m[0] & 0xF0) == 0xB0 && m[1] == 7) {
            std::uint8_t scaled[3];
            {
              std::lock_guard guard(lock);
              channelVolume[m[0] & 0x0F] = m[2];
              scaled[0] = m[0];
              scaled[1] = 7;
              scaled[2] = static_cast<std::uint8_t>(m[2] * volumeFactor);
            }
            send(scaled, 3);
          } else if (!m.empty()) {
            send(m.data(), m.size());
          }
          const unsigned long delta = file->getNextMidiEvent(&m, t);
          if (m.empty()) {
            done[t] = true;
          } else {
            // From when it was due, not from now: lateness does not add up.
            due[t] += file->getTickSeconds(t) * 1000.0 * static_cast<double>(delta);
          }
        }
        allDone = allDone && done[t];
      }
      if (allDone) break;
      double soonest = std::numeric_limits<double>::max();
      for (unsigned t = 0; t < tracks; ++t)
        if (!done[t]) soonest = std::min(soonest, due[t]);
      flushQueue(false);
      const double wait = soonest - static_cast<double>(elapsed());
      // The loop sleeps until the soonest event is due, in 100 ms steps with flushes between them;
      // a wait under 1 ms is skipped and the loop runs again.
      if (wait >= 1.0) sleepUnlessStopped(*this, static_cast<std::uint64_t>(wait), true);
    }
    debugOutput("\n");
    flushQueue(true);
    // After the last event, one more second passes before finish silences the channels, unless the
    // play was stopped.
    if (!stop) sleepUnlessStopped(*this, 1000, true);
  } catch (const stk::StkError&) {
    debugOutput("\nError processing midi data!\n");
    return finish(kMidiFailed);
  }
  return finish(kMidiFinished);
}

namespace midi {

MidiPlayer* create(const std::string& path, int volumePercent) {
  if (path.empty()) return nullptr;
  std::lock_guard guard(engineMutex);
  // The engine is made on the first create and shared by every later handle.
  if (!engine) engine = new MidiEngine;
  const int s = engine->state;
  // A new file stops whatever the engine is playing; the older handle stays alive but loses
  // ownership below.
  if (s != kMidiIdle && s != kMidiFinished && s != kMidiFailed) engine->stop = true;
  auto* handle = new MidiPlayer;
  handle->engine = engine;
  ++engine->handles;
  std::lock_guard lock(engine->lock);
  engine->fileName = path;
  setFactor(*engine, volumePercent);
  // The newest handle becomes owner, so owns turns false for every earlier one.
  engine->owner = handle;
  return handle;
}

int play(MidiPlayer* handle) {
  if (!handle || !handle->engine) return -1;
  MidiEngine& e = *handle->engine;
  // A handle whose file another player took over reports finished without playing.
  if (!owns(handle)) return kMidiFinished;
  bool counted = false;
  int result;
  try {
    e.waitUntilIdle();
    {
      std::lock_guard lock(e.lock);
      // Ownership is checked again after waiting, because a newer create or a stop may have come
      // in meanwhile; releasing is nonzero once stop or release has been called.
      if (e.owner != handle || handle->releasing) return kMidiFinished;
      ++e.playingThreads;
      counted = true;
    }
    result = e.playFile();
  } catch (...) {
    result = -1;
  }
  if (counted) --e.playingThreads;
  return result;
}

bool owns(MidiPlayer* handle) {
  if (!handle || !handle->engine) return false;
  std::lock_guard lock(handle->engine->lock);
  return handle->engine->owner == handle;
}

int setVolume(MidiPlayer* handle, int percent) {
  if (!handle || !handle->engine) return kMidiIdle;
  MidiEngine& e = *handle->engine;
  std::lock_guard lock(e.lock);
  // A percent above 100 is cut to 100, and setFactor clamps it again. The new volumes are queued
  // for the playing thread to flush.
  setFactor(e, std::min(percent, 100));
  e.queueChannelVolumes();
  return e.state;
}

void stop(MidiPlayer* handle) {
  if (!handle || !handle->engine) return;
  // The handle is marked even when it no longer owns the file, so a play it has not started yet
  // returns at once.
  handle->releasing = 1;
  MidiEngine& e = *handle->engine;
  std::lock_guard lock(e.lock);
  // Only the file this handle owns is stopped; a newer player's goes on.
  if (e.owner == handle) e.stop = true;
}

void release(MidiPlayer* handle, bool wait) {
  if (!handle) return;
  // engineMutex is held throughout, so no create can pick up an engine that is being deleted.
  std::lock_guard guard(engineMutex);
  MidiEngine* e = handle->engine;
  handle->releasing = 2;
  if (e) {
    bool owned;
    {
      std::lock_guard lock(e->lock);
      owned = e->owner == handle;
      if (owned) e->owner = nullptr;
    }
    if (owned) {
      e->stop = true;
      // With wait set, the owner waits here for its play to wind down; without it, waiting is left
      // to the deletion below.
      if (wait) e->waitUntilIdle();
    }
    if (--e->handles == 0) {
      // The engine is always idle before it is deleted, and clearing the global pointer makes the
      // next create build a new engine.
      if (!wait) e->waitUntilIdle();
      delete e;
      engine = nullptr;
    }
  }
  delete handle;
}

}  // namespace midi

namespace playback {
namespace {

// "%41" and the like in a file URL's path.
std::string percentDecoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Only "%" followed by two hex digits is decoded: "a%41b" gives "aAb", while "%4" or "%zz" is
    // kept as it is.
    if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The file a MIDI location names: quotes and the "file://" prefix go, the
// path of a file URL keeps its leading "/", at most 779 bytes.
std::string midiPath(std::u16string_view location) {
  std::string text = platform::utf16_to_utf8(location);
  if (!text.empty() && text.front() == '"') text.erase(0, 1);
  if (platform::starts_with_nocase(text, "file://")) text = percentDecoded(std::string_view(text).substr(7));
  // The cut comes before the closing quote is dropped, so a longer location loses its quote along
  // with its tail.
  if (text.size() > 779) text.resize(779);
  if (!text.empty() && text.back() == '"') text.pop_back();
  return text;
}

}  // namespace

Result playMidi(mxPlayer& player) {
  player.setStatus(0);
  player.showStatus(7, 1, u"Opening...");
  std::string path = midiPath(player.location);
  // HTTP and HTTPS locations are played from a cache file; a missing or expired one is downloaded
  // first.
  if (platform::starts_with_nocase(path, "http://") || platform::starts_with_nocase(path, "https://")) {
    // Downloaded without holding controlMutex, which the service's main
    // thread needs for every command; stopping the player cancels it.
    makeCacheFolders();
    CacheRecord record;
    record.maxAge = kDefaultCacheMaxAge;
    const bool cached = cacheLookup(record, path);
    if (!cached) {
      player.showStatus(7, 1, u"Downloading...");
      platform::download_to_file(path, record.path, &player.stopping);
    }
    // From here on, the cache path is played whether it was found in the cache or just downloaded.
    path = record.path;
  }
  MidiPlayer* handle = nullptr;
  {
    std::lock_guard lock(player.controlMutex);
    // The handle is made under controlMutex, and only while the player is not already stopping.
    if (!player.stopping) {
      PlayerSettings* settings = player.settings.load();
      handle = midi::create(path, midiVolumePercent(settings ? sharedLoad(settings->volume) : 0));
      player.midiPlayer = handle;
    }
  }
  int result = -2;
  if (handle && !player.stopping) {
    player.playing = true;
    PlayerSettings* settings = player.settings.load();
    // The repeat count is at least one, so a count of 0 or no settings record still plays once.
    const int times = std::max(1, settings ? static_cast<int>(sharedLoad(settings->repeatCount)) : 1);
    // A player whose file another one took over stops repeating it.
    for (int i = 0; i < times && !player.stopping && player.settings.load() && midi::owns(handle); ++i) {
      player.showStatus(7, 1, u"Playing MIDI...");
      result = midi::play(handle);
    }
  }
  {
    std::lock_guard lock(player.controlMutex);
    player.playing = false;
    MidiPlayer* expected = handle;
    // midiPlayer is cleared only while it still holds this handle; a value another thread stored
    // is kept.
    player.midiPlayer.compare_exchange_strong(expected, nullptr);
  }
  // The handle is ours to free even when stop() took it off the player.
  if (handle) midi::release(handle, true);
  // Negative results are moved above 0xFADA0: -1 becomes 0xFADA1, and -2, left when nothing was
  // played, becomes 0xFADA2.
  if (result < 0) result = 0xFADA0 - result;
  Result status;
  // Finished and zero count as success. Every other code, kMidiFailed among them, is or-ed into
  // kMidiErrorStatus and shown in the status text.
  if (result == kMidiFinished || result == 0) {
    player.setStatus(STATUS_DONE);
    player.showStatus(7, 2500, u"MIDI done");
    return 0;
  }
  status = kMidiErrorStatus | static_cast<Result>(result);
  player.setStatus(status);
  player.showStatus(7, 2500, platform::utf8_to_utf16("MIDI error " + std::to_string(result)));
  return status;
}

void stopMidi(MidiPlayer& handle) { midi::stop(&handle); }
void setMidiVolume(MidiPlayer& handle, int percent) { midi::setVolume(&handle, percent); }

}  // namespace playback
}  // namespace vidara

// MIDI files played through the first MIDI output: one engine per process,
// shared by every player (a new file stops the one playing), reading the file
// with STK's reader, scaling channel volumes by the player's volume and
// sending each event when it is due. Players hold a small handle.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace vidara {

class MidiEngine;

// A player's handle on the engine.
class MidiPlayer {
 public:
  // How the handle is being let go: 0 not yet, 1 stopped by its player, 2 released.
  std::atomic<int> releasing{0};
  MidiEngine* engine = nullptr;
};

// Engine states.
enum MidiState { kMidiIdle = 0, kMidiOpening, kMidiOutputOpen, kMidiFileOpen, kMidiPlaying, kMidiFinished, kMidiFailed };

namespace midi {

// A handle for `path` at `volumePercent`; none for an empty path. The engine
// is made on first use; a busy one is told to stop and takes the new file.
MidiPlayer* create(const std::string& path, int volumePercent);
// Plays the file to its end or until stopped; the final state (5 or 6), or -1
// when something escaped. A handle whose file another player took over plays nothing and gets 5.
int play(MidiPlayer* handle);
// True while the engine holds this handle's file.
bool owns(MidiPlayer* handle);
// Volume in percent (at most 100); resends the channel volumes while playing. Returns the state.
int setVolume(MidiPlayer* handle, int percent);
// Stops its playback without freeing the handle (its playback thread still uses it).
void stop(MidiPlayer* handle);
// Stops; with `wait`, waits for the engine to be idle and resets it; frees the handle.
void release(MidiPlayer* handle, bool wait);

}  // namespace midi
}  // namespace vidara

// What plays a location while this build has neither libVLC nor a MIDI
// engine: every location fails the way it does on a machine where libVLC
// cannot be loaded and no MIDI player can be created, with the same status
// screens and results. The libVLC and MIDI sides replace this file.
#include <string>

#include "mx_player.h"
#include "platform/text.h"
#include "playback.h"

namespace vidara::playback {

Result playThroughVlc(mxPlayer& player) {
  player.setStatus(0);
  player.showStatus(0, 1, u"Opening...");
  {
    std::lock_guard lock(player.controlMutex);
    if (player.stopping || !player.settings.load()) return 0;
  }
  // Creating the StreamContext fails: libVLC cannot be loaded. Status pauses
  // never run under controlMutex, which the service's main thread takes.
  player.showStatus(7, 2500, u"VLC: an internal creation error occurred");
  return E_FAIL;
}

Result playMidi(mxPlayer& player) {
  player.setStatus(0);
  player.showStatus(7, 1, u"Opening...");
  // No MIDI handle can be created: result -2, reported as 0xFADA0 + 2.
  const int error = 0xFADA0 + 2;
  {
    std::lock_guard lock(player.controlMutex);
    player.playing = false;
  }
  const Result status = kMidiErrorStatus | static_cast<Result>(error);
  player.setStatus(status);
  player.showStatus(7, 2500, platform::utf8_to_utf16("MIDI error " + std::to_string(error)));
  return status;
}

void stopContext(StreamContext&) {}
void pauseContext(StreamContext&, bool) {}
void setContextVolume(StreamContext&, std::int32_t) {}
void setContextPan(StreamContext&, std::int32_t) {}
void stopMidi(MidiPlayer&) {}
void setMidiVolume(MidiPlayer&, int) {}
double contextPosition(StreamContext&) { return 0.0; }
float contextBufferPercent(StreamContext&) { return 0.0f; }

}  // namespace vidara::playback

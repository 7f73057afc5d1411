// The seam between the player and what plays a location. The player owns the
// playback thread, its locks and the status screens; these functions are the
// libVLC side (a StreamContext) and the MIDI side. Until those are built,
// playback_unavailable.cpp plays nothing and reports every location the way a
// machine without libVLC and without a MIDI engine does.
#pragma once

#include <cstdint>

#include "blocks.h"

namespace vidara {

class mxPlayer;
class StreamContext;
class MidiPlayer;

namespace playback {

// On the playback thread. Each returns the value for `status` (0: played).
Result playThroughVlc(mxPlayer& player);
Result playMidi(mxPlayer& player);

// On the service's main thread, under the player's controlMutex.
void stopContext(StreamContext& context);  // no more repeats, stop both players
void pauseContext(StreamContext& context, bool pause);
void setContextVolume(StreamContext& context, std::int32_t hundredthsDb);
void setContextPan(StreamContext& context, std::int32_t hundredthsDb);
void stopMidi(MidiPlayer& midi);  // stops and frees it
void setMidiVolume(MidiPlayer& midi, int percent);

// For the drawing, under the player's renderMutex.
double contextPosition(StreamContext& context);  // while playing; 1 when ended; 0 for no bar
float contextBufferPercent(StreamContext& context);

}  // namespace playback
}  // namespace vidara

// A back end for tests: answers the Device contract as its script says
// (subsystems, modes, refusals, raised faults) and records the requests it
// received, so that tests observe what the engine asked of its device.
#pragma once

#include <cstdint>
#include <cstring>

#include "engine/engine.h"

namespace rwtest {

enum class Fault : std::int32_t { None = 0, Segv = 1, Throw = 2 };

inline constexpr int kMaxSubsystems = 8;
inline constexpr int kMaxModes = 8;
inline constexpr int kMaxRequests = 512;

struct Script {
  // -1: the GetNumSubsystems request is refused.
  std::int32_t numSubsystems;
  bool refuseSubsystem[kMaxSubsystems];
  std::int32_t numModes[kMaxSubsystems];
  rw::VideoModeInfo modes[kMaxSubsystems][kMaxModes];
  bool refuseUse[kMaxSubsystems][kMaxModes];
  bool unreadable[kMaxSubsystems][kMaxModes];
  bool refuse[32];          // per request code
  Fault fault[32];          // per request code
  std::int32_t faultOnCall[32];  // which call of the request faults (1 = first); 0: every call
  std::int32_t maxTextureSize;

  // What the device saw.
  std::int32_t requests[kMaxRequests];
  std::int32_t requestArgs[kMaxRequests];
  std::int32_t numRequests;
  std::int32_t calls[32];  // per request code
  // StandardFunction slots: the answer each gives, and what the last call got.
  std::int32_t slotAnswer[rw::kStdNumSlots];
  std::int32_t slotCalls[rw::kStdNumSlots];
  void* slotA[rw::kStdNumSlots];
  void* slotB[rw::kStdNumSlots];
  std::int32_t slotN[rw::kStdNumSlots];
  std::int32_t setImageWidth;  // the image RasterSetImage last received
  std::int32_t setImageHeight;
  // Render states the Device block's setter received, by state number.
  std::intptr_t states[32];
  std::int32_t currentSubsystem;
  std::int32_t currentMode;
  void* openedWindow;
  // Bytes per mesh index the back end asks for; 0 keeps 4 (as in ombra).
  std::int32_t meshIndexSize;
};

// Sets one subsystem with one windowed 640x480x32 mode and clears the record.
inline void script_reset(Script* s) {
  std::memset(s, 0, sizeof *s);
  s->numSubsystems = 1;
  s->numModes[0] = 1;
  s->modes[0][0] = rw::VideoModeInfo{640, 480, 32, 0};
  s->maxTextureSize = 2048;
  s->currentMode = -1;
  for (auto& a : s->slotAnswer) a = 1;
}

}  // namespace rwtest

// Exported from the test library so that tests reach the script through dlsym.
extern "C" __attribute__((visibility("default"))) rwtest::Script* rwtest_script();

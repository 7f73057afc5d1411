// The engine's pending error: (plugin id, code), first error wins until read.
#pragma once

#include <cstdint>

namespace rw {

struct ErrorRecord {
  std::int32_t pluginId;
  std::int32_t code;
};

inline constexpr std::int32_t kErrNone = static_cast<std::int32_t>(0x80000000u);

// Engine-wide codes (top bit set) and the small module codes used by the engine core.
enum ErrorCode : std::int32_t {
  kErrBadEngineState = static_cast<std::int32_t>(0x80000001u),
  kErrFileOpen = static_cast<std::int32_t>(0x80000002u),
  kErrInvalidValue = static_cast<std::int32_t>(0x80000003u),
  kErrBadVersion = static_cast<std::int32_t>(0x80000004u),
  kErrNoMemory = static_cast<std::int32_t>(0x80000013u),
  kErrNullArgument = static_cast<std::int32_t>(0x80000016u),
  kErrLateRegistration = static_cast<std::int32_t>(0x80000017u),
  kErrNoExtension = static_cast<std::int32_t>(0x80000018u),
  kErrReadHeader = static_cast<std::int32_t>(0x8000001Au),
  kErrStreamWrite = static_cast<std::int32_t>(0x8000001Cu),
  kErrNameTooLong = static_cast<std::int32_t>(0x8000001Eu),
  kErrEndOfStream = 5,
  kErrArenaTooSmall = 12,
  kErrStreamAccess = 13,
  kErrStreamType = 14,
  kErrNoCameraUpdate = 16,
  kErrDeviceRefused = 24,
  kErrZeroLength = 25,
};

// Module ids of the engine core, also used as the plugin id of their errors.
enum ModuleId : std::int32_t {
  kModuleVector = 0x401,
  kModuleMatrix = 0x402,
  kModuleFrame = 0x403,
  kModuleStream = 0x404,
  kModuleCamera = 0x405,
  kModuleImage = 0x406,
  kModuleRaster = 0x407,
  kModuleTexture = 0x408,
  kModulePipeline = 0x409,
  kModuleImmediate = 0x40A,
  kModuleArena = 0x40B,
  kModuleDevice = 0x40C,
  kModuleEmpty = 0x40D,
  kModuleError = 0x40F,
};

// Stores the error only when none is pending; a negative code is stored with plugin id 0.
void error_set(std::int32_t pluginId, std::int32_t code);
// Returns the pending error and empties the record.
ErrorRecord error_take();
ErrorRecord error_peek();

}  // namespace rw

namespace rw {
// For the export layer: a null object where one is required records
// 0x80000016 and answers false.
inline bool present(const void* p) {
  if (p) return true;
  error_set(0, kErrNullArgument);
  return false;
}
}  // namespace rw

// A renderer family as the engine sees it: one descriptor per module (its id,
// the data it keeps in the engine instance, open/close, the object extensions
// it registers at init, and its part in rw_term), and the typed accessor for
// that data. engine/modules.cpp lists the descriptors in their fixed order.
#pragma once

#include <cstdint>

#include "engine/engine.h"
#include "engine/plugin.h"

namespace rw {

// Where a module's data sits in the engine instance; set at rw_engine_init.
struct ModuleSlot {
  std::int32_t offset = -1;
};

struct ModuleDescriptor {
  std::int32_t id = 0;           // plugin id; 0x401..0x40F are the engine core's
  std::int32_t dataSize = 0;     // bytes kept in the engine instance
  ModuleSlot* slot = nullptr;          // null when the module keeps no data
  PluginConstructor open = nullptr;    // at rw_engine_start, on the zeroed data
  PluginDestructor close = nullptr;    // when the engine stops
  bool (*registerExtensions)() = nullptr;  // at rw_engine_init
  bool extensionsRequired = false;       // a failed registration fails rw_engine_init
  void (*started)(const Device& device) = nullptr;  // after every module opened
  void (*ready)() = nullptr;           // once the engine has started (picture readers)
  void (*freeScratch)() = nullptr;     // first step of rw_term: buffers lent to the host
  void (*destroyContent)() = nullptr;  // second step of rw_term: what outlives a frame (the World)
  void (*terminated)() = nullptr;      // end of rw_term: forget every per-run pointer
  bool (*keepsMemory)(const void* pointer) = nullptr;  // rw_free leaves such memory alone
};

inline constexpr bool is_core_module(const ModuleDescriptor& m) { return m.id >= 0x401 && m.id <= 0x40F; }

// True from the moment the engine opens its modules at start until they are
// closed again; module data is only valid then.
extern bool g_modulesOpen;

// The module's data in the current engine instance, or null outside a start.
template <class T>
T* module_data(const ModuleSlot& slot) {
  if (!g_modulesOpen || slot.offset < 0) return nullptr;
  return reinterpret_cast<T*>(reinterpret_cast<std::uint8_t*>(g_engine) + slot.offset);
}

// Inside open and close, which receive the instance and the offset.
template <class T>
T* module_data(void* instance, std::int32_t offset) {
  return reinterpret_cast<T*>(static_cast<std::uint8_t*>(instance) + offset);
}

}  // namespace rw

// The engine's modules: the core modules that reserve data in the engine
// instance (opened at start, closed at stop), and the object extensions every
// module registers while the engine initialises.
#pragma once

#include <cstdint>
#include <span>

#include "engine/plugin.h"

namespace rw {

struct CoreModule {
  std::int32_t id;
  std::int32_t (*size)();
  PluginConstructor open;
  PluginDestructor close;
};

// In registration order.
std::span<const CoreModule> core_modules();

// Registers every module's object extensions; false fails rw_engine_init.
bool register_extensions();

struct Device;
// After the modules opened at start: tables built from the device's values.
void modules_started(const Device& device);
// The picture file readers the engine offers once started.
void register_image_formats();

}  // namespace rw

// The Material module (engine module 0x507): the Material FreeList kept while
// the engine runs, and the extension id the interface gives the host.
#pragma once

#include <cstdint>

#include "engine/module.h"

namespace rw {

inline constexpr std::int32_t kModuleMaterial = 0x507;
inline constexpr std::uint32_t kMaterialHostExtension = 0xFF04;
// Errors of the geometry family carry this plugin id.
inline constexpr std::int32_t kGeometryErrorPlugin = 2;

extern const ModuleDescriptor kMaterialModule;

}  // namespace rw

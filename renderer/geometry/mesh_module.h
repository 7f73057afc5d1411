// The mesh module: serial numbers for every mesh built or read.
#pragma once

#include "engine/module.h"

namespace rw {

inline constexpr std::int32_t kModuleMesh = 0x50E;
extern const ModuleDescriptor kMeshModule;

}  // namespace rw

// The geometry module: the Geometry registry, its engine-side data (the
// seamless-normal scratch buffers) and the extensions it carries itself.
#pragma once

#include "engine/module.h"
#include "geometry/material.h"

namespace rw {

inline constexpr std::int32_t kModuleGeometry = 0x508;
inline constexpr std::int32_t kErrGeometryTooManyVertices = 6;
inline constexpr std::uint32_t kGeometryHostExtension = 0xFF00;
extern const ModuleDescriptor kGeometryModule;

// The seamless-normal scratch buffers: kept between calls, freed with every
// module's scratch.
void geometry_free_scratch();

}  // namespace rw

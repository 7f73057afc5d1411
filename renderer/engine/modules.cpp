// The modules this engine carries, in their fixed order: the engine core's
// modules in registration order (0x40F, 0x401, 0x40D, 0x402 ... 0x40B), then
// the families that attach object extensions, in the order their extensions
// must register (scene graph, collision, material effects, animation,
// skinning), then the interface's own extensions. A family joins with one line.
#include "engine/modules.h"

#include "engine/arena.h"
#include "engine/error.h"
#include "geometry/geometry_module.h"
#include "geometry/material.h"
#include "geometry/mesh_module.h"
#include "geometry/stream.h"
#include "imaging/image.h"
#include "imaging/raster.h"
#include "imaging/texture.h"
#include "pipeline/immediate.h"
#include "pipeline/pipeline.h"
#include "scene/camera.h"
#include "scene/frame.h"
#include "scene/light.h"
#include "scene/math.h"
#include "scene/world.h"

namespace rw {
namespace {

// Core modules whose families have not landed keep their place and no data.
constexpr ModuleDescriptor kErrorModule = {.id = kModuleError};
constexpr ModuleDescriptor kEmptyModule = {.id = kModuleEmpty};

const ModuleDescriptor* const kModules[] = {
    &kErrorModule,
    &kVectorModule,
    &kEmptyModule,
    &kMatrixModule,
    &kFrameModule,
    &kStreamModule,
    &kCameraModule,
    &kImageModule,
    &kRasterModule,
    &kTextureModule,
    &kPipelineModule,
    &kImmediateModule,
    &kArenaModule,
    &kLightModule,
    &kMaterialModule,
    &kGeometryModule,
    &kMeshModule,
    &kWorldModule,
    &kCollisionModule,
    &kTextureMaskedExtension,
    &kFrameTagExtension,
};

}  // namespace

std::span<const ModuleDescriptor* const> modules() { return kModules; }

}  // namespace rw

// Which modules this engine carries, in their fixed registration order.
#include "engine/modules.h"

#include "engine/arena.h"
#include "engine/error.h"
#include "engine/engine.h"
#include "geometry/stream.h"
#include "imaging/image.h"
#include "imaging/raster.h"
#include "scene/camera.h"
#include "scene/frame.h"
#include "scene/math.h"

namespace rw {
namespace {

std::int32_t no_data() { return 0; }
std::int32_t pointer_data() { return static_cast<std::int32_t>(sizeof(void*)); }

// Modules not built into this library yet reserve nothing.
const CoreModule kCoreModules[] = {
    {kModuleError, no_data, nullptr, nullptr},
    {kModuleVector, no_data, vector_module_open, nullptr},
    {kModuleEmpty, no_data, nullptr, nullptr},
    {kModuleMatrix, matrix_module_size, matrix_module_open, matrix_module_close},
    {kModuleFrame, pointer_data, frame_module_open, frame_module_close},
    {kModuleStream, pointer_data, stream_module_open, stream_module_close},
    {kModuleCamera, pointer_data, camera_module_open, camera_module_close},
    {kModuleImage, image_module_size, image_module_open, image_module_close},
    {kModuleRaster, raster_module_size, raster_module_open, raster_module_close},
    {kModuleTexture, no_data, nullptr, nullptr},
    {kModulePipeline, no_data, nullptr, nullptr},
    {kModuleImmediate, no_data, nullptr, nullptr},
    {kModuleArena, arena_module_size, arena_module_open, arena_module_close},
};

}  // namespace

std::span<const CoreModule> core_modules() { return kCoreModules; }

bool register_extensions() {
  frame_registry_init();
  image_registry_init();
  raster_registry_init();
  camera_registry_init();
  // Scene graph, collision, material effects, animation and skinning come
  // here in that order as they join the library; then the interface's own.
  return frame_register_tag();
}

}  // namespace rw

namespace rw {

void modules_started(const Device& device) { image_build_gamma_tables(device.gamma); }

void register_image_formats() {
  // The BMP and PNG readers join here ("png" registered last, so tried first).
}

}  // namespace rw

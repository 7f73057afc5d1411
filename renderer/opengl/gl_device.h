// The OpenGL back end's module data: window and context, display-mode table,
// chosen pixel format, render-state cache, extension table, the raster
// extension, and the queries the device, raster and render-state files share.
#pragma once

#include <cstdint>

#include "engine/engine.h"
#include "imaging/raster.h"
#include "pipeline/pipeline.h"
#include "platform/glwindow.h"
#include "scene/camera.h"

namespace rw::gl {

struct ModeEntry {
  std::int32_t fullScreen;  // 0 for entry 0 (the desktop), 1 for every other entry
  platform::DisplayMode mode;
};

// Carried by every raster (plugin id 0x40C).
struct RasterExtension {
  std::uint32_t texture;  // 0: none
  std::int32_t addressU;  // last applied to this texture (0: not yet)
  std::int32_t addressV;
  std::int32_t filter;
  std::int32_t lockCount;  // camera rasters: locks outstanding on the top raster
  std::uint8_t lockLevel;
  void* reserved[2];  // a window and a device context of its own; drawing always uses the device's window
  // Back-end bookkeeping: the camera read-back buffer (top raster), the
  // camera locks this raster itself holds (a raster may be locked again before
  // it is unlocked), and the texture's real size, which texture coordinates
  // divide by.
  std::uint8_t* cameraBuffer;
  std::int32_t ownLocks;
  std::int32_t textureWidth;
  std::int32_t textureHeight;
};

struct ExtensionTable {
  void* lockArrays;
  void* unlockArrays;
  void* flushVertexArrayRange;
  void* vertexArrayRange;
  void* allocateMemory;
  void* freeMemory;
  void* genFences;
  void* deleteFences;
  void* setFence;
  void* finishFence;
  void* testFence;
  void* activeTexture;
  void* clientActiveTexture;
  std::int32_t textureUnits;
  std::uint32_t fence;
  void* vertexArrayRangeHeap;
};

struct RenderStateCache {
  Raster* textureRaster;
  bool textureAlphaActive;
  std::int32_t addressU;
  std::int32_t addressV;
  std::int32_t filter;
  std::int32_t zTest;
  std::int32_t zWrite;
  std::int32_t shadeMode;
  std::int32_t srcBlend;
  std::int32_t destBlend;
  std::int32_t vertexAlpha;
  std::int32_t fogEnable;
  std::uint32_t fogColour;
  std::int32_t fogType;
  float fogDensity;
  std::int32_t cullMode;
  std::int32_t stencilEnable;
  std::int32_t stencilFunction;
  std::int32_t stencilReference;
  std::int32_t stencilMask;
  std::int32_t stencilFail;
  std::int32_t stencilZFail;
  std::int32_t stencilPass;
};

// The immediate 2D entries of the Device block, chosen by shade mode and texture.
struct Im2DVariant {
  Im2DPrimitiveFunction primitive;
  Im2DIndexedFunction indexed;
};

struct DeviceData {
  void* window;
  void* context;
  const MemoryFunctions* memory;
  std::int32_t numModes;
  std::int32_t currentMode;
  ModeEntry* modes;
  platform::PixelFormatDescriptor pixelFormat;
  RenderStateCache states;
  ExtensionTable ext;
  Camera* currentCamera;
  std::uint32_t viewEpoch;  // moves whenever the model view is loaded for a Camera
  std::int32_t rasterExtOffset;
  Raster* rasterContext;  // the drawing context (SetRasterContext)
  Device* device;         // the engine's Device block, for the 2D entries
  // Read once.
  char* extensions;
  std::int32_t maxTextureSize;
  std::int32_t maxLights;
  // What the context was last sent, read from it at start.
  std::uint32_t lastClearColour;
  float lastFogStart;
  float lastFogEnd;
  std::uint16_t savedControlWord;
  // 2D entry points: variant index and the colour and vertex calls the variants use.
  std::int32_t im2DVariant;
  bool im2DColourWithAlpha;
  bool im2DVertex3D;
};

extern DeviceData g_gl;

inline RasterExtension* ext(Raster* r) {
  return reinterpret_cast<RasterExtension*>(reinterpret_cast<std::uint8_t*>(r) + g_gl.rasterExtOffset);
}

// Requests and slots.
int system(std::int32_t request, void* out, void* inOut, std::int32_t n);
// Backend hooks: extra TextureCaps after start; the anisotropy step after a Camera begin-update.
int after_start();
void after_camera_begin_update();

// Display-mode table (Open and Close), through the engine's memory functions.
bool build_mode_table(const MemoryFunctions* memory);
void free_mode_table(const MemoryFunctions* memory);

// Queries shared by the back end's files.
bool has_extension(const char* name);
std::int32_t max_texture_size();
std::int32_t max_lights();
std::int32_t depth_bits();
std::int32_t stencil_bits();
void make_current();
std::int32_t window_height();

// Render states.
// Engine primitive type -> OpenGL mode; 0 and 6 are points.
using PrimitiveModes = std::uint32_t[7];
extern const PrimitiveModes kPrimitiveModes;
// The packet's texture states (raster, filter, addressing), or no raster.
void bind_record_texture(const RenderStateRecord& record, bool textured);
// Pushes the model view and applies the world matrix, unless it is flagged identity; true when pushed.
bool push_world_matrix(const Matrix& m);

// The device's object pipelines (material, world sector, atomic), built at start.
inline constexpr std::int32_t kNumPipelines = 3;
extern const PipelineBuild kPipelines[kNumPipelines];

int render_state_set(std::int32_t state, void* value);
int render_state_get(std::int32_t state, void* out);
void render_states_reset();  // the cache at device start
void im2d_select();          // the 2D entries after Register
void im2d_register(Device* device);  // fills the immediate entries of the Device block
extern const ImmediateForms kImmediateForms;  // vertex forms and "SubmitNoLight.csl"

// Raster slots and the raster extension.
bool register_raster_extension();
int raster_create(void* a, void* b, std::int32_t n);
int raster_destroy(void* a, void* b, std::int32_t n);
int raster_lock(void* a, void* b, std::int32_t n);
int raster_unlock(void* a, void* b, std::int32_t n);
int raster_lock_palette(void* a, void* b, std::int32_t n);
int raster_unlock_palette(void* a, void* b, std::int32_t n);
int raster_get_mip_levels(void* a, void* b, std::int32_t n);
int raster_sub_raster(void* a, void* b, std::int32_t n);
int texture_set_raster(void* a, void* b, std::int32_t n);
int image_find_raster_format(void* a, void* b, std::int32_t n);
int image_get_raster(void* a, void* b, std::int32_t n);
int raster_set_image(void* a, void* b, std::int32_t n);
int rgb_to_pixel(void* a, void* b, std::int32_t n);
int pixel_to_rgb(void* a, void* b, std::int32_t n);
int set_raster_context(void* a, void* b, std::int32_t n);
int raster_clear(void* a, void* b, std::int32_t n);
int raster_clear_rect(void* a, void* b, std::int32_t n);
int raster_render(void* a, void* b, std::int32_t n);
int raster_render_scaled(void* a, void* b, std::int32_t n);
int raster_render_fast(void* a, void* b, std::int32_t n);

// Error codes of this back end.
inline constexpr std::int32_t kErrBadFormat = static_cast<std::int32_t>(0x8000000Du);
inline constexpr std::int32_t kErrBadLevel = static_cast<std::int32_t>(0x8000000Fu);

}  // namespace rw::gl

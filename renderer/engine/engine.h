// The engine's global record (EngineInstance), the Device block a back end
// fills, the DeviceRequest and StandardFunction numbering, and the lifecycle.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "engine/plugin.h"
#include "engine/rw.h"

namespace rw {

using MemoryFunctions = RwMemoryFunctions;
struct FreeList;
struct ImmediateForms;
struct PipelineBuild;

enum class DeviceRequest : std::int32_t {
  Open = 0,
  Close = 1,
  Start = 2,
  Stop = 3,
  Register = 4,
  GetNumModes = 5,
  GetModeInfo = 6,
  UseMode = 7,
  Focus = 8,
  InitPipeline = 9,
  GetMode = 10,
  Standards = 11,
  GetTexMemSize = 12,
  GetNumSubsystems = 13,
  GetSubsystemInfo = 14,
  GetCurrentSubsystem = 15,
  SetSubsystem = 16,
  FinalizeStart = 17,
  InitiateStop = 18,
  GetMaxTextureSize = 19,
};

// Every slot takes (first pointer, second pointer, integer) and answers 1 or 0.
using StandardFunction = int (*)(void* a, void* b, std::int32_t n);

enum StandardSlot : int {
  kStdCameraBeginUpdate = 1,
  kStdRgbToPixel = 2,
  kStdPixelToRgb = 3,
  kStdRasterCreate = 4,
  kStdRasterDestroy = 5,
  kStdImageGetRaster = 6,
  kStdRasterSetImage = 7,
  kStdTextureSetRaster = 8,
  kStdImageFindRasterFormat = 9,
  kStdCameraEndUpdate = 10,
  kStdSetRasterContext = 11,
  kStdRasterSubRaster = 12,
  kStdRasterClearRect = 13,
  kStdRasterClear = 14,
  kStdRasterLock = 15,
  kStdRasterUnlock = 16,
  kStdRasterRender = 17,
  kStdRasterRenderScaled = 18,
  kStdRasterRenderFast = 19,
  kStdRasterShowRaster = 20,
  kStdCameraClear = 21,
  kStdHintRenderFrontToBack = 22,
  kStdRasterLockPalette = 23,
  kStdRasterUnlockPalette = 24,
  kStdNativeTextureGetSize = 25,
  kStdNativeTextureRead = 26,
  kStdNativeTextureWrite = 27,
  kStdRasterGetMipLevels = 28,
  kStdNumSlots = 29,
};

// The slots by name, so that a back end fills them with designated
// initialisers; every field sits at its slot number (checked below). Slots a
// back end leaves null keep the engine's do-nothing function.
struct StandardSlots {
  StandardFunction unused = nullptr;
  StandardFunction cameraBeginUpdate = nullptr;
  StandardFunction rgbToPixel = nullptr;
  StandardFunction pixelToRgb = nullptr;
  StandardFunction rasterCreate = nullptr;
  StandardFunction rasterDestroy = nullptr;
  StandardFunction imageGetRaster = nullptr;
  StandardFunction rasterSetImage = nullptr;
  StandardFunction textureSetRaster = nullptr;
  StandardFunction imageFindRasterFormat = nullptr;
  StandardFunction cameraEndUpdate = nullptr;
  StandardFunction setRasterContext = nullptr;
  StandardFunction rasterSubRaster = nullptr;
  StandardFunction rasterClearRect = nullptr;
  StandardFunction rasterClear = nullptr;
  StandardFunction rasterLock = nullptr;
  StandardFunction rasterUnlock = nullptr;
  StandardFunction rasterRender = nullptr;
  StandardFunction rasterRenderScaled = nullptr;
  StandardFunction rasterRenderFast = nullptr;
  StandardFunction rasterShowRaster = nullptr;
  StandardFunction cameraClear = nullptr;
  StandardFunction hintRenderFrontToBack = nullptr;
  StandardFunction rasterLockPalette = nullptr;
  StandardFunction rasterUnlockPalette = nullptr;
  StandardFunction nativeTextureGetSize = nullptr;
  StandardFunction nativeTextureRead = nullptr;
  StandardFunction nativeTextureWrite = nullptr;
  StandardFunction rasterGetMipLevels = nullptr;
};
#define RW_SLOT_AT(field, slot) \
  static_assert(offsetof(StandardSlots, field) == static_cast<std::size_t>(slot) * sizeof(StandardFunction))
RW_SLOT_AT(cameraBeginUpdate, kStdCameraBeginUpdate);
RW_SLOT_AT(rgbToPixel, kStdRgbToPixel);
RW_SLOT_AT(pixelToRgb, kStdPixelToRgb);
RW_SLOT_AT(rasterCreate, kStdRasterCreate);
RW_SLOT_AT(rasterDestroy, kStdRasterDestroy);
RW_SLOT_AT(imageGetRaster, kStdImageGetRaster);
RW_SLOT_AT(rasterSetImage, kStdRasterSetImage);
RW_SLOT_AT(textureSetRaster, kStdTextureSetRaster);
RW_SLOT_AT(imageFindRasterFormat, kStdImageFindRasterFormat);
RW_SLOT_AT(cameraEndUpdate, kStdCameraEndUpdate);
RW_SLOT_AT(setRasterContext, kStdSetRasterContext);
RW_SLOT_AT(rasterSubRaster, kStdRasterSubRaster);
RW_SLOT_AT(rasterClearRect, kStdRasterClearRect);
RW_SLOT_AT(rasterClear, kStdRasterClear);
RW_SLOT_AT(rasterLock, kStdRasterLock);
RW_SLOT_AT(rasterUnlock, kStdRasterUnlock);
RW_SLOT_AT(rasterRender, kStdRasterRender);
RW_SLOT_AT(rasterRenderScaled, kStdRasterRenderScaled);
RW_SLOT_AT(rasterRenderFast, kStdRasterRenderFast);
RW_SLOT_AT(rasterShowRaster, kStdRasterShowRaster);
RW_SLOT_AT(cameraClear, kStdCameraClear);
RW_SLOT_AT(hintRenderFrontToBack, kStdHintRenderFrontToBack);
RW_SLOT_AT(rasterLockPalette, kStdRasterLockPalette);
RW_SLOT_AT(rasterUnlockPalette, kStdRasterUnlockPalette);
RW_SLOT_AT(nativeTextureGetSize, kStdNativeTextureGetSize);
RW_SLOT_AT(nativeTextureRead, kStdNativeTextureRead);
RW_SLOT_AT(nativeTextureWrite, kStdNativeTextureWrite);
RW_SLOT_AT(rasterGetMipLevels, kStdRasterGetMipLevels);
#undef RW_SLOT_AT
static_assert(sizeof(StandardSlots) == kStdNumSlots * sizeof(StandardFunction));

// A back end's answer to the Standards request: copies its non-null slots
// into the engine's table of n slots.
void fill_standard_slots(StandardFunction* out, std::int32_t n, const StandardSlots& slots);

// (request, out, in/out, integer) -> nonzero on success.
using SystemFunction = int (*)(std::int32_t request, void* out, void* inOut, std::int32_t n);
using RenderStateSetFunction = int (*)(std::int32_t state, void* value);
using RenderStateGetFunction = int (*)(std::int32_t state, void* out);
using Im2DLineFunction = int (*)(void* vertices, std::int32_t numVertices, std::int32_t v1, std::int32_t v2);
using Im2DTriangleFunction = int (*)(void* vertices, std::int32_t numVertices, std::int32_t v1, std::int32_t v2,
                                     std::int32_t v3);
using Im2DPrimitiveFunction = int (*)(std::int32_t primType, void* vertices, std::int32_t numVertices);
using Im2DIndexedFunction = int (*)(std::int32_t primType, void* vertices, std::int32_t numVertices,
                                    std::uint16_t* indices, std::int32_t numIndices);
// The 3D entries take vertices already transformed by the immediate 3D module.
using Im3DLineFunction = Im2DLineFunction;
using Im3DTriangleFunction = Im2DTriangleFunction;
using Im3DPrimitiveFunction = Im2DPrimitiveFunction;
using Im3DIndexedFunction = Im2DIndexedFunction;

// The 14-entry block a back end copies out on the Register request.
struct Device {
  float gamma;
  SystemFunction system;
  float zBufferNear;
  float zBufferFar;
  RenderStateSetFunction renderStateSet;
  RenderStateGetFunction renderStateGet;
  Im2DLineFunction im2DRenderLine;
  Im2DTriangleFunction im2DRenderTriangle;
  Im2DPrimitiveFunction im2DRenderPrimitive;
  Im2DIndexedFunction im2DRenderIndexedPrimitive;
  Im3DLineFunction im3DRenderLine;
  Im3DTriangleFunction im3DRenderTriangle;
  Im3DPrimitiveFunction im3DRenderPrimitive;
  Im3DIndexedFunction im3DRenderIndexedPrimitive;
};
// Field order as the back ends fill it; words are native-sized here.
static_assert(offsetof(Device, system) < offsetof(Device, zBufferNear) &&
              offsetof(Device, renderStateGet) < offsetof(Device, im2DRenderLine) &&
              offsetof(Device, im2DRenderIndexedPrimitive) < offsetof(Device, im3DRenderLine));

struct VideoModeInfo {
  std::int32_t width;
  std::int32_t height;
  std::int32_t depth;
  std::int32_t flags;  // bit 0: exclusive (full screen)
};
static_assert(sizeof(VideoModeInfo) == 16);

enum VideoModeFlags : std::int32_t { kVideoModeExclusive = 0x1 };

enum TextureCaps : std::int32_t {
  kTexCapsPowerOfTwo = 1,
  kTexCapsSquare = 2,
  kTexCapsAnySize = 4,
};

enum EngineState : std::int32_t {
  kStateNotInitialised = 0,
  kStateInitialised = 1,
  kStateOpened = 2,
  kStateStarted = 3,
};

// File functions used by file Streams; the C library's by default.
struct FileFunctions {
  std::FILE* (*open)(const char* path, const char* mode);
  int (*close)(std::FILE* file);
  std::size_t (*read)(void* buffer, std::size_t size, std::size_t count, std::FILE* file);
  std::size_t (*write)(const void* buffer, std::size_t size, std::size_t count, std::FILE* file);
  char* (*gets)(char* buffer, int size, std::FILE* file);
  int (*puts)(const char* text, std::FILE* file);
  int (*eof)(std::FILE* file);
  int (*seek)(std::FILE* file, long offset, int whence);
  int (*flush)(std::FILE* file);
  long (*tell)(std::FILE* file);
  int (*error)(std::FILE* file);
};

// String functions; the C library's by default.
struct StringFunctions {
  int (*vsnprintf)(char* buffer, std::size_t size, const char* format, va_list args);
  int (*vsscanf)(const char* text, const char* format, va_list args);
  char* (*strcpy)(char* dst, const char* src);
  char* (*strncpy)(char* dst, const char* src, std::size_t n);
  char* (*strcat)(char* dst, const char* src);
  char* (*strncat)(char* dst, const char* src, std::size_t n);
  char* (*strrchr)(const char* text, int c);
  char* (*strchr)(const char* text, int c);
  char* (*strstr)(const char* text, const char* sub);
  int (*strcmp)(const char* a, const char* b);
  int (*strncmp)(const char* a, const char* b, std::size_t n);
  int (*stricmp)(const char* a, const char* b);
  std::size_t (*strlen)(const char* text);
  char* (*strupr)(char* text);
  char* (*strlwr)(char* text);
  int (*strnicmp)(const char* a, const char* b, std::size_t n);
};

struct LinkList {
  void* next;
  void* prev;
};

// The leading part of the engine's global record; module data areas follow
// it at the offsets the engine's PluginRegistry hands out.
struct EngineInstance {
  void* currentCamera;
  void* currentWorld;
  std::uint16_t renderFrame;  // incremented by every begin-update in a World
  std::uint16_t lightFrame;   // the lighting stamp Lights copy
  void* reserved3;
  Device device;
  StandardFunction standards[kStdNumSlots];
  LinkList dirtyFrames;
  FileFunctions file;
  StringFunctions string;
  MemoryFunctions memory;
  void* (*freeListAllocate)(FreeList* list);
  void (*freeListFree)(FreeList* list, void* entry);
  void* reserved82;
  std::int32_t engineState;
  std::int32_t arenaSize;
};

// Per-library differences; each renderer library links exactly one definition.
struct Backend {
  const char* subsystemName = nullptr;  // used in the fatal start messages
  SystemFunction system = nullptr;      // the back end's DeviceRequest handler
  int target = 0;                 // the answer of rw_target
  const char* initMessage = nullptr;    // emitted at rw_engine_init, or null
  int (*textureMemorySize)(bool freeOnly) = nullptr;
  // Runs after a successful start; answers extra TextureCaps bits.
  int (*afterStart)() = nullptr;
  // Runs after every successful Camera begin-update, or null.
  void (*afterCameraBeginUpdate)() = nullptr;
  // Whether rw_camera_resize sets the sizes of a Camera's rasters.
  bool resizesCameras = false;
  // The create flags rw_raster_create passes on (a back end may choose the pixel format itself).
  std::int32_t rasterCreateFlagsKept = 0;
  // Bytes per mesh index: 4, or 2 where the device draws 16-bit indices.
  std::int32_t meshIndexSize = 4;
  // The attenuation rw_light_set_radius stores for an attenuated Light of
  // that radius, or null to store none.
  void (*lightRadiusAttenuation)(float radius, float attenuation[3]) = nullptr;
  // A back end that keeps its own list of local Lights (for projected
  // shadows) hears of every Light created or destroyed through the exports.
  void (*lightCreated)(void* light) = nullptr;
  void (*lightDestroyed)(void* light) = nullptr;
  // The device's immediate-mode vertex layouts and submit node, or null.
  const ImmediateForms* immediate = nullptr;
  // The device's object pipelines, built after the generic ones at start.
  const PipelineBuild* pipelines = nullptr;
  std::int32_t numPipelines = 0;
};
const Backend& backend();

// The current instance: the static copy until the engine is open.
extern EngineInstance* g_engine;
extern PluginRegistry g_engineRegistry;

// Library-level state kept beside the instance.
struct LibraryState {
  RwLogCallback log;
  bool initialised;
  bool opened;
  bool started;
  void* openRecord;  // the value given to rw_engine_open; the back end receives its address
  std::int32_t openCount;
  std::int32_t textureCaps;
  std::int32_t arenaSize;
  std::int32_t arenaLastUse;
};
extern LibraryState g_lib;

inline constexpr std::int32_t kDefaultArenaSize = 0xA00000;

// Frees every module's scratch buffers; they are recreated on demand.
void free_scratch_buffers();

// Sends a request to the back end; false when it refuses or none is known.
bool device_request(DeviceRequest request, void* out, void* inOut, std::int32_t n);


// Message path to the host: code 99, printf-style, 2048-byte buffer.
void message(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Applies the arena sizing rule after a show of the main Camera, given the
// use measured before the show.
void arena_resize_after_show(std::int32_t use);

}  // namespace rw

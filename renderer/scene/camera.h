// Cameras: viewpoints hung from a Frame, owning a colour raster and a
// z-raster; they derive a view matrix, frustum corners, planes and box at
// every synchronisation and bracket all drawing with begin and end update.
#pragma once

#include <cstdint>

#include "engine/plugin.h"
#include "imaging/raster.h"
#include "scene/frame.h"

namespace rw {

using V2d = ::RwV2d;

struct FrustumPlane {
  V3d normal;  // outward
  float distance;
  std::uint8_t sign[3];  // 1 where the normal's component is >= 0
  std::uint8_t pad;
};

}  // namespace rw

struct RwCamera {
  rw::FrameObject object;  // type 4
  std::int32_t projection;  // 1 perspective, 2 parallel
  RwCamera* (*beginUpdate)(RwCamera* camera);
  RwCamera* (*endUpdate)(RwCamera* camera);
  rw::Matrix viewMatrix;
  rw::Raster* raster;
  rw::Raster* zRaster;
  rw::V2d viewWindow;
  rw::V2d recipViewWindow;
  rw::V2d viewOffset;
  float nearPlane;
  float farPlane;
  float fogPlane;
  float zScale;
  float zShift;
  rw::FrustumPlane frustumPlanes[6];
  rw::V3d frustumBox[2];  // maximum corner, minimum corner
  rw::V3d frustumCorners[8];  // 4 near, then 4 far
};

namespace rw {

using Camera = ::RwCamera;

enum Projection : std::int32_t { kPerspective = 1, kParallel = 2 };
enum FrustumTest : std::int32_t { kFrustumOutside = 0, kFrustumBoundary = 1, kFrustumInside = 2 };
inline constexpr std::uint8_t kObjectTypeCamera = 4;

extern PluginRegistry g_cameraRegistry;

Camera* camera_create();
void camera_destroy(Camera* c);
Camera* camera_set_frame(Camera* c, Frame* f);
// Synchronises dirty Frames, then the back end's begin-update slot.
Camera* camera_begin_update(Camera* c);
Camera* camera_end_update(Camera* c);
Camera* camera_clear(Camera* c, const std::uint8_t* colour, std::int32_t flags);
Camera* camera_show_raster(Camera* c, void* window, std::int32_t flags);
Camera* camera_set_projection(Camera* c, std::int32_t projection);
Camera* camera_set_view_window(Camera* c, const V2d* window);
Camera* camera_set_view_offset(Camera* c, const V2d* offset);
Camera* camera_set_near_clip(Camera* c, float nearPlane);
Camera* camera_set_far_clip(Camera* c, float farPlane);
std::int32_t camera_frustum_test_sphere(const Camera* c, const Sphere* s);
// Writes start and end of the ray through pixel (x, y) of the raster.
Camera* camera_pixel_ray(const Camera* c, V3d line[2], float x, float y);

// Engine module 0x405 and the Camera registry.
extern const ModuleDescriptor kCameraModule;

// Library-level Camera state, kept across engine instances until rw_term.
struct CameraLibraryState {
  Camera* main;
  Camera* lastBegun;       // the last Camera whose begin-update succeeded
  std::int32_t showLatch;  // the raster-show flag latch, -1 until the first show
};
extern CameraLibraryState g_cameras;

}  // namespace rw

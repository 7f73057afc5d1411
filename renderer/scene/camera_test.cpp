// Cameras through the exports on the scripted device: defaults, projection,
// culling, pixel rays, the main-Camera rules and the update bracket.
#include "scene/camera.h"
#include "engine/constants.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "platform/fpu.h"
#include "testing/dl_engine.h"

namespace {

std::vector<std::string> g_messages;
// Engine message callback: it records every text so tests can count and match messages, and
// returns 1.
int collect(int, const char* text) {
  g_messages.emplace_back(text);
  return 1;
}

class Cameras : public rwtest::DlEngine {
 protected:
  void SetUp() override {
    script_ = lib().fn<rwtest::Script*()>("rwtest_script")();
    rwtest::script_reset(script_);
    g_messages.clear();
    ASSERT_EQ(RW(rw_engine_init)(nullptr, collect, 1), 1);
    ASSERT_EQ(RW(rw_engine_open)(&window_), 1);
    ASSERT_EQ(RW(rw_engine_start)(0, nullptr), 1);
    // Start-up messages are dropped so each test counts only its own.
    g_messages.clear();
    frame_ = RW(rw_frame_create)();
    // The fixture's Camera is not main, so tests can still create the one main Camera.
    camera_ = RW(rw_camera_create)(0);
    raster_ = RW(rw_raster_create)(640, 480, 0, 2);
    ASSERT_TRUE(frame_ && camera_ && raster_);
    RW(rw_camera_set_frame)(camera_, frame_);
    RW(rw_camera_set_raster)(camera_, raster_);
    RW(rw_error)();  // each test starts from an empty error record
  }
  // The Camera is destroyed before the Frame and raster it refers to; pointers a test sets to null
  // are passed on as null.
  void TearDown() override {
    RW(rw_camera_destroy)(camera_);
    RW(rw_frame_destroy)(frame_);
    RW(rw_raster_destroy)(raster_);
    DlEngine::TearDown();
  }
  // One begin/end bracket, after which the view matrix and frustum have been derived.
  void sync() {
    ASSERT_EQ(RW(rw_camera_begin_update)(camera_), camera_);
    ASSERT_EQ(RW(rw_camera_end_update)(camera_), 1);
  }
  // Projects through the view matrix with a divide by depth. With the default window of 1, the
  // centre of view maps to (0.5, 0.5) and a point whose x equals its depth maps to x 0.
  rw::V3d project(rw::V3d p) {
    rw::V3d out;
    RW(rw_v3d_transform_points)(&out, &p, 1, RW(rw_camera_get_view_matrix)(camera_));
    return {out.x / out.z, out.y / out.z, out.z};
  }
  rwtest::Script* script_ = nullptr;
  RwFrame* frame_ = nullptr;
  rw::Camera* camera_ = nullptr;
  rw::Raster* raster_ = nullptr;
};

TEST_F(Cameras, DefaultsAndProjection) {
  EXPECT_EQ(RW(rw_camera_get_near_clip_plane)(camera_), 0.05f);
  EXPECT_EQ(RW(rw_camera_get_far_clip_plane)(camera_), 10.0f);
  EXPECT_EQ(camera_->fogPlane, 5.0f);
  EXPECT_EQ(RW(rw_camera_get_projection)(camera_), 1);
  EXPECT_EQ(RW(rw_camera_get_view_window)(camera_)->x, 1.0f);
  sync();
  const rw::V3d centre = project({0, 0, 5});
  EXPECT_NEAR(centre.x, 0.5f, 1e-5);
  EXPECT_NEAR(centre.y, 0.5f, 1e-5);
  EXPECT_NEAR(project({5, 0, 5}).x, 0.0f, 1e-5);

  // Projection 3 is neither kPerspective nor kParallel, so it is refused with this error code.
  EXPECT_EQ(RW(rw_camera_set_projection)(camera_, 3), nullptr);
  EXPECT_EQ(RW(rw_error)(), static_cast<int>(0x80000003u));
}

TEST_F(Cameras, FrustumCullingAndPixelRays) {
  sync();
  struct Case {
    rw::Sphere sphere;
    int expected;
  };
  // With window 1 and far plane 10, a unit sphere at depth 5 is inside (2) and one centred on the
  // far plane straddles it (1). One at depth 12 lies wholly past 10 and is outside (0), as is one
  // at x 20, depth 5, well beyond the side plane at x 5.
  for (const Case& c : {Case{{{0, 0, 5}, 1}, 2}, Case{{{0, 0, 10}, 1}, 1}, Case{{{0, 0, 12}, 1}, 0},
                        Case{{{20, 0, 5}, 1}, 0}}) {
    rw::Sphere s = c.sphere;
    EXPECT_EQ(RW(rw_camera_frustum_test_sphere)(camera_, &s), c.expected) << s.center.x << "," << s.center.z;
  }
  // Pixel (0, 0) gives the ray from near corner 0 to far corner 4, and the full raster size 640 by
  // 480 gives the ray from corner 2 to corner 6.
  rw::V2d origin{0, 0}, far{640, 480};
  const rw::V3d* ray = RW(rw_camera_calc_pixel_ray)(camera_, &origin);
  ASSERT_NE(ray, nullptr);
  const rw::V3d& n0 = camera_->frustumCorners[0];
  const rw::V3d& f0 = camera_->frustumCorners[4];
  EXPECT_FLOAT_EQ(ray[0].x, n0.x);
  EXPECT_FLOAT_EQ(ray[1].z, f0.z);
  ray = RW(rw_camera_calc_pixel_ray)(camera_, &far);
  EXPECT_FLOAT_EQ(ray[0].y, camera_->frustumCorners[2].y);
  EXPECT_FLOAT_EQ(ray[1].x, camera_->frustumCorners[6].x);
  // The far corners lie on the far plane at depth 10.
  EXPECT_NEAR(camera_->frustumCorners[4].z, 10.0f, 1e-4);
}

TEST_F(Cameras, OnlyOneMainCamera) {
  rw::Camera* main = RW(rw_camera_create)(1);
  ASSERT_NE(main, nullptr);
  // Only the create message was printed, and it begins with capital-C "Main Camera"; the destroy
  // message checked below uses lower-case "camera".
  ASSERT_EQ(g_messages.size(), 1u);
  EXPECT_EQ(g_messages[0].rfind("Main Camera (", 0), 0u);
  EXPECT_EQ(RW(rw_camera_create)(1), nullptr);
  EXPECT_EQ(g_messages.size(), 1u) << "the refused one says nothing";
  EXPECT_EQ(RW(rw_camera_get_main)(), main);
  RW(rw_camera_resize)(main, 320, 200);
  // The resize message must end in exactly this 29-character text.
  EXPECT_EQ(g_messages.back().find("was resized to 320 by 200 px."), g_messages.back().size() - 29);
  RW(rw_camera_destroy)(main);
  EXPECT_EQ(g_messages.back().rfind("Main camera (", 0), 0u);
  EXPECT_EQ(RW(rw_camera_get_main)(), nullptr);
}

TEST_F(Cameras, UpdateBracketAndItsGuards) {
  const std::uint8_t red[4] = {255, 0, 0, 255};
  // Outside any bracket a render state is refused, and the error record holds 16.
  EXPECT_EQ(RW(rw_render_state_set)(rw::kRsZTestEnable, 1), 0) << "no Camera in update";
  EXPECT_EQ(RW(rw_error)(), 16);

  // Single precision is selected before the bracket so the end can be seen to restore extended
  // precision.
  platform::fpu_set_precision(platform::kFpuPrecisionSingle);
  ASSERT_EQ(RW(rw_camera_begin_update)(camera_), camera_);
  EXPECT_EQ(RW(rw_camera_get_current)(), camera_);
  // The scripted device records each state it receives by number, so the begin-update defaults and
  // the filter set below show up there.
  EXPECT_EQ(script_->states[7], 2) << "default ShadeMode after begin-update";
  EXPECT_EQ(script_->states[12], 1);
  EXPECT_EQ(RW(rw_render_state_set)(rw::kRsTextureFilter, 4), 1);
  EXPECT_EQ(script_->states[9], 4);

  const int clears = script_->slotCalls[rw::kStdCameraClear];
  // A clear inside the bracket is refused before the device's clear slot is called, so the slot's
  // count is unchanged.
  EXPECT_EQ(RW(rw_camera_clear)(camera_, const_cast<std::uint8_t*>(red), 3), nullptr) << "not during an update";
  EXPECT_EQ(script_->slotCalls[rw::kStdCameraClear], clears);
  EXPECT_EQ(RW(rw_camera_end_update)(nullptr), 0);
  EXPECT_EQ(RW(rw_camera_end_update)(camera_), 1);
  EXPECT_EQ(platform::fpu_control_word() & platform::kFpuPrecisionMask, platform::kFpuPrecisionExtended);

  // Without a z-raster the depth bit is dropped.
  EXPECT_EQ(RW(rw_camera_clear)(camera_, const_cast<std::uint8_t*>(red), 3), camera_);
  // The device receives flags 1, which is the 3 passed with the depth bit dropped, along with the
  // caller's colour pointer.
  EXPECT_EQ(script_->slotN[rw::kStdCameraClear], 1);
  EXPECT_EQ(script_->slotB[rw::kStdCameraClear], red);
}

TEST_F(Cameras, TermDuringAnUpdateLeavesNoCurrentCameraForTheNextRun) {
  // Term runs with the Camera still in update.
  ASSERT_EQ(RW(rw_camera_begin_update)(camera_), camera_);
  RW(rw_term)();
  camera_ = nullptr;  // gone with the run that made them
  frame_ = nullptr;
  raster_ = nullptr;
  // The run is re-initialised without a message callback, and it must not inherit the old current
  // Camera.
  ASSERT_EQ(RW(rw_engine_init)(nullptr, nullptr, 1), 1);
  ASSERT_EQ(RW(rw_engine_open)(&window_), 1);
  ASSERT_EQ(RW(rw_engine_start)(0, nullptr), 1);
  EXPECT_EQ(RW(rw_camera_get_current)(), nullptr);
  EXPECT_EQ(RW(rw_render_state_set)(rw::kRsZTestEnable, 1), 0) << "no Camera in update";
  EXPECT_EQ(RW(rw_error)(), 16);
  rw::Camera* main = RW(rw_camera_create)(1);
  // The new raster goes into raster_ so that TearDown destroys it, while the main Camera is
  // destroyed at the end of the test.
  raster_ = RW(rw_raster_create)(640, 480, 0, 2);
  ASSERT_TRUE(main && raster_);
  RW(rw_camera_set_raster)(main, raster_);
  const std::uint8_t grey[4] = {128, 128, 128, 255};
  // A successful clear shows that no Camera is taken to be in update.
  EXPECT_EQ(RW(rw_camera_clear)(main, const_cast<std::uint8_t*>(grey), 1), main);
  RW(rw_camera_destroy)(main);
}

TEST_F(Cameras, TheFirstShowOfTheMainCameraLatchesItsFlag) {
  rw::Camera* main = RW(rw_camera_create)(1);
  RW(rw_camera_set_raster)(main, raster_);
  // The first main show latches 1.
  ASSERT_EQ(RW(rw_camera_show_raster)(main, &window_, 1), main);
  EXPECT_EQ(script_->slotN[rw::kStdRasterShowRaster], 1);
  RW(rw_camera_show_raster)(main, &window_, 0);
  EXPECT_EQ(script_->slotN[rw::kStdRasterShowRaster], 1);
  RW(rw_camera_show_raster)(camera_, &window_, 0);
  EXPECT_EQ(script_->slotN[rw::kStdRasterShowRaster], 1) << "every show passes the latched value";
  RW(rw_camera_destroy)(main);
}

TEST_F(Cameras, AViewWindowWithoutExtentIsRefused) {
  const float inf = std::numeric_limits<float>::infinity();
  // Zero, infinite or NaN extents on either axis are each refused.
  for (rw::V2d bad : {rw::V2d{0, 1}, rw::V2d{1, 0}, rw::V2d{0, 0}, rw::V2d{inf, 1}, rw::V2d{1, std::nanf("")}}) {
    EXPECT_EQ(RW(rw_camera_set_view_window)(camera_, &bad), nullptr) << bad.x << "," << bad.y;
    EXPECT_EQ(RW(rw_error)(), static_cast<int>(0x80000003u));
    EXPECT_EQ(RW(rw_camera_get_view_window)(camera_)->x, 1.0f) << "the old window is kept";
    EXPECT_EQ(RW(rw_camera_get_view_window)(camera_)->y, 1.0f);
  }
  sync();
  const float* view = &RW(rw_camera_get_view_matrix)(camera_)->right.x;
  // After the refused windows, every element except indices 3, 7 and 11 must be finite.
  for (int i = 0; i < 15; ++i) {
    if (i % 4 != 3) {
      EXPECT_TRUE(std::isfinite(view[i])) << "element " << i;
    }
  }
  // The kept window still projects the centre to 0.5.
  EXPECT_NEAR(project({0, 0, 5}).x, 0.5f, 1e-5);
}

// A Frame destroyed with a Camera still on it lets the Camera go, so the
// Frame that takes its memory next keeps its own Cameras.
TEST_F(Cameras, DestroyingAFrameReleasesItsCameras) {
  RwFrame* gone = RW(rw_frame_create)();
  rw::Camera* orphan = RW(rw_camera_create)(0);
  RW(rw_camera_set_frame)(orphan, gone);
  // Destroying the Frame leaves the Camera detached rather than destroyed.
  EXPECT_EQ(RW(rw_frame_destroy)(gone), 1);
  EXPECT_EQ(RW(rw_camera_get_frame)(orphan), nullptr);

  RwFrame* next = RW(rw_frame_create)();
  rw::Camera* second = RW(rw_camera_create)(0);
  RW(rw_camera_set_frame)(second, next);
  // The orphan is destroyed after another Frame may have taken the old Frame's memory, and this
  // must not detach the second Camera.
  EXPECT_EQ(RW(rw_camera_destroy)(orphan), 1);
  rw::V3d z{0, 0, 3};
  RW(rw_frame_translate)(next, &z, 0);
  ASSERT_EQ(RW(rw_camera_begin_update)(second), second);
  RW(rw_camera_end_update)(second);
  // A Frame moved 3 along z gives a view matrix translating by -3, the inverse of that pure
  // translation.
  EXPECT_FLOAT_EQ(RW(rw_camera_get_view_matrix)(second)->pos.z, -3.0f) << "the second Camera followed its Frame";
  RW(rw_camera_destroy)(second);
  RW(rw_frame_destroy)(next);
}

}  // namespace

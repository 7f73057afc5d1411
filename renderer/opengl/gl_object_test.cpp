// Clumps drawn through the OpenGL object pipelines: the pixels a lit,
// textured or prelit mesh gives against values worked out here from the
// fixed-function rules, and the GL lights and states each draw leaves.
#include <cmath>
#include <cstring>
#include <vector>

#include "geometry/geometry.h"
#include "scene/world.h"
#include "opengl/gl_fixture.h"

namespace rwtest {
namespace {

constexpr Rgba kClear{0, 0, 255, 255};
constexpr int kPositions = 0x2, kTextured = 0x4, kPrelit = 0x8, kNormals = 0x10, kLight = 0x20, kModulate = 0x40;

// A unit square at depth 1 facing the camera (normal -z): it covers pixels
// 32..95 by 24..71. Triangle 0 is the left half on screen (x > 0), 1 the right.
struct Quad {
  RwGeometry* geometry = nullptr;
  RwMaterial* material = nullptr;
};

class GlObjects : public GlEngine {
 protected:
  void SetUp() override {
    GlEngine::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(RW(rw_world_create)(100.0f), 0);
    ASSERT_NE(RW(rw_world_add_camera)(camera_), nullptr);
  }
  void TearDown() override {
    reset();
    for (RwTexture* t : textures_) RW(rw_texture_destroy)(t);
    RW(rw_world_remove_camera)(camera_);
    GlEngine::TearDown();
  }

  // Ends the update and takes the scene down, for the next case.
  void reset() {
    if (auto* current = RW(rw_camera_get_current)()) {
      RW(rw_render_state_set)(rw::kRsTextureRaster, 0);
      RW(rw_camera_end_update)(current);
    }
    for (RwClump* c : clumps_) RW(rw_clump_destroy)(c);
    for (std::size_t i = 0; i < lights_.size(); ++i) {
      RW(rw_world_remove_light)(lights_[i]);
      RW(rw_light_destroy)(lights_[i]);
      RW(rw_frame_destroy)(lightFrames_[i]);
    }
    clumps_.clear();
    lights_.clear();
    lightFrames_.clear();
  }

  Quad quad(int flags, RwRGBA colour = {255, 255, 255, 255}, RwTexture* texture = nullptr) {
    Quad q;
    q.geometry = RW(rw_geometry_create)(4, 2, flags | kPositions);
    q.material = RW(rw_material_create)();
    RW(rw_material_set_color)(q.material, &colour);
    RW(rw_material_set_surface_properties)(q.material, 0.5f, 0.8f, 0.0f);
    if (texture) RW(rw_material_set_texture)(q.material, texture);
    RwMorphTarget* t = RW(rw_geometry_get_morph_target)(q.geometry, 0);
    const RwV3d corners[4] = {{0.5f, 0.5f, 1}, {-0.5f, 0.5f, 1}, {-0.5f, -0.5f, 1}, {0.5f, -0.5f, 1}};
    std::memcpy(RW(rw_morph_target_get_vertices)(t), corners, sizeof corners);
    if (flags & kNormals) {
      RwV3d* n = RW(rw_morph_target_get_vertex_normals)(t);
      for (int i = 0; i < 4; ++i) n[i] = {0, 0, -1};
    }
    if (flags & kTextured) {
      const RwTexCoords uv[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
      std::memcpy(RW(rw_geometry_get_vertex_tex_coords)(q.geometry), uv, sizeof uv);
    }
    RwTriangle* tri = RW(rw_geometry_get_triangles)(q.geometry);
    RW(rw_geometry_triangle_set_vertex_indices)(q.geometry, tri, 0, 0, 1, 3);
    RW(rw_geometry_triangle_set_vertex_indices)(q.geometry, tri, 1, 1, 2, 3);
    RW(rw_geometry_triangle_set_material)(q.geometry, tri, 0, q.material);
    RW(rw_geometry_triangle_set_material)(q.geometry, tri, 1, q.material);
    RW(rw_morph_target_calc_bounding_sphere)(t);
    return q;
  }

  // The quad with prelit colours, every corner the same.
  Quad prelit_quad(RwRGBA corner, RwRGBA material = {255, 255, 255, 255}, RwTexture* texture = nullptr) {
    Quad q = quad(kPrelit | (texture ? kTextured : 0), material, texture);
    RwRGBA* pre = RW(rw_geometry_get_prelight_colors)(q.geometry);
    for (int i = 0; i < 4; ++i) pre[i] = corner;
    return q;
  }

  // An Atomic of the Geometry in a Clump of the World, at the origin.
  RwAtomic* place(const Quad& q) {
    RW(rw_geometry_unlock)(q.geometry);
    RwClump* clump = RW(rw_clump_create)();
    RwAtomic* a = RW(rw_atomic_create)();
    RwFrame* f = RW(rw_frame_create)();
    RW(rw_clump_set_frame)(clump, f);
    RW(rw_atomic_set_frame)(a, f);
    RW(rw_atomic_set_geometry)(a, q.geometry);
    RW(rw_clump_add_atomic)(clump, a);
    RW(rw_world_add_clump)(clump);
    // The Atomic and the Clump hold the Geometry and the Geometry the Material.
    RW(rw_geometry_destroy)(q.geometry);
    RW(rw_material_destroy)(q.material);
    clumps_.push_back(clump);
    return a;
  }

  RwLight* light(int type, std::array<float, 3> rgb, float yaw = 0.0f, int alternative = 0) {
    RwLight* l = RW(rw_light_create)(type, alternative);
    const float colour[4] = {rgb[0], rgb[1], rgb[2], 1.0f};
    RW(rw_light_set_color)(l, colour);
    RwFrame* f = RW(rw_frame_create)();
    RwV3d up{0, 1, 0};
    RW(rw_frame_rotate)(f, &up, yaw, 0);
    RW(rw_light_set_frame)(l, f);
    RW(rw_world_add_light)(l);
    lights_.push_back(l);
    lightFrames_.push_back(f);
    return l;
  }

  RwTexture* texture(int w, int h, const std::vector<Rgba>& texels) {
    RwTexture* t = RW(rw_texture_create)(texture_raster(w, h, texels));
    RW(rw_texture_set_filter_mode)(t, 1);
    textures_.push_back(t);
    return t;
  }

  void draw(int cullMode = 1) {
    clear(kClear);
    ASSERT_NE(RW(rw_camera_begin_update)(camera_), nullptr);
    RW(rw_render_state_set)(rw::kRsCullMode, cullMode);
    for (RwClump* c : clumps_) ASSERT_NE(RW(rw_clump_render)(c), nullptr);
  }
  void end() { RW(rw_camera_end_update)(camera_); }

  static void expect_near(const Rgba& got, const std::array<double, 3>& want, int tolerance, const char* what) {
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[c], want[c], tolerance) << what << " channel " << c;
  }

  std::vector<RwClump*> clumps_;
  std::vector<RwLight*> lights_;
  std::vector<RwFrame*> lightFrames_;
  std::vector<RwTexture*> textures_;
};
RW_OPENGL_TEST_SUITE(GlObjects);

// Colour rules of GL: the sum is clamped to 1 and written as round(x * 255).
double channel(double lit) { return std::round(std::min(1.0, lit) * 255.0); }

TEST_P(GlObjects, DirectionalAndAmbientLightFollowTheLightingEquation) {
  struct Case {
    const char* what;
    float yaw;                       // of the directional light about y, degrees
    std::array<float, 3> direct;     // its colour
    std::array<float, 3> ambient;    // the ambient light's colour
  };
  const Case kCases[] = {
      {"head-on", 0.0f, {1.0f, 1.0f, 1.0f}, {0.0f, 0.0f, 0.0f}},
      {"at 60 degrees", 60.0f, {1.0f, 0.5f, 1.0f}, {0.2f, 0.2f, 0.2f}},
      {"from behind", 180.0f, {1.0f, 1.0f, 1.0f}, {0.4f, 0.4f, 0.4f}},
  };
  const RwRGBA material{200, 100, 50, 255};
  for (const Case& c : kCases) {
    place(quad(kNormals | kLight | kModulate, material));
    light(1, c.direct, c.yaw);
    light(2, c.ambient);
    draw();
    // Light direction: the light shines along its frame's at (+z turned by
    // yaw); the normal faces -z, so N.L = cos(yaw), never below 0.
    const double ndotl = std::max(0.0, std::cos(c.yaw * 3.141592653589793 / 180.0));
    const double m[3] = {material.red / 255.0, material.green / 255.0, material.blue / 255.0};
    std::array<double, 3> want{};
    for (int i = 0; i < 3; ++i) want[i] = channel(0.5 * m[i] * c.ambient[i] + 0.8 * m[i] * c.direct[i] * ndotl);
    expect_near(pixel(48, 40), want, 2, c.what);
    expect_near(pixel(80, 60), want, 2, c.what);
    EXPECT_EQ(pixel(20, 40), kClear) << c.what;
    reset();
  }
}

TEST_P(GlObjects, AnUnlitAtomicIsDrawnBlackWhateverTheLights) {
  place(quad(kNormals, {200, 100, 50, 255}));
  light(1, {1.0f, 1.0f, 1.0f});
  light(2, {1.0f, 1.0f, 1.0f});
  draw();
  EXPECT_EQ(pixel(64, 48), (Rgba{0, 0, 0, 255}));
  EXPECT_FALSE(glIsEnabled(GL_LIGHT0));
}

TEST_P(GlObjects, TexelsLandWhereTheTextureCoordinatesPutThem) {
  const Rgba kRed{255, 0, 0, 255}, kGreen{0, 255, 0, 255}, kWhite{255, 255, 255, 255}, kBlack{0, 0, 0, 255};
  RwTexture* t = texture(2, 2, {kRed, kGreen, kWhite, kBlack});
  // Prelit white so the texture is modulated by 1 without lights.
  place(prelit_quad({255, 255, 255, 255}, {255, 255, 255, 255}, t));
  draw();
  // u runs from the left edge on screen (x = +0.5) to the right, v from the top.
  EXPECT_EQ(pixel(40, 30), kRed);
  EXPECT_EQ(pixel(88, 30), kGreen);
  EXPECT_EQ(pixel(40, 66), kWhite);
  EXPECT_EQ(pixel(88, 66), kBlack);
}

TEST_P(GlObjects, FlatShadingGivesEachTriangleTheColourOfItsLastVertex) {
  Quad q = quad(kPrelit);
  RwRGBA* pre = RW(rw_geometry_get_prelight_colors)(q.geometry);
  pre[0] = {255, 0, 0, 255}, pre[1] = {0, 255, 0, 255}, pre[2] = {0, 0, 0, 255}, pre[3] = {200, 200, 0, 255};
  place(q);
  clear(kClear);
  ASSERT_NE(RW(rw_camera_begin_update)(camera_), nullptr);
  RW(rw_render_state_set)(rw::kRsCullMode, 1);
  RW(rw_render_state_set)(rw::kRsShadeMode, 1);
  ASSERT_NE(RW(rw_clump_render)(clumps_[0]), nullptr);
  // Both triangles end on vertex 3; the mesh may reorder them but not their corners.
  EXPECT_EQ(pixel(36, 28), (Rgba{200, 200, 0, 255}));
  EXPECT_EQ(pixel(92, 68), (Rgba{200, 200, 0, 255}));
  RW(rw_render_state_set)(rw::kRsShadeMode, 2);
}

TEST_P(GlObjects, MaterialAlpha200TurnsVertexAlphaOnOverOpaquePrelitColours) {
  place(prelit_quad({255, 0, 0, 255}, {255, 255, 255, 200}));
  draw();
  std::intptr_t on = 0;
  RW(rw_render_state_get)(rw::kRsVertexAlphaEnable, &on);
  EXPECT_EQ(on, 1);
  // The prelit alpha is 255, so the red is drawn opaque over the clear blue.
  EXPECT_EQ(pixel(64, 48), (Rgba{255, 0, 0, 255}));
}

TEST_P(GlObjects, LightsBeyondTheGlLimitAreSkippedInOrder) {
  const GLint limit = get_int(GL_MAX_LIGHTS);
  place(quad(kNormals | kLight));
  // The World lists its global Lights newest first: the ambient light added
  // first comes last and falls beyond the limit with the extra directional one.
  light(2, {0.5f, 0.5f, 0.5f});
  for (int i = 0; i <= limit; ++i) light(1, {static_cast<float>(i) / 64.0f, 0.0f, 0.0f});
  draw();
  for (int g = 0; g < limit; ++g) {
    GLfloat d[4] = {};
    glGetLightfv(GL_LIGHT0 + static_cast<GLenum>(g), GL_DIFFUSE, d);
    EXPECT_FLOAT_EQ(d[0], static_cast<float>(limit - g) / 64.0f) << "GL light " << g;
    EXPECT_TRUE(glIsEnabled(GL_LIGHT0 + static_cast<GLenum>(g)));
  }
  GLfloat ambient[4] = {};
  glGetFloatv(GL_LIGHT_MODEL_AMBIENT, ambient);
  EXPECT_FLOAT_EQ(ambient[0], 0.0f);
}

TEST_P(GlObjects, SpotCutOffIsTheConeInDegreesUpTo90) {
  struct Case {
    float cone;  // radians
    float degrees;
  };
  for (const Case& c : {Case{0.5f, 28.647890f}, Case{2.0f, 90.0f}}) {
    place(quad(kNormals | kLight));
    RwLight* l = light(129, {1.0f, 1.0f, 1.0f}, 0.0f, 1);
    RW(rw_light_set_radius)(l, 10.0f);
    RW(rw_light_set_cone_angle)(l, c.cone);
    draw();
    GLfloat cutoff = 0;
    glGetLightfv(GL_LIGHT0, GL_SPOT_CUTOFF, &cutoff);
    EXPECT_NEAR(cutoff, c.degrees, 1e-3) << "cone " << c.cone;
    reset();
  }
}

TEST_P(GlObjects, LockingPositionsOnlyKeepsTheInstancedColours) {
  RwAtomic* a = place(prelit_quad({0, 255, 0, 255}));
  draw();
  EXPECT_EQ(pixel(64, 48), (Rgba{0, 255, 0, 255}));
  end();
  RwGeometry* g = RW(rw_atomic_get_geometry)(a);
  RW(rw_geometry_lock_with_mode)(g, 2);
  RwV3d* v = RW(rw_morph_target_get_vertices)(RW(rw_geometry_get_morph_target)(g, 0));
  for (int i = 0; i < 4; ++i) v[i].x += 0.25f;  // a quarter of the window to the left
  for (int i = 0; i < 4; ++i) RW(rw_geometry_get_prelight_colors)(g)[i] = {255, 0, 0, 255};
  RW(rw_geometry_unlock)(g);
  draw();
  EXPECT_EQ(pixel(20, 48), (Rgba{0, 255, 0, 255}));
  EXPECT_EQ(pixel(90, 48), kClear);
}

// Point, spot and soft spot lights at the origin, lit on the processor into the
// vertex colours of a black quad whose four corners are all at distance
// L = sqrt(1.5) from the light, 35.26 degrees off the light's axis (+z).
TEST_P(GlObjects, ProcessorLightsAddTheirGainToTheVertexColours) {
  const double L = std::sqrt(1.5), offAxis = std::acos(1.0 / L);
  struct Case {
    const char* what;
    int type;           // 128 point, 129 spot, 130 soft spot
    bool towardLight;   // normals at the light, else facing away (+z)
    double radius;
    double cone;        // radians
    double want;
  };
  const double half = 127.5;  // (1 - (r/2)/r) x 255 head-on
  const double cone = 0.7853982;
  const double t = (1 - std::cos(offAxis)) / (1 - std::cos(cone));
  const Case kCases[] = {
      {"point at r/2 head-on", 128, true, 2 * L, 0, std::floor(half)},
      {"point facing away", 128, false, 2 * L, 0, 0},
      {"point at r", 128, true, L, 0, 0},
      {"spot inside its cone", 129, true, 2 * L, cone, std::floor(half)},
      {"spot outside its cone", 129, true, 2 * L, 0.35, 0},
      {"soft spot inside its cone", 130, true, 2 * L, cone, std::floor(half * (1 - t * t))},
  };
  for (const Case& c : kCases) {
    Quad q = quad(kNormals | kLight);
    RW(rw_material_set_surface_properties)(q.material, 1.0f, 1.0f, 0.0f);
    RwMorphTarget* target = RW(rw_geometry_get_morph_target)(q.geometry, 0);
    const RwV3d* v = RW(rw_morph_target_get_vertices)(target);
    RwV3d* n = RW(rw_morph_target_get_vertex_normals)(target);
    for (int i = 0; i < 4; ++i) {
      const float len = static_cast<float>(L);
      n[i] = c.towardLight ? RwV3d{-v[i].x / len, -v[i].y / len, -v[i].z / len} : RwV3d{0, 0, 1};
    }
    place(q);
    RwLight* l = light(c.type, {1.0f, 1.0f, 1.0f});
    RW(rw_light_set_radius)(l, static_cast<float>(c.radius));
    if (c.cone > 0) RW(rw_light_set_cone_angle)(l, static_cast<float>(c.cone));
    draw();
    expect_near(pixel(64, 48), {c.want, c.want, c.want}, 1, c.what);
    reset();
  }
}

TEST_P(GlObjects, AtomicsOfOneSingleTargetGeometryShareItsCacheEntry) {
  RwAtomic* first = place(prelit_quad({0, 255, 0, 255}));
  RwClump* copy = RW(rw_clump_clone)(clumps_[0]);
  clumps_.push_back(copy);
  RW(rw_world_add_clump)(copy);
  RwAtomic* second = nullptr;
  RW(rw_clump_for_all_atomics)(copy, [](RwAtomic* a, void* d) { return *static_cast<RwAtomic**>(d) = a; }, &second);
  ASSERT_NE(second, nullptr);
  ASSERT_EQ(RW(rw_atomic_get_geometry)(second), RW(rw_atomic_get_geometry)(first));
  draw();
  EXPECT_EQ(pixel(64, 48), (Rgba{0, 255, 0, 255}));
  // The entry hangs from the Geometry, not from either Atomic.
  EXPECT_NE(first->geometry->resource, nullptr);
  EXPECT_EQ(first->resource, nullptr);
  EXPECT_EQ(second->resource, nullptr);
}

TEST_P(GlObjects, ARebuiltMeshIsInstancedAnew) {
  RwAtomic* a = place(prelit_quad({0, 255, 0, 255}));
  draw();
  EXPECT_EQ(pixel(92, 68), (Rgba{0, 255, 0, 255}));
  end();
  // Triangle 1 (the right half on screen) becomes a copy of triangle 0.
  RwGeometry* g = RW(rw_atomic_get_geometry)(a);
  RW(rw_geometry_lock_with_mode)(g, 1);
  RW(rw_geometry_triangle_set_vertex_indices)(g, RW(rw_geometry_get_triangles)(g), 1, 0, 1, 3);
  ASSERT_NE(RW(rw_geometry_unlock)(g), nullptr);
  draw();
  EXPECT_EQ(pixel(36, 28), (Rgba{0, 255, 0, 255}));
  EXPECT_EQ(pixel(92, 68), kClear);
}

}  // namespace
}  // namespace rwtest

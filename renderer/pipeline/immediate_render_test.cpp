// Immediate 2D and 3D drawing through the renderer libraries, observed in the
// pixels read back, and the exports' forms and render-state bookkeeping.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/constants.h"
#include "testing/render_fixture.h"

namespace rwtest {
namespace {

constexpr Rgba kClear{0, 0, 255, 255};

int state(int which) {
  std::intptr_t v = 0;
  RW(rw_render_state_get)(which, &v);
  return static_cast<int>(v);
}

class ImmediatePixels : public RenderFixture {
 protected:
  // A texture raster holding the image's pixels (rows from the top).
  RwRaster* texture(int w, int h, const std::vector<Rgba>& texels) {
    RwRaster* r = texture_raster(w, h, texels);
    rasters_.push_back(r);
    return r;
  }
  void begin() {
    clear(kClear);
    ASSERT_NE(RW(rw_camera_begin_update)(camera_), nullptr);
  }
  void TearDown() override {
    if (auto* current = RW(rw_camera_get_current)()) {
      RW(rw_render_state_set)(rw::kRsTextureRaster, 0);
      RW(rw_camera_end_update)(current);
    }
    for (RwRaster* r : rasters_) RW(rw_raster_destroy)(r);
    RenderFixture::TearDown();
  }
  // A pixel within one of of the expected value per channel (blending rounds).
  static void expect_near(const Rgba& got, const Rgba& want, const char* what) {
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[c], want[c], 1) << what << " channel " << c;
  }
  std::vector<RwRaster*> rasters_;
};
RW_DRAWING_TEST_SUITE(ImmediatePixels);

constexpr Rgba kRed{255, 0, 0, 255}, kGreen{0, 255, 0, 255}, kBlack{0, 0, 0, 255}, kWhite{255, 255, 255, 255};

TEST_P(ImmediatePixels, RasterQuadPutsEachTexelWhereItsCornerSays) {
  RwRaster* r = texture(2, 2, {kRed, kGreen, kBlack, kWhite});
  begin();
  // 2 x 2 texels onto 32 x 32 pixels from (16, 8): 16 x 16 pixels per texel.
  ASSERT_EQ(RW(rw_im2d_raster_render)(r, 16, 8, 1.0f, 32, 32, 0, 0, 1, 1, nullptr, 1), 1);
  EXPECT_EQ(pixel(20, 12), kRed);
  EXPECT_EQ(pixel(44, 12), kGreen);
  EXPECT_EQ(pixel(20, 36), kBlack);
  EXPECT_EQ(pixel(44, 36), kWhite);
  EXPECT_EQ(pixel(14, 12), kClear);
  EXPECT_EQ(pixel(20, 41), kClear);
}

TEST_P(ImmediatePixels, RasterQuadColourModulatesAndStatesComeBack) {
  RwRaster* r = texture(1, 1, {kWhite});
  struct Case {
    bool pointer;
    std::uint32_t colour;  // R in the lowest byte
    Rgba want;
  };
  const Case kCases[] = {
      {false, 0, kWhite},  // no colour: opaque white
      {true, 0xFF0080FFu, {255, 128, 0, 255}},
      {true, 0xFFFF0000u, {0, 0, 255, 255}},
  };
  for (const Case& c : kCases) {
    begin();
    ASSERT_EQ(RW(rw_render_state_set)(rw::kRsFogEnable, 1), 1);
    ASSERT_EQ(RW(rw_render_state_set)(rw::kRsZTestEnable, 0), 1);
    ASSERT_EQ(RW(rw_render_state_set)(rw::kRsTextureFilter, 1), 1);
    ASSERT_EQ(RW(rw_im2d_raster_render)(r, 40, 30, 1.0f, 20, 20, 0, 0, 1, 1, c.pointer ? &c.colour : nullptr, 2),
              1);
    EXPECT_EQ(pixel(50, 40), c.want) << std::hex << c.colour;
    EXPECT_EQ(state(rw::kRsShadeMode), 2);
    EXPECT_EQ(state(rw::kRsFogEnable), 1);
    EXPECT_EQ(state(rw::kRsZTestEnable), 0);
    EXPECT_EQ(state(rw::kRsTextureFilter), 1);
    RW(rw_render_state_set)(rw::kRsFogEnable, 0);
    RW(rw_render_state_set)(rw::kRsZTestEnable, 1);
    RW(rw_camera_end_update)(camera_);
  }
}

TEST_P(ImmediatePixels, KeepStatesQuadAtDepthZeroDrawsAsAtATenThousandth) {
  RwRaster* r = texture(1, 1, {kWhite});
  // A near plane closer than 0.0001, so that depth 0.0001 lies inside the frustum
  // and depth 0 itself (reciprocal infinite) would not.
  RW(rw_camera_set_near_clip_plane)(camera_, 0.00005f);
  for (float z : {0.0001f, 0.0f}) {
    begin();
    ASSERT_EQ(RW(rw_im2d_raster_render_keep_states)(r, 10, 10, z, 8, 8, 0xFF00FF00u), 1);
    EXPECT_EQ(pixel(14, 14), kGreen) << "z " << z;
    EXPECT_EQ(pixel(20, 14), kClear);
    EXPECT_EQ(state(rw::kRsShadeMode), 2);
    RW(rw_camera_end_update)(camera_);
  }
}

TEST_P(ImmediatePixels, RgbaQuadBlendsByItsAlphaAndRestoresSixStates) {
  RwRaster* r = texture(1, 1, {kWhite});
  begin();
  // The opposites of what the draw sets.
  const int kStates[] = {rw::kRsZTestEnable, rw::kRsZWriteEnable, rw::kRsVertexAlphaEnable};
  const int kBefore[] = {1, 1, 0};
  for (int i = 0; i < 3; ++i) ASSERT_EQ(RW(rw_render_state_set)(kStates[i], kBefore[i]), 1);
  // Alpha 0.5 becomes trunc(0.5 * 255 + 0.5) = 128.
  ASSERT_EQ(RW(rw_im2d_raster_render_rgba)(r, 60, 20, 1.0f, 10, 1.0f, 1.0f, 0.0f, 0.5f, 1), 1);
  const double a = 128.0 / 255.0;
  const Rgba want{static_cast<std::uint8_t>(std::lround(255 * a)), static_cast<std::uint8_t>(std::lround(255 * a)),
                  static_cast<std::uint8_t>(std::lround(255 * (1 - a))), 255};
  expect_near(pixel(65, 25), want, "src * alpha + dst * (1 - alpha)");
  EXPECT_EQ(pixel(71, 25), kClear);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(state(kStates[i]), kBefore[i]) << kStates[i];
  EXPECT_EQ(state(rw::kRsShadeMode), 2);
}

TEST_P(ImmediatePixels, TriangleListTakesHostColoursInBlueGreenRedOrder) {
  const float z = RW(rw_im2d_get_near_screen_z)();
  // Blue, green, red, alpha in the host vertex.
  const RwImHostVertex v[6] = {
      {20, 20, z, 0x10, 0x80, 0xF0, 255, 0, 0}, {20, 40, z, 0x10, 0x80, 0xF0, 255, 0, 0},
      {50, 20, z, 0x10, 0x80, 0xF0, 255, 0, 0}, {50, 20, z, 0x10, 0x80, 0xF0, 255, 0, 0},
      {20, 40, z, 0x10, 0x80, 0xF0, 255, 0, 0}, {50, 40, z, 0x10, 0x80, 0xF0, 255, 0, 0},
  };
  begin();
  ASSERT_EQ(RW(rw_im2d_render_triangle_list)(v, 6), 1);
  EXPECT_EQ(pixel(25, 25), (Rgba{0xF0, 0x80, 0x10, 255}));
  EXPECT_EQ(pixel(45, 35), (Rgba{0xF0, 0x80, 0x10, 255}));
  EXPECT_EQ(pixel(55, 35), kClear);
}

TEST_P(ImmediatePixels, FlatShadedTrianglesTakeTheirLastVertexColour) {
  const float z = RW(rw_im2d_get_near_screen_z)();
  struct Case {
    int shadeMode;
    Rgba atCorner;  // pixel (11, 11), centre 1.5 pixels from the first vertex
  };
  // Smooth: weights 0.95 red, 0.025 green, 0.025 black at that centre.
  for (const Case& c : {Case{1, kBlack}, Case{2, Rgba{242, 6, 0, 255}}}) {
    // Red, green, then black last; a corner pixel shows whose colour won.
    const RwImHostVertex v[3] = {{10, 10, z, 0, 0, 255, 255, 0, 0},
                                 {10, 70, z, 0, 255, 0, 255, 0, 0},
                                 {70, 10, z, 0, 0, 0, 255, 0, 0}};
    begin();
    ASSERT_EQ(RW(rw_render_state_set)(rw::kRsShadeMode, c.shadeMode), 1);
    ASSERT_EQ(RW(rw_im2d_render_triangle_list)(v, 3), 1);
    const Rgba p = pixel(11, 11);
    for (int ch = 0; ch < 3; ++ch) EXPECT_NEAR(p[ch], c.atCorner[ch], 2) << "shade mode " << c.shadeMode;
    RW(rw_camera_end_update)(camera_);
  }
}

// The camera sits at the origin looking along +z with x to the left and y up,
// its view window 1: at depth 1 the square -0.5..0.5 covers pixels 32..95 by 24..71.
RwImHostVertex host(float x, float y, float z, Rgba rgba, float u = 0, float v = 0) {
  return {x, y, z, rgba[2], rgba[1], rgba[0], rgba[3], u, v};
}

TEST_P(ImmediatePixels, Im3DTriangleListLandsWhereTheCameraProjectsIt) {
  struct Case {
    const char* what;
    RwMatrix* matrix;
    float depth;  // of the vertices themselves
  };
  RwMatrix moved{};
  moved.right = {1, 0, 0}, moved.up = {0, 1, 0}, moved.at = {0, 0, 1}, moved.pos = {0, 0, 1};
  const Case kCases[] = {{"world coordinates", nullptr, 1}, {"object moved to depth 1", &moved, 0}};
  for (const Case& c : kCases) {
    const Rgba colour{200, 100, 50, 255};
    const float d = c.depth;
    const RwImHostVertex v[6] = {host(0.5f, 0.5f, d, colour),  host(-0.5f, 0.5f, d, colour),
                                 host(-0.5f, -0.5f, d, colour), host(0.5f, 0.5f, d, colour),
                                 host(-0.5f, -0.5f, d, colour), host(0.5f, -0.5f, d, colour)};
    begin();
    RW(rw_render_state_set)(rw::kRsCullMode, 1);
    EXPECT_EQ(RW(rw_im3d_render_triangle_list)(v, 6, c.matrix), 1) << c.what;
    for (auto [x, y] : {std::pair{34, 26}, {93, 26}, {34, 69}, {93, 69}, {64, 48}}) {
      EXPECT_EQ(pixel(x, y), colour) << c.what << " at " << x << "," << y;
    }
    for (auto [x, y] : {std::pair{29, 48}, {98, 48}, {64, 21}, {64, 74}}) {
      EXPECT_EQ(pixel(x, y), kClear) << c.what << " at " << x << "," << y;
    }
    RW(rw_camera_end_update)(camera_);
  }
}

TEST_P(ImmediatePixels, Im3DTexturedTriangleListUsesTheHostsTextureRaster) {
  RwRaster* r = texture(2, 1, {kRed, kGreen});
  const RwImHostVertex v[6] = {host(0.5f, 0.5f, 1, kWhite, 0, 0),   host(-0.5f, 0.5f, 1, kWhite, 1, 0),
                               host(-0.5f, -0.5f, 1, kWhite, 1, 1), host(0.5f, 0.5f, 1, kWhite, 0, 0),
                               host(-0.5f, -0.5f, 1, kWhite, 1, 1), host(0.5f, -0.5f, 1, kWhite, 0, 1)};
  begin();
  RW(rw_render_state_set)(rw::kRsCullMode, 1);
  ASSERT_EQ(RW(rw_render_state_set)(rw::kRsTextureRaster, reinterpret_cast<std::intptr_t>(r)), 1);
  ASSERT_EQ(RW(rw_render_state_set)(rw::kRsTextureFilter, 1), 1);
  ASSERT_EQ(RW(rw_im3d_render_triangle_list)(v, 6, nullptr), 1);
  // u runs from the left edge (x = +0.5) to the right: texel 0 on the left half.
  EXPECT_EQ(pixel(40, 48), kRed);
  EXPECT_EQ(pixel(88, 48), kGreen);
}

TEST_P(ImmediatePixels, Im3DIndexedTrianglesDrawWholeTrianglesAndBlendByVertexAlpha) {
  // Vertex 4 would make a third triangle over the right side if the seventh index counted.
  const RwV3d p[5] = {{0.5f, 0.5f, 1}, {0, 0.5f, 1}, {0, -0.5f, 1}, {0.5f, -0.5f, 1}, {-0.5f, 0, 1}};
  const std::int32_t indices[7] = {0, 1, 2, 0, 2, 3, 4};
  begin();
  RW(rw_render_state_set)(rw::kRsCullMode, 1);
  // Yellow at alpha 0x80 (R in the lowest byte) over blue.
  ASSERT_EQ(RW(rw_im3d_render_triangles)(p, 0x8000FFFFu, indices, 5, 7, nullptr), 1);
  const double a = 128.0 / 255.0;
  const auto over = static_cast<std::uint8_t>(std::lround(255 * a));
  const Rgba want{over, over, static_cast<std::uint8_t>(std::lround(255 * (1 - a))), 255};
  expect_near(pixel(40, 48), want, "blended quad");
  EXPECT_EQ(pixel(80, 48), kClear);
  EXPECT_EQ(state(rw::kRsZWriteEnable), 1);

  // Two indices make no whole triangle: nothing is drawn, not the vertices unindexed.
  RW(rw_camera_end_update)(camera_);
  begin();
  ASSERT_EQ(RW(rw_im3d_render_triangles)(p, 0xFF00FF00u, indices, 5, 2, nullptr), 1);
  EXPECT_EQ(pixel(40, 48), kClear);
}

TEST_P(ImmediatePixels, Im3DQuadShowsFromBothSides) {
  struct Case {
    const char* what;
    RwV3d corners[4];
  };
  const Case kCases[] = {
      {"one winding", {{0.5f, 0.5f, 1}, {-0.5f, 0.5f, 1}, {-0.5f, -0.5f, 1}, {0.5f, -0.5f, 1}}},
      {"the other", {{-0.5f, 0.5f, 1}, {0.5f, 0.5f, 1}, {0.5f, -0.5f, 1}, {-0.5f, -0.5f, 1}}},
  };
  for (const Case& c : kCases) {
    begin();
    ASSERT_EQ(RW(rw_render_state_set)(rw::kRsCullMode, 2), 1);  // back faces culled
    ASSERT_EQ(RW(rw_im3d_render_quad)(c.corners, 0xFF00FF00u, nullptr), 1);
    EXPECT_EQ(pixel(40, 30), kGreen) << c.what;
    EXPECT_EQ(pixel(88, 66), kGreen) << c.what;
    RW(rw_render_state_set)(rw::kRsCullMode, 1);
    RW(rw_camera_end_update)(camera_);
  }
}

TEST_P(ImmediatePixels, LineListWithoutDepthTestLeavesDepthTestOnAndFogAsItWas) {
  // Through the centres of pixel row 48 and pixel column 64.
  const RwV3d p[4] = {{0.5f, -0.0104167f, 1}, {-0.5f, -0.0104167f, 1}, {-0.0078125f, 0.3f, 1}, {-0.0078125f, -0.3f, 1}};
  const std::uint32_t white = 0xFFFFFFFFu;
  struct Case {
    int depthTest;
    int zTestBefore;
  };
  for (const Case& c : {Case{0, 0}, Case{0, 1}, Case{1, 1}}) {
    void* vertices = RW(rw_im3d_create_vertices)(p, 4, nullptr, &white);
    const std::int32_t order[5] = {0, 1, 2, 3, 0};
    void* indices = RW(rw_im3d_create_vertex_indices)(5, order);
    begin();
    RW(rw_render_state_set)(rw::kRsZTestEnable, c.zTestBefore);
    RW(rw_render_state_set)(rw::kRsFogEnable, 1);
    // Five indices: two lines, the fifth index ignored.
    EXPECT_EQ(RW(rw_im3d_render_line_list)(4, vertices, 2, indices, nullptr, c.depthTest), 1);
    EXPECT_EQ(pixel(40, 48), kWhite) << "horizontal line";
    EXPECT_EQ(pixel(64, 40), kWhite) << "vertical line";
    EXPECT_EQ(pixel(40, 40), kClear);
    EXPECT_EQ(state(rw::kRsZTestEnable), c.depthTest ? c.zTestBefore : 1);
    EXPECT_EQ(state(rw::kRsFogEnable), 1);
    EXPECT_EQ(state(rw::kRsShadeMode), 2);
    RW(rw_render_state_set)(rw::kRsFogEnable, 0);
    RW(rw_camera_end_update)(camera_);
    RW(rw_free)(indices);
  }
}

TEST_P(ImmediatePixels, PolylineJoinsItsVerticesInIndexOrder) {
  // A horizontal edge along pixel row 48 from x = 0.4 to the centre of pixel
  // column 80, then up that column, then back to the start.
  const RwV3d p[3] = {{0.4f, -0.0104167f, 1}, {-0.2578125f, -0.0104167f, 1}, {-0.2578125f, 0.3f, 1}};
  const std::uint32_t white = 0xFFFFFFFFu;
  void* vertices = RW(rw_im3d_create_vertices)(p, 3, nullptr, &white);
  const std::int32_t order[4] = {0, 1, 2, 0};
  void* indices = RW(rw_im3d_create_vertex_indices)(4, order);
  begin();
  RW(rw_render_state_set)(rw::kRsZTestEnable, 0);
  // Three vertices: a polyline of four indices, closing the outline.
  EXPECT_EQ(RW(rw_im3d_render_lines)(vertices, indices, 3, nullptr), 1);
  EXPECT_EQ(pixel(60, 48), kWhite) << "first edge";
  EXPECT_EQ(pixel(80, 40), kWhite) << "second edge";
  // The closing edge crosses column 60 at row 40.8.
  EXPECT_TRUE(pixel(60, 40) == kWhite || pixel(60, 41) == kWhite) << "closing edge";
  EXPECT_EQ(pixel(70, 44), kClear) << "inside the outline";
  EXPECT_EQ(state(rw::kRsZTestEnable), 1);
  EXPECT_EQ(state(rw::kRsShadeMode), 2);
  RW(rw_free)(indices);
}

// What both libraries answer alike, drawing or not: the engine started on
// the window, no camera.
#define L(name) RW_BIND(lib(), name)
class ImmediateForms : public ::testing::TestWithParam<RendererLibrary> {
 protected:
  void SetUp() override {
    ASSERT_NE(RenderFixture::window(), nullptr) << "no display: " << platform::window_error();
    ASSERT_EQ(L(rw_engine_init)(nullptr, nullptr, 1), 1);
    ASSERT_EQ(L(rw_engine_open)(RenderFixture::window()), 1);
    ASSERT_EQ(L(rw_engine_start)(0, nullptr), 1);
    L(rw_error)();
  }
  void TearDown() override { L(rw_term)(); }
  LoadedLibrary& lib() { return RenderFixture::library(GetParam()); }
};
INSTANTIATE_TEST_SUITE_P(Renderer, ImmediateForms, ::testing::Values(kOmbra, kLucet), library_name);

TEST_P(ImmediateForms, VertexIndicesEndWithZeroInTheDevicesWidth) {
  const bool wide = std::string(GetParam().name) == "ombra";
  struct Case {
    int count;
    std::vector<std::int32_t> indices;
    std::vector<std::uint32_t> want;
  };
  const Case kCases[] = {
      {3, {4, 5, 6}, {4, 5, 6, 0}},
      {4, {}, {0, 1, 2, 3, 0}},
      {1, {0x12345}, {wide ? 0x12345u : 0x2345u, 0}},  // 16-bit devices keep the low half
  };
  for (const Case& c : kCases) {
    void* out = L(rw_im3d_create_vertex_indices)(c.count, c.indices.empty() ? nullptr : c.indices.data());
    ASSERT_NE(out, nullptr);
    for (std::size_t i = 0; i < c.want.size(); ++i) {
      const std::uint32_t got = wide ? static_cast<std::uint32_t*>(out)[i] : static_cast<std::uint16_t*>(out)[i];
      EXPECT_EQ(got, c.want[i]) << "count " << c.count << " entry " << i;
    }
    L(rw_free)(out);
  }
  EXPECT_EQ(L(rw_im3d_create_vertex_indices)(0, nullptr), nullptr);
  EXPECT_EQ(L(rw_im3d_create_vertex_indices)(-1, nullptr), nullptr);
}

TEST_P(ImmediateForms, CreatedVerticesAreTheDevicesLayoutAndStayWithTheLibrary) {
  const bool ombra = std::string(GetParam().name) == "ombra";
  const int stride = ombra ? 36 : 44;
  const RwV3d p[3] = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
  const std::uint16_t order[2] = {2, 0};
  const std::uint32_t colour = 0x11223344u;  // R 0x44, G 0x33, B 0x22, A 0x11
  auto* v = static_cast<std::uint8_t*>(L(rw_im3d_create_vertices)(p, 2, order, &colour));
  ASSERT_NE(v, nullptr);
  float first[3], second[3];
  std::memcpy(first, v, 12);
  std::memcpy(second, v + stride, 12);
  EXPECT_EQ(first[0], 7.0f);
  EXPECT_EQ(first[2], 9.0f);
  EXPECT_EQ(second[0], 1.0f);
  const std::uint8_t want[4] = {static_cast<std::uint8_t>(ombra ? 0x44 : 0x22), 0x33,
                                static_cast<std::uint8_t>(ombra ? 0x22 : 0x44), 0x11};
  EXPECT_EQ(std::memcmp(v + 24, want, 4), 0) << "R, G, B, A in ombra; the colour word 0xAARRGGBB in lucet";
  EXPECT_EQ(std::memcmp(v + stride + 24, want, 4), 0);
  // The library keeps the buffer: rw_free answers it and leaves it allocated.
  EXPECT_EQ(L(rw_free)(v), v);
  v[0] = 1;  // still ours to write (the address checker would see a freed buffer)
}

TEST_P(ImmediateForms, TooManyVerticesAndMisplacedStatesAreRefused) {
  std::vector<RwImHostVertex> many(65537, RwImHostVertex{0, 0, 1, 255, 255, 255, 255, 0, 0});
  EXPECT_EQ(L(rw_im3d_render_triangle_list)(many.data(), 65537, nullptr), 0);
  EXPECT_EQ(L(rw_error)(), 50);

  // Without a main Camera the raster quads answer -1 and the 2D list draws nothing.
  const std::uint32_t white = 0xFFFFFFFFu;
  EXPECT_EQ(L(rw_im2d_raster_render)(nullptr, 0, 0, 1, 4, 4, 0, 0, 1, 1, &white, 1), -1);
  EXPECT_EQ(L(rw_im2d_raster_render_keep_states)(nullptr, 0, 0, 1, 4, 4, white), -1);
  EXPECT_EQ(L(rw_im2d_raster_render_rgba)(nullptr, 0, 0, 1, 4, 1, 1, 1, 1, 1), -1);
  EXPECT_EQ(L(rw_im2d_render_triangle_list)(many.data(), 3), 0);

  // Before a camera update a render state is refused and nothing changes.
  std::intptr_t before = -1, after = -1;
  const int answered = L(rw_render_state_get)(rw::kRsShadeMode, &before);
  EXPECT_EQ(L(rw_render_state_set)(rw::kRsShadeMode, 1), 0);
  EXPECT_EQ(L(rw_error)(), 16);
  EXPECT_EQ(L(rw_render_state_get)(rw::kRsShadeMode, &after), answered);
  EXPECT_EQ(after, before);
}

}  // namespace
}  // namespace rwtest

// Lit, textured Atomics drawn through libombra's object pipelines (loaded as
// the host loads it) beside a minimal OpenGL program drawing the same vertex
// arrays with the same lights, material and texture in the same context.
// 1,000 Atomics of 1,000 triangles each per frame. Run under the virtual X server.
#include <GL/gl.h>
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "geometry/geometry.h"
#include "ombra_window.h"

namespace {

constexpr int kWidth = 256, kHeight = 256;
constexpr int kAtomics = 1000;
constexpr int kGrid = 23;  // 23 x 23 vertices: 22 x 22 x 2 = 968 triangles, plus 32 more below
constexpr int kTriangles = 1000;
constexpr float kCell = 0.02f;

struct Vertex {
  float position[3];
  float normal[3];
  std::uint8_t colour[4];
  float uv[2];
};

// The grid's vertices and triangles, shared by both loops.
struct Shape {
  std::vector<Vertex> vertices;
  std::vector<std::uint32_t> indices;
  Shape() {
    for (int y = 0; y < kGrid; ++y) {
      for (int x = 0; x < kGrid; ++x) {
        vertices.push_back({{x * kCell, y * kCell, 0}, {0, 0, -1}, {0, 0, 0, 255},
                            {x / float(kGrid - 1), y / float(kGrid - 1)}});
      }
    }
    for (int y = 0; y + 1 < kGrid && static_cast<int>(indices.size()) < kTriangles * 3; ++y) {
      for (int x = 0; x + 1 < kGrid; ++x) {
        const std::uint32_t a = static_cast<std::uint32_t>(y * kGrid + x), b = a + 1, c = a + kGrid, d = c + 1;
        for (std::uint32_t i : {a, b, c, b, d, c}) indices.push_back(i);
      }
    }
    // Fill up to exactly kTriangles with the first cells again.
    for (std::size_t i = 0; indices.size() < kTriangles * 3; ++i) indices.push_back(indices[i]);
    indices.resize(kTriangles * 3);
  }
};
const Shape& shape() {
  static Shape s;
  return s;
}

// Where Atomic i sits: a 40 x 25 wall in front of the camera.
void place(int i, float out[3]) {
  out[0] = -2.0f + static_cast<float>(i % 40) * 0.1f;
  out[1] = -1.25f + static_cast<float>(i / 40) * 0.1f;
  out[2] = 3.0f;
}

struct Host : rwbench::OmbraWindow {
  RwTexture* texture = nullptr;
  std::vector<std::uint32_t> meshOrder;
  bool ok = false;
  Host() : OmbraWindow("object bench", kWidth, kHeight) {
    if (!camera) return;
    if (RW_BIND(lib, rw_world_create)(100.0f) != 0) return;
    RW_BIND(lib, rw_world_add_camera)(camera);
    RwImage* image = RW_BIND(lib, rw_image_create)(64, 64, 32);
    RW_BIND(lib, rw_image_allocate_pixels)(image);
    std::uint8_t* p = RW_BIND(lib, rw_image_get_pixels)(image);
    for (int i = 0; i < 64 * 64; ++i) std::memcpy(p + i * 4, (i / 8 + i / 512) % 2 ? "\xFF\xFF\xFF\xFF" : "\x80\x40\x20\xFF", 4);
    texture = RW_BIND(lib, rw_texture_create)(RW_BIND(lib, rw_raster_create_from_image)(image, 4));
    RW_BIND(lib, rw_image_destroy)(image);
    RW_BIND(lib, rw_texture_set_filter_mode)(texture, 2);
    build_clump();
    for (int type : {1, 2}) {
      RwLight* l = RW_BIND(lib, rw_light_create)(type, 0);
      RW_BIND(lib, rw_light_set_frame)(l, RW_BIND(lib, rw_frame_create)());
      RW_BIND(lib, rw_world_add_light)(l);
    }
    ok = RW_BIND(lib, rw_camera_begin_update)(camera) != nullptr;
  }
  // Each frame is an update of its own: an Atomic renders once per update.
  void next_frame() {
    RW_BIND(lib, rw_camera_end_update)(camera);
    RW_BIND(lib, rw_camera_begin_update)(camera);
  }
  void build_clump() {
    const Shape& s = shape();
    RwGeometry* g = RW_BIND(lib, rw_geometry_create)(static_cast<int>(s.vertices.size()), kTriangles,
                                                    0x2 | 0x4 | 0x10 | 0x20 | 0x40);
    RwMaterial* m = RW_BIND(lib, rw_material_create)();
    RW_BIND(lib, rw_material_set_texture)(m, texture);
    RwMorphTarget* t = RW_BIND(lib, rw_geometry_get_morph_target)(g, 0);
    RwV3d* pos = RW_BIND(lib, rw_morph_target_get_vertices)(t);
    RwV3d* nor = RW_BIND(lib, rw_morph_target_get_vertex_normals)(t);
    RwTexCoords* uv = RW_BIND(lib, rw_geometry_get_vertex_tex_coords)(g);
    for (std::size_t i = 0; i < s.vertices.size(); ++i) {
      const Vertex& v = s.vertices[i];
      pos[i] = {v.position[0], v.position[1], v.position[2]};
      nor[i] = {v.normal[0], v.normal[1], v.normal[2]};
      uv[i] = {v.uv[0], v.uv[1]};
    }
    RwTriangle* tri = RW_BIND(lib, rw_geometry_get_triangles)(g);
    for (int i = 0; i < kTriangles; ++i) {
      RW_BIND(lib, rw_geometry_triangle_set_vertex_indices)(g, tri, i, static_cast<int>(s.indices[i * 3]),
                                                             static_cast<int>(s.indices[i * 3 + 1]),
                                                             static_cast<int>(s.indices[i * 3 + 2]));
      RW_BIND(lib, rw_geometry_triangle_set_material)(g, tri, i, m);
    }
    RW_BIND(lib, rw_material_destroy)(m);
    RW_BIND(lib, rw_morph_target_calc_bounding_sphere)(t);
    RW_BIND(lib, rw_geometry_unlock)(g);
    RwClump* clump = RW_BIND(lib, rw_clump_create)();
    RW_BIND(lib, rw_clump_set_frame)(clump, RW_BIND(lib, rw_frame_create)());
    for (int i = 0; i < kAtomics; ++i) {
      RwAtomic* a = RW_BIND(lib, rw_atomic_create)();
      RwFrame* f = RW_BIND(lib, rw_frame_create)();
      float at[3];
      place(i, at);
      RwV3d v{at[0], at[1], at[2]};
      RW_BIND(lib, rw_frame_translate)(f, &v, 0);
      RW_BIND(lib, rw_frame_add_child)(RW_BIND(lib, rw_clump_get_frame)(clump), f);
      RW_BIND(lib, rw_atomic_set_frame)(a, f);
      RW_BIND(lib, rw_atomic_set_geometry)(a, g);
      RW_BIND(lib, rw_clump_add_atomic)(clump, a);
    }
    // The raw loop draws the triangles in the order of the library's mesh.
    const RwMeshHeader* h = g->mesh;
    const RwMesh* meshes = reinterpret_cast<const RwMesh*>(h + 1);
    for (int k = 0; k < h->meshCount; ++k) {
      const auto* idx = static_cast<const std::uint32_t*>(meshes[k].indices);
      meshOrder.insert(meshOrder.end(), idx, idx + meshes[k].indexCount);
    }
    RW_BIND(lib, rw_geometry_destroy)(g);
    RW_BIND(lib, rw_world_add_clump)(clump);
  }
};
Host& host() {
  static Host h;
  return h;
}

// Wall time: the driver rasterises on its own threads.
void BM_LitTexturedAtomics_Library(benchmark::State& state) {
  Host& h = host();
  if (!h.ok) return state.SkipWithError("no window or World");
  auto render = RW_BIND(h.lib, rw_world_render);
  for (auto _ : state) {
    h.next_frame();
    render();
    glFinish();
  }
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.SetItemsProcessed(state.iterations() * kAtomics * kTriangles);
}
BENCHMARK(BM_LitTexturedAtomics_Library)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

// The same arrays with what the submit node sets for them: one directional
// and one ambient light, the material's ambient and diffuse, the texture
// bound by the library, an interleaved array draw per Atomic under its matrix.
void BM_LitTexturedAtomics_RawGl(benchmark::State& state) {
  Host& h = host();
  if (!h.ok) return state.SkipWithError("no window or World");
  const Shape& s = shape();
  const auto raster = reinterpret_cast<std::intptr_t>(RW_BIND(h.lib, rw_texture_get_raster)(h.texture));
  RW_BIND(h.lib, rw_render_state_set)(9, 2);
  const GLfloat white[4] = {1, 1, 1, 1}, black[4] = {0, 0, 0, 1}, dir[4] = {0, 0, -1, 0};
  for (auto _ : state) {
    h.next_frame();
    RW_BIND(h.lib, rw_render_state_set)(1, raster);
    glLightfv(GL_LIGHT0, GL_AMBIENT, black);
    glLightfv(GL_LIGHT0, GL_DIFFUSE, white);
    glLightfv(GL_LIGHT0, GL_POSITION, dir);
    glEnable(GL_LIGHT0);
    for (int i = 0; i < kAtomics; ++i) {
      glEnable(GL_LIGHTING);
      glLightModelfv(GL_LIGHT_MODEL_AMBIENT, white);
      glMaterialfv(GL_FRONT, GL_AMBIENT, white);
      glMaterialfv(GL_FRONT, GL_DIFFUSE, white);
      glMaterialfv(GL_FRONT, GL_EMISSION, black);
      glEnableClientState(GL_NORMAL_ARRAY);
      glNormalPointer(GL_FLOAT, sizeof(Vertex), s.vertices[0].normal);
      glEnableClientState(GL_TEXTURE_COORD_ARRAY);
      glTexCoordPointer(2, GL_FLOAT, sizeof(Vertex), s.vertices[0].uv);
      glEnableClientState(GL_VERTEX_ARRAY);
      glVertexPointer(3, GL_FLOAT, sizeof(Vertex), s.vertices[0].position);
      float at[3];
      place(i, at);
      glMatrixMode(GL_MODELVIEW);
      glPushMatrix();
      glTranslatef(at[0], at[1], at[2]);
      glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(h.meshOrder.size()), GL_UNSIGNED_INT, h.meshOrder.data());
      glPopMatrix();
      glDisableClientState(GL_VERTEX_ARRAY);
      glDisableClientState(GL_NORMAL_ARRAY);
      glDisableClientState(GL_TEXTURE_COORD_ARRAY);
      glDisable(GL_LIGHTING);
    }
    glFinish();
  }
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.SetItemsProcessed(state.iterations() * kAtomics * kTriangles);
}
BENCHMARK(BM_LitTexturedAtomics_RawGl)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();

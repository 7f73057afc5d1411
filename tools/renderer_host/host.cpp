// Renderer host: opens a window, loads libombra.so or liblucet.so by path with
// dlopen, binds the exports by name and drives the engine the way the browser
// does: start, a main Camera of the window's size, clear, a raster or (with
// --scene) a lit, fogged world drawn, show, and optionally the pixels saved to a PNG file.
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/rw.h"
#include "geometry/geometry.h"
#include "platform/canvas.h"
#include "platform/glwindow.h"
#include "platform/module.h"

namespace {

// Message callback handed to rw_engine_init. It prints each code and text that the renderer
// reports, and it returns 1 every time.
int on_message(int code, const char* text) {
  std::printf("  [renderer %d] %s\n", code, text);
  return 1;
}

// Looks up an export by name and casts it to the function type F. A missing export ends the host
// with exit code 2, so callers never get a null pointer back.
template <class F>
F* bind(const platform::Module& lib, const char* name) {
  F* p = lib.bind<F>(name);
  if (!p) {
    std::fprintf(stderr, "rw-host: the library has no export %s\n", name);
    std::exit(2);
  }
  return p;
}
// decltype(::name) takes the type from the declaration in rw.h, and #name spells the same
// identifier as the export, so the type and the symbol cannot drift apart. It needs a
// platform::Module called lib in scope.
#define BIND(name) bind<decltype(::name)>(lib, #name)

// Defaults give a 320 x 240 window, one frame, the raster demo instead of the scene, and no PNG.
struct Options {
  const char* library = nullptr;
  const char* png = nullptr;
  int width = 320;
  int height = 240;
  int frames = 1;
  bool scene = false;
};

// Reads the arguments left to right. The first argument not starting with '-' is the library path,
// and a second such argument or an unknown option fails. A value option with nothing after it
// falls through to the final else and fails. The result is false whenever no library path was
// given.
bool parse(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool hasValue = i + 1 < argc;
    if (a == "--scene") {
      o->scene = true;
    } else if (a == "--png" && hasValue) {
      o->png = argv[++i];
    } else if ((a == "--width" || a == "--height" || a == "--frames") && hasValue) {
      // atoi gives 0 for text that is not a number, so "--width abc" is rejected just like
      // "--width 0". The 8192 cap also applies to --frames.
      const int v = std::atoi(argv[++i]);
      if (v <= 0 || v > 8192) return false;
      (a == "--width" ? o->width : a == "--height" ? o->height : o->frames) = v;
    } else if (!o->library && a[0] != '-') {
      o->library = argv[i];
    } else {
      return false;
    }
  }
  return o->library != nullptr;
}

// The engine's Image holds R, G, B, A; the PNG writer takes B, G, R, A.
bool save_png(const char* path, const std::uint8_t* rgba, int width, int height, int stride) {
  // The output rows are packed at width * 4 bytes whatever the source stride is. For example, 160
  // x 120 gives 76800 bytes.
  std::vector<std::uint8_t> bgra(static_cast<std::size_t>(width) * 4 * static_cast<std::size_t>(height));
  for (int y = 0; y < height; ++y) {
    // Source rows advance by stride, which may be larger than width * 4.
    const std::uint8_t* from = rgba + static_cast<std::ptrdiff_t>(y) * stride;
    std::uint8_t* to = bgra.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width) * 4;
    for (int x = 0; x < width; ++x, from += 4, to += 4) {
      // Bytes 0 and 2 of each pixel change places, while green and alpha stay where they are.
      to[0] = from[2], to[1] = from[1], to[2] = from[0], to[3] = from[3];
    }
  }
  return platform::write_png(path, bgra.data(), width, height, width * 4);
}

// A 64 x 64 picture of four opaque quadrants: red, green / blue, white.
void fill_picture(std::uint8_t* pixels, int stride) {
  // Writes 4 bytes per pixel and steps rows by stride, so the image must be at least 64 x 64 with
  // 4-byte pixels. For example, pixel (40, 10) is in the right half and the top half, so it gets
  // red 0, green 255 and blue 0.
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 64; ++x) {
      std::uint8_t* p = pixels + y * stride + x * 4;
      const bool right = x >= 32, bottom = y >= 32;
      p[0] = static_cast<std::uint8_t>(!bottom && !right ? 255 : bottom && right ? 255 : 0);
      p[1] = static_cast<std::uint8_t>(!bottom && right ? 255 : bottom && right ? 255 : 0);
      p[2] = static_cast<std::uint8_t>(bottom ? 255 : 0);
      p[3] = 255;
    }
  }
}

// The demo world (the host test recomputes its pixels): the camera at the
// origin looking along +z (x to the left, y up); a grey floor at y = -1; a
// textured cube turning at (1.5, 0, 5); a blue sphere of radius 0.8 at
// (-1.5, 0, 5); an ambient light (0.25), a directional light shining straight
// down (0.6) and a point light by the cube; linear fog from 6 to 30 in the
// background colour; an orange 2D bar over it all at (8, 8)-(88, 28).
struct Scene {
  // lib is what SB binds through. cubeFrame is kept so that scene_draw can turn the cube. lights
  // and lightFrames run in parallel, so index i in one belongs to index i in the other.
  const platform::Module* lib = nullptr;
  RwClump* clump = nullptr;
  RwFrame* cubeFrame = nullptr;
  std::vector<RwLight*> lights;
  std::vector<RwFrame*> lightFrames;
};

// Works like bind but through the Scene's library, so the scene helpers need only the Scene. It
// looks the export up again on every call.
template <class F>
F* scene_bind(const Scene& s, const char* name) {
  return bind<F>(*s.lib, name);
}
// Needs a Scene named s in scope.
#define SB(name) scene_bind<decltype(::name)>(s, #name)

constexpr int kAllFlags = 0x2 | 0x10 | 0x20 | 0x40;  // positions, normals, lit, modulated

// Creates a Geometry and gives every triangle one shared material with this colour, surface
// properties 1, 1 and 0, and the texture if one is given. The caller then fills in positions,
// normals and indices, and finishes the Geometry with add_atomic.
RwGeometry* geometry(Scene& s, int vertices, int triangles, int flags, RwRGBA colour, RwTexture* texture) {
  RwGeometry* g = SB(rw_geometry_create)(vertices, triangles, flags);
  RwMaterial* m = SB(rw_material_create)();
  SB(rw_material_set_color)(m, &colour);
  SB(rw_material_set_surface_properties)(m, 1.0f, 1.0f, 0.0f);
  if (texture) SB(rw_material_set_texture)(m, texture);
  RwTriangle* t = SB(rw_geometry_get_triangles)(g);
  for (int i = 0; i < triangles; ++i) SB(rw_geometry_triangle_set_material)(g, t, i, m);
  SB(rw_material_destroy)(m);  // the Geometry holds it
  return g;
}

// The bounding sphere is computed from the vertex positions, so this must run after the caller has
// written them. It unlocks the Geometry, attaches it to the frame and adds the Atomic to the
// clump. The caller must not touch g afterwards, because its own reference is dropped here.
void add_atomic(Scene& s, RwGeometry* g, RwFrame* f) {
  RwMorphTarget* t = SB(rw_geometry_get_morph_target)(g, 0);
  SB(rw_morph_target_calc_bounding_sphere)(t);
  SB(rw_geometry_unlock)(g);
  RwAtomic* a = SB(rw_atomic_create)();
  SB(rw_atomic_set_frame)(a, f);
  SB(rw_atomic_set_geometry)(a, g);
  SB(rw_geometry_destroy)(g);  // the Atomic holds it
  SB(rw_clump_add_atomic)(s.clump, a);
}

// Creates a frame moved to `at` and makes it a child of the clump's root frame. scene_build must
// therefore set that root frame before any geometry is built.
RwFrame* child_at(Scene& s, RwV3d at) {
  RwFrame* f = SB(rw_frame_create)();
  SB(rw_frame_translate)(f, &at, 0);
  SB(rw_frame_add_child)(SB(rw_clump_get_frame)(s.clump), f);
  return f;
}

// Builds a 12 by 10.5 rectangle at y = -1, spanning z = 1.5 to z = 12, with every normal pointing
// up. Its frame sits at the origin, so the vertex positions are also world positions.
void floor_geometry(Scene& s) {
  RwGeometry* g = geometry(s, 4, 2, kAllFlags, {180, 180, 180, 255}, nullptr);
  RwMorphTarget* t = SB(rw_geometry_get_morph_target)(g, 0);
  const RwV3d v[4] = {{6, -1, 1.5f}, {-6, -1, 1.5f}, {-6, -1, 12}, {6, -1, 12}};
  RwV3d* p = SB(rw_morph_target_get_vertices)(t);
  RwV3d* n = SB(rw_morph_target_get_vertex_normals)(t);
  for (int i = 0; i < 4; ++i) p[i] = v[i], n[i] = {0, 1, 0};
  RwTriangle* tri = SB(rw_geometry_get_triangles)(g);
  // Triangles (0, 1, 2) and (0, 2, 3) split the quad along the diagonal from vertex 0 to vertex 2.
  SB(rw_geometry_triangle_set_vertex_indices)(g, tri, 0, 0, 1, 2);
  SB(rw_geometry_triangle_set_vertex_indices)(g, tri, 1, 0, 2, 3);
  add_atomic(s, g, child_at(s, {0, 0, 0}));
}

// Four vertices per face so that each face has its own normal and texture corners.
void cube_geometry(Scene& s, RwTexture* texture) {
  // Uses 24 vertices and 12 triangles: 6 faces with 4 corners and 2 triangles each. The flag 0x4
  // is added only here, the one geometry that fills in texture coordinates.
  RwGeometry* g = geometry(s, 24, 12, kAllFlags | 0x4, {255, 255, 255, 255}, texture);
  RwMorphTarget* t = SB(rw_geometry_get_morph_target)(g, 0);
  RwV3d* p = SB(rw_morph_target_get_vertices)(t);
  RwV3d* n = SB(rw_morph_target_get_vertex_normals)(t);
  RwTexCoords* uv = SB(rw_geometry_get_vertex_tex_coords)(g);
  RwTriangle* tri = SB(rw_geometry_get_triangles)(g);
  const RwV3d axes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  int v = 0;
  for (int face = 0; face < 6; ++face) {
    // Faces 0 and 1 lie on the x axis, faces 2 and 3 on y, and faces 4 and 5 on z. The even face
    // of each pair faces the positive direction and the odd face the negative one.
    const int a = face / 2;
    const float sign = face % 2 ? -1.0f : 1.0f;
    const RwV3d nn{axes[a].x * sign, axes[a].y * sign, axes[a].z * sign};
    // u and w are the other two axes taken in cyclic order, and together they span the face.
    const RwV3d u = axes[(a + 1) % 3], w = axes[(a + 2) % 3];
    const float cu[4] = {-1, 1, 1, -1}, cw[4] = {-1, -1, 1, 1};
    for (int k = 0; k < 4; ++k) {
      // On negative faces the w offset is negated, which keeps the corner order turning the same
      // way around the outward normal. On +x, corners 0, 1 and 2 are (0.5, -0.5, -0.5), (0.5, 0.5,
      // -0.5) and (0.5, 0.5, 0.5), and the cross product of their edges points along +x. On -x the
      // same steps give a cross product along -x.
      const float su = cu[k] * 0.5f, sw = cw[k] * 0.5f * sign;
      p[v + k] = {nn.x * 0.5f + u.x * su + w.x * sw, nn.y * 0.5f + u.y * su + w.y * sw,
                  nn.z * 0.5f + u.z * su + w.z * sw};
      n[v + k] = nn;
      // Corner 0 gets texture coordinates (0, 0) and corner 2 gets (1, 1), so every face shows the
      // whole picture.
      uv[v + k] = {cu[k] > 0 ? 1.0f : 0.0f, cw[k] > 0 ? 1.0f : 0.0f};
    }
    SB(rw_geometry_triangle_set_vertex_indices)(g, tri, face * 2, v, v + 1, v + 2);
    SB(rw_geometry_triangle_set_vertex_indices)(g, tri, face * 2 + 1, v, v + 2, v + 3);
    v += 4;
  }
  // The frame is kept because scene_draw turns and places the cube again on every frame.
  s.cubeFrame = child_at(s, {1.5f, 0, 5});
  add_atomic(s, g, s.cubeFrame);
}

void sphere_geometry(Scene& s) {
  // This gives 25 * 49 = 1225 vertices and 24 * 48 * 2 = 2304 triangles. The extra ring and
  // segment repeat the poles and the seam, so the grid indices never have to wrap around.
  constexpr int kRings = 24, kSegments = 48;
  constexpr float kRadius = 0.8f, kPi = 3.14159265f;
  const int vertices = (kRings + 1) * (kSegments + 1);
  RwGeometry* g = geometry(s, vertices, kRings * kSegments * 2, kAllFlags, {60, 120, 220, 255}, nullptr);
  RwMorphTarget* t = SB(rw_geometry_get_morph_target)(g, 0);
  RwV3d* p = SB(rw_morph_target_get_vertices)(t);
  RwV3d* n = SB(rw_morph_target_get_vertex_normals)(t);
  for (int r = 0; r <= kRings; ++r) {
    const float theta = kPi * static_cast<float>(r) / kRings;
    for (int k = 0; k <= kSegments; ++k) {
      const float phi = 2.0f * kPi * static_cast<float>(k) / kSegments;
      // theta is measured from the +y pole and phi goes around the y axis. The unit vector serves
      // as the normal, and scaled by the radius it becomes the position relative to the sphere's
      // frame at (-1.5, 0, 5).
      const RwV3d d{std::sin(theta) * std::cos(phi), std::cos(theta), std::sin(theta) * std::sin(phi)};
      const int i = r * (kSegments + 1) + k;
      n[i] = d;
      p[i] = {d.x * kRadius, d.y * kRadius, d.z * kRadius};
    }
  }
  RwTriangle* tri = SB(rw_geometry_get_triangles)(g);
  int i = 0;
  for (int r = 0; r < kRings; ++r) {
    for (int k = 0; k < kSegments; ++k) {
      // b is the same segment one ring further on, and each grid cell becomes two triangles. For r
      // = 0 and k = 0, a = 0 and b = 49, giving triangles (0, 1, 49) and (1, 50, 49).
      const int a = r * (kSegments + 1) + k, b = a + kSegments + 1;
      SB(rw_geometry_triangle_set_vertex_indices)(g, tri, i++, a, a + 1, b);
      SB(rw_geometry_triangle_set_vertex_indices)(g, tri, i++, a + 1, b + 1, b);
    }
  }
  add_atomic(s, g, child_at(s, {-1.5f, 0, 5}));
}

// Gives the light a colour with alpha 1 and a frame turned about x by pitch and then moved to at.
// Only types 128 and above get a radius of 2. The light and its frame are both kept so that
// scene_destroy can release them.
void add_light(Scene& s, int type, int alternative, std::array<float, 3> rgb, RwV3d at, float pitch) {
  RwLight* l = SB(rw_light_create)(type, alternative);
  const float colour[4] = {rgb[0], rgb[1], rgb[2], 1.0f};
  SB(rw_light_set_color)(l, colour);
  RwFrame* f = SB(rw_frame_create)();
  RwV3d x{1, 0, 0};
  SB(rw_frame_rotate)(f, &x, pitch, 0);
  SB(rw_frame_translate)(f, &at, 2);
  SB(rw_light_set_frame)(l, f);
  if (type >= 128) SB(rw_light_set_radius)(l, 2.0f);
  SB(rw_world_add_light)(l);
  s.lights.push_back(l);
  s.lightFrames.push_back(f);
}

bool scene_build(Scene& s, RwTexture* texture) {
  // A nonzero result means there is no World. Nothing is built in that case, so scene_destroy
  // later finds no lights and a null clump.
  if (SB(rw_world_create)(100.0f) != 0) return false;
  s.clump = SB(rw_clump_create)();
  // The clump needs its root frame before child_at parents the atomics' frames to it.
  SB(rw_clump_set_frame)(s.clump, SB(rw_frame_create)());
  floor_geometry(s);
  cube_geometry(s, texture);
  sphere_geometry(s);
  SB(rw_world_add_clump)(s.clump);
  // In order, these three calls make the ambient 0.25 light, the 0.6 light shining down, and the
  // orange light at (2.5, 1, 4) beside the cube.
  add_light(s, 2, 0, {0.25f, 0.25f, 0.25f}, {0, 0, 0}, 0);
  add_light(s, 1, 0, {0.6f, 0.6f, 0.6f}, {0, 0, 0}, 90.0f);  // at (0, 0, 1) turned to (0, -1, 0)
  add_light(s, 128, 1, {1.0f, 0.6f, 0.2f}, {2.5f, 1.0f, 4.0f}, 0);
  return true;
}

void scene_draw(Scene& s, int frame) {
  RwV3d up{0, 1, 0};
  // The angle grows with the frame index: frame 0 gives 30 and frame 2 gives 44. After the turn,
  // the cube is moved back to the place it was given in cube_geometry.
  SB(rw_frame_rotate)(s.cubeFrame, &up, 30.0f + 7.0f * static_cast<float>(frame), 0);
  RwV3d at{1.5f, 0, 5};
  SB(rw_frame_translate)(s.cubeFrame, &at, 2);
  SB(rw_world_render)();
  // The overlay: two triangles at the nearest screen z, opaque orange.
  const float z = SB(rw_im2d_get_near_screen_z)();
  // Every vertex shares all fields except x and y, so the bar comes out as one flat colour. The
  // test reads it back as (255, 200, 0).
  const auto v = [z](float x, float y) { return RwImHostVertex{x, y, z, 0, 200, 255, 255, 0, 0}; };
  // Triangles (8,8)-(88,8)-(88,28) and (8,8)-(88,28)-(8,28) together cover the 80 x 20 rectangle.
  const RwImHostVertex bar[6] = {v(8, 8), v(88, 8), v(88, 28), v(8, 8), v(88, 28), v(8, 28)};
  SB(rw_render_state_set)(1, 0);   // no texture raster
  SB(rw_render_state_set)(20, 1);  // no culling: screen space winds the other way
  SB(rw_im2d_render_triangle_list)(bar, 6);
}

// Each light is taken out of the World before it is destroyed, and its frame is destroyed after
// it. The clump is destroyed only if scene_build got far enough to create it.
void scene_destroy(Scene& s) {
  for (std::size_t i = 0; i < s.lights.size(); ++i) {
    SB(rw_world_remove_light)(s.lights[i]);
    SB(rw_light_destroy)(s.lights[i]);
    SB(rw_frame_destroy)(s.lightFrames[i]);
  }
  if (s.clump) SB(rw_clump_destroy)(s.clump);
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  if (!parse(argc, argv, &opt)) {
    std::fprintf(stderr,
                 "usage: rw-host <path to libombra.so or liblucet.so> [--scene] [--png file] [--width n] [--height n] "
                 "[--frames n]\n");
    return 2;
  }
  // A missing window does not stop the run; the null pointer is still passed to rw_engine_open and
  // the later calls.
  void* window = platform::create_gl_window("rw-host", opt.width, opt.height, true);
  if (!window) std::printf("no window (%s): the renderer gets none\n", platform::window_error());

  platform::Module lib;
  if (!lib.open(opt.library)) {
    std::fprintf(stderr, "rw-host: %s\n", lib.error().c_str());
    return 1;
  }
  std::printf("loaded %s\n", opt.library);

  auto init = BIND(rw_init);
  auto engineInit = BIND(rw_engine_init);
  auto engineOpen = BIND(rw_engine_open);
  auto engineStart = BIND(rw_engine_start);
  auto term = BIND(rw_term);
  auto error = BIND(rw_error);
  auto target = BIND(rw_target);
  auto caps = BIND(rw_engine_get_texture_caps);
  auto maxTexture = BIND(rw_engine_get_max_texture_size);
  auto texMemory = BIND(rw_engine_get_texture_memory_size);
  auto arenaStats = BIND(rw_engine_get_arena_stats);
  // This export is read as a data value rather than bound as a function. It may be absent, in
  // which case -1 is printed.
  const auto* optimus = static_cast<const std::int32_t*>(lib.symbol("NvOptimusEnablement"));

  std::printf("rw_target = %d, NvOptimusEnablement = %d\n", target(), optimus ? *optimus : -1);
  std::printf("rw_init(0, 70) = %d\n", init(0, 70));
  std::printf("rw_engine_init = %d\n", engineInit(nullptr, on_message, 1));
  std::printf("rw_engine_open = %d\n", engineOpen(window));
  int out = -1;
  // A zero here means the error is printed, nothing is created or drawn, and the host exits with
  // 1.
  const int started = engineStart(0, &out);
  std::printf("rw_engine_start = %d (out = %d)\n", started, out);
  if (!started) std::printf("rw_error = 0x%08X\n", static_cast<unsigned>(error()));
  int size = 0, used = 0;
  arenaStats(&size, &used);
  std::printf("texture caps = %d, max texture size = %d, texture memory = %d\n", caps(), maxTexture(), texMemory());
  std::printf("resource arena = %d bytes, %d used\n", size, used);

  bool drew = false, saved = false;
  if (started) {
    RwCamera* camera = BIND(rw_camera_create)(1);
    RwFrame* frame = BIND(rw_frame_create)();
    RwRaster* raster = BIND(rw_raster_create)(opt.width, opt.height, 0, 2);
    RwRaster* zRaster = BIND(rw_raster_create)(opt.width, opt.height, 0, 1);
    RwImage* picture = BIND(rw_image_create)(64, 64, 32);
    BIND(rw_image_allocate_pixels)(picture);
    fill_picture(BIND(rw_image_get_pixels)(picture), BIND(rw_image_get_stride)(picture));
    RwRaster* texture = BIND(rw_raster_create_from_image)(picture, 4);
    // Drawing goes ahead only when the camera, both rasters and the texture raster all exist.
    if (camera && raster && zRaster && texture) {
      BIND(rw_camera_set_frame)(camera, frame);
      BIND(rw_camera_set_raster)(camera, raster);
      BIND(rw_camera_set_z_raster)(camera, zRaster);
      // The clear colour is also passed to rw_fog_enable as the fog colour. The tests expect it in
      // pixels that nothing covers.
      std::uint8_t background[4] = {40, 60, 90, 255};
      Scene scene;
      scene.lib = &lib;
      RwTexture* cubeTexture = nullptr;
      if (opt.scene) {
        cubeTexture = BIND(rw_texture_create)(texture);
        texture = nullptr;  // the texture owns the raster now
        BIND(rw_texture_set_filter_mode)(cubeTexture, 2);
        // A far clip of 30 and a fog distance of 6 give the linear fog from 6 to 30 that the test
        // computes.
        BIND(rw_camera_set_far_clip_plane)(camera, 30.0f);
        BIND(rw_camera_set_fog_distance)(camera, 6.0f);
        if (!scene_build(scene, cubeTexture)) std::printf("no World: the scene is not drawn\n");
        BIND(rw_world_add_camera)(camera);
      }
      // Each frame is cleared, drawn between begin and end update, optionally captured, and then
      // shown. When pump_window_events returns false, the loop stops early.
      for (int i = 0; i < opt.frames; ++i) {
        BIND(rw_camera_clear)(camera, background, 3);
        if (BIND(rw_camera_begin_update)(camera)) {
          if (opt.scene) {
            BIND(rw_fog_enable)(background);
            scene_draw(scene, i);
            BIND(rw_fog_disable)();
            drew = true;
          } else {
            BIND(rw_raster_push_context)(raster);
            // The 64 x 64 texture is drawn at (32, 24). drew keeps the result of the last frame
            // that updated.
            drew = BIND(rw_raster_render)(texture, 32, 24) != nullptr;
            BIND(rw_raster_pop_context)();
          }
          BIND(rw_camera_end_update)(camera);
        }
        // Only the last frame is captured, so with --frames 3 it is frame index 2.
        if (opt.png && i == opt.frames - 1) {
          // The frame as drawn, read back from the window before it is shown.
          RwImage* shot = BIND(rw_image_create)(opt.width, opt.height, 32);
          BIND(rw_image_allocate_pixels)(shot);
          // If the read-back fails, saved stays false, and the host exits with 1 even though the
          // frame was drawn.
          if (BIND(rw_image_set_from_raster)(shot, raster)) {
            saved = save_png(opt.png, BIND(rw_image_get_pixels)(shot), opt.width, opt.height,
                              BIND(rw_image_get_stride)(shot));
          }
          BIND(rw_image_destroy)(shot);
          std::printf("%s %s\n", saved ? "saved" : "could not save", opt.png);
        }
        BIND(rw_camera_show_raster)(camera, window, 0);
        if (!platform::pump_window_events()) break;
      }
      std::printf("drew %s: %s\n", opt.scene ? "the scene" : "a raster", drew ? "yes" : "no");
      if (opt.scene) {
        BIND(rw_world_remove_camera)(camera);
        scene_destroy(scene);
        // The cube's texture is destroyed only after the scene that uses it has been destroyed.
        BIND(rw_texture_destroy)(cubeTexture);
      }
    } else {
      std::printf("this device makes no rasters: nothing drawn\n");
    }
    // In scene mode texture is null because the Texture took the raster, so this destroys the
    // raster only in raster mode.
    if (texture) BIND(rw_raster_destroy)(texture);
    BIND(rw_image_destroy)(picture);
    if (camera) BIND(rw_camera_destroy)(camera);
    if (raster) BIND(rw_raster_destroy)(raster);
    if (zRaster) BIND(rw_raster_destroy)(zRaster);
    if (frame) BIND(rw_frame_destroy)(frame);
  }
  // rw_term comes after every engine object is released and before lib.close, because the function
  // lives in the library.
  term();
  std::printf("rw_term done\n");
  lib.close();
  platform::destroy_gl_window(window);
  // Exit code 2 means bad arguments or a missing export. Exit code 1 means the library did not
  // open, the engine did not start, or a requested PNG was not saved.
  if (!started) return 1;
  return opt.png && !saved ? 1 : 0;
}

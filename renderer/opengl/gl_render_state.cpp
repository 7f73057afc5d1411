// Render states of the OpenGL device: the cache that filters repeated
// settings, the mapping of every state to OpenGL, texture binding with the
// texture-alpha rule and filter fallback without mip levels.
#include <GL/gl.h>

#include <cstring>

#include "opengl/gl_device.h"

namespace rw::gl {
namespace {


constexpr GLenum kNone = 0xFFFFFFFFu;  // a refused table entry
// Index: the engine's blend value (0 unused).
constexpr GLenum kSrcFactor[12] = {kNone,        GL_ZERO,       GL_ONE,
                                   kNone,        kNone,         GL_SRC_ALPHA,
                                   GL_ONE_MINUS_SRC_ALPHA, GL_DST_ALPHA, GL_ONE_MINUS_DST_ALPHA,
                                   GL_DST_COLOR, GL_ONE_MINUS_DST_COLOR, GL_SRC_ALPHA_SATURATE};
constexpr GLenum kDestFactor[12] = {kNone,        GL_ZERO,          GL_ONE,
                                    GL_SRC_COLOR, GL_ONE_MINUS_SRC_COLOR, GL_SRC_ALPHA,
                                    GL_ONE_MINUS_SRC_ALPHA, GL_DST_ALPHA, GL_ONE_MINUS_DST_ALPHA,
                                    kNone,        kNone,            kNone};
constexpr GLenum kStencilOp[7] = {kNone, GL_KEEP, GL_ZERO, GL_REPLACE, GL_INCR, GL_DECR, GL_INVERT};
constexpr GLenum kStencilFunc[9] = {kNone,    GL_NEVER,    GL_ALWAYS, GL_LESS,   GL_LEQUAL,
                                    GL_EQUAL, GL_NOTEQUAL, GL_GEQUAL, GL_GREATER};

// One row per engine filter value 1 to 6. min goes to GL_TEXTURE_MIN_FILTER, mag to
// GL_TEXTURE_MAG_FILTER, and fallback is the engine filter used instead when the raster has no mip
// levels: nearest kinds fall back to 1, linear kinds to 2.
struct FilterEntry {
  GLenum min;
  GLenum mag;
  std::int32_t fallback;
};
constexpr FilterEntry kFilters[7] = {
    {kNone, kNone, 0},
    {GL_NEAREST, GL_NEAREST, 1},
    {GL_LINEAR, GL_LINEAR, 2},
    {GL_NEAREST_MIPMAP_NEAREST, GL_NEAREST, 1},
    {GL_LINEAR_MIPMAP_NEAREST, GL_LINEAR, 2},
    {GL_NEAREST_MIPMAP_LINEAR, GL_NEAREST, 1},
    {GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR, 2},
};

// Returns kNone for zero, negative and too-large values, as well as for refused entries, so
// callers need only one check. For example, a source blend of 3 gives kNone and a source blend of
// 12 is out of range.
template <class T, std::size_t N>
GLenum lookup(const T (&table)[N], std::int32_t value) {
  return value > 0 && static_cast<std::size_t>(value) < N ? table[value] : kNone;
}

// Setters receive plain integers packed into the pointer argument. The pointer-sized value is
// narrowed to 32 bits.
std::int32_t as_int(void* value) { return static_cast<std::int32_t>(reinterpret_cast<std::intptr_t>(value)); }
// Any non-null value counts as on, so 2 enables a boolean state just as 1 does.
std::int32_t as_bool(void* value) { return value ? 1 : 0; }

// Recomputes the immediate-mode 2D flags from the cache. Alpha colour follows vertex alpha, and 3D
// vertices are used whenever depth testing or depth writing is on. It must run after every change
// to these three states.
void select_entry_points() {
  RenderStateCache& s = g_gl.states;
  g_gl.im2DColourWithAlpha = s.vertexAlpha != 0;
  g_gl.im2DVertex3D = s.zTest || s.zWrite;
}

// Only 1 (repeat) and 3 (clamp) are accepted. The wrap mode is recorded per top raster, so a
// texture is only told of a change. The cache is updated even with no texture bound, so
// set_texture_raster can apply it on the next bind.
int set_address(std::int32_t value, bool u) {
  if (value != 1 && value != 3) return 0;
  if (Raster* r = g_gl.states.textureRaster) {
    RasterExtension* e = ext(r->parent);  // sub-rasters share their top raster's texture
    std::int32_t& recorded = u ? e->addressU : e->addressV;
    if (recorded != value) {
      glTexParameteri(GL_TEXTURE_2D, u ? GL_TEXTURE_WRAP_S : GL_TEXTURE_WRAP_T, value == 1 ? GL_REPEAT : GL_CLAMP);
      recorded = value;
    }
  }
  (u ? g_gl.states.addressU : g_gl.states.addressV) = value;
  return 1;
}

// Only filters 1 to 6 are accepted. For a raster without mip levels, filter 4 becomes its fallback
// 2: GL_LINEAR is sent as the min filter, and then as the mag filter if the previous mag differs.
// The cache keeps the substituted value, so the getter reports 2.
int set_filter(std::int32_t value) {
  if (value < 1 || value > 6) return 0;
  if (Raster* r = g_gl.states.textureRaster) {
    RasterExtension* e = ext(r->parent);
    if (value != e->filter) {
      // The compare above uses the requested value, so a request that falls back is compared
      // before substitution.
      if (!(raster_format(r) & kRasterFormatMipmap)) value = kFilters[value].fallback;
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, static_cast<GLint>(kFilters[value].min));
      // A recorded filter outside 1 to 6 is read as row 0, whose mag never matches, so the mag
      // filter is sent.
      const std::int32_t previous = e->filter >= 1 && e->filter <= 6 ? e->filter : 0;
      if (kFilters[value].mag != kFilters[previous].mag) {
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, static_cast<GLint>(kFilters[value].mag));
      }
      e->filter = value;
    }
  }
  g_gl.states.filter = value;
  return 1;
}

// Blending follows the bound texture's alpha unless vertex alpha already asks for it.
void texture_alpha(bool on) {
  RenderStateCache& s = g_gl.states;
  // While vertex alpha is on, blending is already enabled for it and must stay on, so only the
  // alpha test follows the texture.
  if (!s.vertexAlpha) {
    if (on) {
      glEnable(GL_BLEND);
    } else {
      glDisable(GL_BLEND);
    }
  }
  if (on) {
    glEnable(GL_ALPHA_TEST);
  } else {
    glDisable(GL_ALPHA_TEST);
  }
  s.textureAlphaActive = on;
}

// A null raster with nothing bound does nothing. Otherwise unbinding disables texturing and undoes
// any texture alpha. Blending is turned off only when vertex alpha does not need it.
int set_texture_raster(Raster* r) {
  RenderStateCache& s = g_gl.states;
  if (!r) {
    if (!s.textureRaster) return 1;
    glDisable(GL_TEXTURE_2D);
    if (s.textureAlphaActive) {
      glDisable(GL_ALPHA_TEST);
      s.textureAlphaActive = false;
      if (!s.vertexAlpha) glDisable(GL_BLEND);
    }
    s.textureRaster = nullptr;
    // Im2D is reselected because it depends on whether a texture is bound.
    im2d_select();
    return 1;
  }
  const bool wasNone = s.textureRaster == nullptr;
  if (r != s.textureRaster) {
    // An 888 raster turns texture alpha off and an 8888 raster turns it on. Any other pixel format
    // leaves the current texture-alpha state as it was.
    const std::int32_t pixel = raster_format(r) & kRasterFormatPixelMask;
    if (pixel == kRasterFormat888) texture_alpha(false);
    if (pixel == kRasterFormat8888) texture_alpha(true);
    s.textureRaster = r;
    // A texture name of zero is not bound, so the previously bound texture stays current.
    if (const std::uint32_t name = ext(r->parent)->texture) glBindTexture(GL_TEXTURE_2D, name);
  }
  // Texturing is enabled, and im2D reselected, only on the change from no texture.
  if (wasNone) {
    im2d_select();
    glEnable(GL_TEXTURE_2D);
  }
  // Wrap and filter are texture parameters recorded per texture, so the cached values are applied
  // to the newly bound texture. Values it already has cost no OpenGL call.
  set_address(s.addressU, true);
  set_address(s.addressV, false);
  set_filter(s.filter);
  return 1;
}

// Both factors are checked before anything is changed, so a refused value leaves the GL blend
// function and the cache as they were. The cache compares engine values, not GL enums.
int set_blend(std::int32_t src, std::int32_t dest) {
  const GLenum sf = lookup(kSrcFactor, src);
  const GLenum df = lookup(kDestFactor, dest);
  if (sf == kNone || df == kNone) return 0;
  RenderStateCache& s = g_gl.states;
  if (src != s.srcBlend || dest != s.destBlend) {
    glBlendFunc(sf, df);
    s.srcBlend = src;
    s.destBlend = dest;
  }
  return 1;
}

// Each single-op setter passes the other two cached ops, because one glStencilOp call carries all
// three.
int set_stencil_op(std::int32_t fail, std::int32_t zFail, std::int32_t pass) {
  const GLenum f = lookup(kStencilOp, fail), z = lookup(kStencilOp, zFail), p = lookup(kStencilOp, pass);
  if (f == kNone || z == kNone || p == kNone) return 0;
  RenderStateCache& s = g_gl.states;
  if (fail != s.stencilFail || zFail != s.stencilZFail || pass != s.stencilPass) {
    glStencilOp(f, z, p);
    s.stencilFail = fail;
    s.stencilZFail = zFail;
    s.stencilPass = pass;
  }
  return 1;
}

// Function, reference and mask travel together in a single glStencilFunc call, so each change
// resends the other two from the cache.
int set_stencil_func(std::int32_t function, std::int32_t reference, std::int32_t mask) {
  const GLenum f = lookup(kStencilFunc, function);
  if (f == kNone) return 0;
  RenderStateCache& s = g_gl.states;
  if (function != s.stencilFunction || reference != s.stencilReference || mask != s.stencilMask) {
    glStencilFunc(f, reference, static_cast<GLuint>(mask));
    s.stencilFunction = function;
    s.stencilReference = reference;
    s.stencilMask = mask;
  }
  return 1;
}

}  // namespace

void render_states_reset() {
  // Every start brings a new context: the cache describes that context and
  // nothing kept from an earlier one (fog included), and what the cache holds
  // where OpenGL's own defaults differ is sent.
  RenderStateCache& s = g_gl.states;
  // Value-initialising first zeroes every field not set below, including fog colour, type and
  // density, and clears textureRaster and textureAlphaActive.
  s = RenderStateCache{};
  // Engine values: addressing 1 is repeat, filter 2 is linear, shade 2 is smooth, source blend 5
  // and destination blend 6 are source alpha and one minus source alpha, and cull 2 is back faces.
  s.addressU = s.addressV = 1;
  s.filter = 2;
  s.zTest = s.zWrite = 1;
  s.shadeMode = 2;
  s.srcBlend = 5;
  s.destBlend = 6;
  s.cullMode = 2;
  // The test passes until the host chooses a function, as OpenGL's own default does.
  s.stencilFunction = 2;
  s.stencilMask = 1;
  // Stencil op value 1 is GL_KEEP for all three cases, matching the glStencilOp call below.
  s.stencilFail = s.stencilZFail = s.stencilPass = 1;
  glDisable(GL_FOG);
  static constexpr GLfloat kNoColour[4] = {0, 0, 0, 0};
  glFogfv(GL_FOG_COLOR, kNoColour);
  glFogf(GL_FOG_DENSITY, s.fogDensity);
  glDisable(GL_STENCIL_TEST);
  // kStencilFunc[2] is GL_ALWAYS, sent with the zero reference and mask 1.
  glStencilFunc(kStencilFunc[s.stencilFunction], s.stencilReference, static_cast<GLuint>(s.stencilMask));
  glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
  select_entry_points();
  im2d_select();
}

// Returns 1 when the state was accepted and 0 when it was refused. Integer states arrive packed in
// the pointer, while the texture raster and the fog density arrive as real pointers.
int render_state_set(std::int32_t state, void* value) {
  if (!g_gl.context) return 0;  // nothing to send a state to, and nothing the cache could describe
  RenderStateCache& s = g_gl.states;
  const std::int32_t v = as_int(value);
  switch (state) {
    case kRsTextureRaster:
      return set_texture_raster(static_cast<Raster*>(value));
    case kRsTextureAddress:
      // U is set before V. Both receive the same value, so a value refused for U stops the &&
      // before V, and neither axis changes.
      return set_address(v, true) && set_address(v, false) ? 1 : 0;
    case kRsTextureAddressU:
      return set_address(v, true);
    case kRsTextureAddressV:
      return set_address(v, false);
    case kRsTexturePerspective:
      // Nothing is sent for perspective; a zero value is refused.
      return v ? 1 : 0;
    case kRsZTestEnable:
      if (as_bool(value) != s.zTest) {
        s.zTest = as_bool(value);
        // Turning the test off uses GL_ALWAYS and keeps GL_DEPTH_TEST enabled, because OpenGL
        // stops writing depth while the depth test is disabled. This way z-write keeps working
        // with the test off.
        glDepthFunc(s.zTest ? GL_LEQUAL : GL_ALWAYS);
        select_entry_points();
      }
      return 1;
    case kRsShadeMode:
      if (v != 1 && v != 2) return 0;
      if (v != s.shadeMode) {
        s.shadeMode = v;
        glShadeModel(v == 1 ? GL_FLAT : GL_SMOOTH);
        im2d_select();
      }
      return 1;
    case kRsZWriteEnable:
      if (as_bool(value) != s.zWrite) {
        s.zWrite = as_bool(value);
        glDepthMask(s.zWrite ? GL_TRUE : GL_FALSE);
        select_entry_points();
      }
      return 1;
    case kRsTextureFilter:
      return set_filter(v);
    case kRsSrcBlend:
      return set_blend(v, s.destBlend);
    case kRsDestBlend:
      return set_blend(s.srcBlend, v);
    case kRsVertexAlphaEnable:
      if (as_bool(value) != s.vertexAlpha) {
        s.vertexAlpha = as_bool(value);
        if (s.vertexAlpha) {
          if (!s.textureAlphaActive) glEnable(GL_BLEND);
        } else {
          // With vertex alpha off, the current colour becomes opaque black, with alpha 1. Blending
          // stays on if texture alpha holds it.
          glColor4f(0, 0, 0, 1);
          if (!s.textureAlphaActive) glDisable(GL_BLEND);
        }
        select_entry_points();
      }
      return 1;
    case kRsFogEnable:
      if (as_bool(value) != s.fogEnable) {
        s.fogEnable = as_bool(value);
        if (s.fogEnable) {
          glEnable(GL_FOG);
        } else {
          glDisable(GL_FOG);
        }
      }
      return 1;
    case kRsFogColour: {
      // The colour is packed as 0xAARRGGBB. For example, 0x80FF4000 gives red 1.0, green 64/255,
      // blue 0 and alpha 128/255.
      const auto c = static_cast<std::uint32_t>(v);
      if (c != s.fogColour) {
        s.fogColour = c;
        const GLfloat rgba[4] = {((c >> 16) & 0xFF) / 255.0f, ((c >> 8) & 0xFF) / 255.0f, (c & 0xFF) / 255.0f,
                                 (c >> 24) / 255.0f};
        glFogfv(GL_FOG_COLOR, rgba);
      }
      return 1;
    }
    case kRsFogType: {
      // A repeated value sends nothing but is still judged. The new value is stored before the
      // range check, so a refused type such as 9 is cached and reported by the getter while OpenGL
      // keeps the old mode.
      if (v == s.fogType) return v >= 1 && v <= 3 ? 1 : 0;
      s.fogType = v;
      static constexpr GLint kModes[4] = {0, GL_LINEAR, GL_EXP, GL_EXP2};
      if (v < 1 || v > 3) return 0;
      glFogi(GL_FOG_MODE, kModes[v]);
      return 1;
    }
    case kRsFogDensity: {
      // The density arrives as a pointer to a float, and its bytes are copied out. A null pointer
      // is refused.
      if (!value) return 0;
      float density = 0;
      std::memcpy(&density, value, sizeof density);
      if (density != s.fogDensity) {
        s.fogDensity = density;
        glFogf(GL_FOG_DENSITY, density);
      }
      return 1;
    }
    case kRsCullMode:
      // Value 1 disables culling, 2 culls back faces and 3 culls front faces. Values outside this
      // range are refused before the cache is touched.
      if (v < 1 || v > 3) return 0;
      if (v != s.cullMode) {
        s.cullMode = v;
        if (v == 1) {
          glDisable(GL_CULL_FACE);
        } else {
          glEnable(GL_CULL_FACE);
          glCullFace(v == 2 ? GL_BACK : GL_FRONT);
        }
      }
      return 1;
    // This state is not filtered by the cache. Enabling it is refused, and the cache left at 0,
    // when the framebuffer has no stencil bits.
    case kRsStencilEnable:
      if (!value) {
        glDisable(GL_STENCIL_TEST);
        s.stencilEnable = 0;
        return 1;
      }
      if (stencil_bits() == 0) {
        s.stencilEnable = 0;
        return 0;
      }
      glEnable(GL_STENCIL_TEST);
      s.stencilEnable = 1;
      return 1;
    case kRsStencilFail:
      return set_stencil_op(v, s.stencilZFail, s.stencilPass);
    case kRsStencilZFail:
      return set_stencil_op(s.stencilFail, v, s.stencilPass);
    case kRsStencilPass:
      return set_stencil_op(s.stencilFail, s.stencilZFail, v);
    case kRsStencilFunction:
      return set_stencil_func(v, s.stencilReference, s.stencilMask);
    case kRsStencilReference:
      return set_stencil_func(s.stencilFunction, v, s.stencilMask);
    case kRsStencilMask:
      return set_stencil_func(s.stencilFunction, s.stencilReference, v);
    default:
      return 0;
  }
}

// Writes one int32 to out for integer states, and the pointer itself for the texture raster.
// States it keeps no value for, including the stencil states and fog density, return 0 and leave
// out untouched.
int render_state_get(std::int32_t state, void* out) {
  const RenderStateCache& s = g_gl.states;
  std::int32_t value = 0;
  switch (state) {
    case kRsTextureRaster:
      std::memcpy(out, &s.textureRaster, sizeof s.textureRaster);
      return 1;
    // The combined addressing state reports 0 when U and V differ.
    case kRsTextureAddress: value = s.addressU == s.addressV ? s.addressU : 0; break;
    case kRsTextureAddressU: value = s.addressU; break;
    case kRsTextureAddressV: value = s.addressV; break;
    case kRsTexturePerspective: value = 1; break;
    case kRsZTestEnable: value = s.zTest; break;
    case kRsShadeMode: value = s.shadeMode; break;
    case kRsZWriteEnable: value = s.zWrite; break;
    case kRsTextureFilter: value = s.filter; break;
    case kRsSrcBlend: value = s.srcBlend; break;
    case kRsDestBlend: value = s.destBlend; break;
    case kRsVertexAlphaEnable: value = s.vertexAlpha; break;
    case kRsFogEnable: value = s.fogEnable; break;
    case kRsFogColour: value = static_cast<std::int32_t>(s.fogColour); break;
    case kRsFogType: value = s.fogType; break;
    case kRsAlphaPrimitiveBuffer: value = 0; break;
    case kRsCullMode: value = s.cullMode; break;
    default:
      return 0;
  }
  std::memcpy(out, &value, sizeof value);
  return 1;
}

}  // namespace rw::gl

// Rasters of the OpenGL device: texture objects behind normal and texture
// rasters, the window's buffers behind camera and z rasters; creation, level
// locks with upload, format choice, image transfer, clears and blits.
#include <GL/gl.h>

#include <algorithm>
#include <cstring>

#include "engine/error.h"
#include "imaging/texture.h"
#include "opengl/gl_device.h"

namespace rw::gl {
namespace {

constexpr std::uint32_t kExtensionId = 0x40C;
constexpr std::uint8_t kLockFlags = kRasterLockedRead | kRasterLockedWrite;

// Doubles from 1 until it reaches v, so any v of 1 or less gives 1. For example, 100 gives 128 and
// 128 stays 128.
std::int32_t pow2_at_least(std::int32_t v) {
  std::int32_t p = 1;
  while (p < v) p <<= 1;
  return p;
}

// Doubles from 1 while the double still fits, so any v below 2 gives 1. For example, 300 gives 256
// and 200 gives 128.
std::int32_t pow2_at_most(std::int32_t v) {
  std::int32_t p = 1;
  while (p * 2 <= v) p <<= 1;
  return p;
}

// These three types are the ones backed by an OpenGL texture object; lock and unlock choose
// between the texture path and the camera path on this test.
bool textured(const Raster* r) {
  const std::int32_t t = raster_type(r);
  return t == kRasterNormal || t == kRasterTexture || t == kRasterCameraTexture;
}

// Keeps only the pixel-layout bits of the format; the mipmap and palette bits above them are
// dropped.
std::int32_t pixel_code(const Raster* r) { return raster_format(r) & kRasterFormatPixelMask; }

// Bytes per pixel of a texture raster's format, 0 for formats it cannot hold.
std::int32_t texture_bytes(const Raster* r) {
  switch (pixel_code(r)) {
    case kRasterFormat8888: return 4;
    case kRasterFormat888: return 3;
    default: return 0;
  }
}

// Without a memory interface this returns null, and every caller treats null as out of memory.
void* allocate(std::size_t bytes) { return g_gl.memory ? g_gl.memory->allocate(bytes) : nullptr; }
void release(void* p) {
  if (p && g_gl.memory) g_gl.memory->free(p);
}

// The render-state cache names the texture bound; put it back after binding another.
void restore_binding() {
  // A sub-raster has no texture of its own, so the texture is taken from the bound raster's
  // parent. With nothing bound, 0 is bound.
  const Raster* bound = g_gl.states.textureRaster;
  glBindTexture(GL_TEXTURE_2D, bound ? ext(bound->parent)->texture : 0);
}

// The raster's format field is one byte and holds bits 8 to 15 of the format word; anything in the
// low byte is dropped.
void set_format(Raster* r, std::int32_t format) { r->format = static_cast<std::uint8_t>(format >> 8); }

// Applies the create rules to type and format: depth and format, or false
// (error recorded) for a combination this device cannot make.
bool decide_format(std::int32_t type, std::int32_t flags, std::int32_t* depth, std::int32_t* format) {
  // code is the requested pixel layout and upper holds the flag bits of the top nibble. A palette
  // flag is refused for every type, before the type is looked at.
  const std::int32_t code = flags & kRasterFormatPixelMask;
  const std::int32_t upper = flags & 0xF000;
  if (upper & (kRasterFormatPal8 | kRasterFormatPal4)) {
    error_set(0, kErrBadFormat);
    return false;
  }
  switch (type) {
    case kRasterNormal:
    case kRasterCamera:
    case kRasterCameraTexture:
      // A layout of 0 means "device's choice". Any other layout but 8888 breaks to the shared
      // error at the end.
      if (code != 0 && code != kRasterFormat8888) break;
      *depth = 32;
      *format = kRasterFormat8888 | upper;
      return true;
    case kRasterZBuffer: {
      // The z raster follows the depth buffer's bit count. With no layout asked, 16, 24 and 32 map
      // to their depth formats and any other count fails. An explicit Depth16 is accepted only
      // when the buffer really has 16 bits.
      const std::int32_t bits = depth_bits();
      if (code == 0) {
        const std::int32_t f = bits == 16 ? kRasterFormatDepth16 : bits == 24 ? kRasterFormatDepth24
                               : bits == 32 ? kRasterFormatDepth32 : 0;
        if (f == 0) break;
        *format = f | upper;
      } else if (code == kRasterFormatDepth16 && bits == 16) {
        *format = code | upper;
      } else {
        break;
      }
      *depth = bits;
      return true;
    }
    // Texture rasters are the only type that may be 24-bit: 0 or 8888 gives depth 32, and 888
    // gives depth 24.
    case kRasterTexture:
      if (code == 0 || code == kRasterFormat8888) {
        *depth = 32;
        *format = kRasterFormat8888 | upper;
        return true;
      }
      if (code == kRasterFormat888) {
        *depth = 24;
        *format = code | upper;
        return true;
      }
      break;
    default:
      break;
  }
  // Reached by every break above and by unknown types.
  error_set(0, kErrBadFormat);
  return false;
}

// Size of a texture level as OpenGL holds it, or 0 x 0 if undefined.
void texture_level_size(std::int32_t level, GLint* w, GLint* h) {
  *w = *h = 0;
  // The zero preset stands whenever a query leaves its output untouched, so the caller sees such a
  // level as 0 x 0 and skips the read.
  glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_WIDTH, w);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_HEIGHT, h);
}

// Locks one level of a top texture raster into a heap buffer. The raster's width, height and
// stride are swapped for the level's until unlock_texture puts the saved values back and uploads
// the buffer if it was locked for writing.
std::uint8_t* lock_texture(Raster* r, std::int32_t mode, std::int32_t level) {
  // Sub-rasters and rasters already locked get null without an error being recorded.
  if (r->parent != r || (r->privateFlags & kLockFlags)) return nullptr;
  const std::int32_t bpp = texture_bytes(r);
  if (bpp == 0) {
    error_set(0, kErrBadFormat);
    return nullptr;
  }
  // Saved before the level checks, but the live fields change only after the allocation succeeds,
  // so a failed lock leaves the raster as it was.
  r->savedWidth = r->width;
  r->savedHeight = r->height;
  r->savedStride = r->stride;
  // For example, 64 x 16 at level 2 is 16 x 4. At level 6 it is 1 x 0, which is clamped to 1 x 1
  // below. At level 7 it is 0 x 0, which is refused.
  std::int32_t w = r->width >> level, h = r->height >> level;
  if (level < 0 || level > 30 || (w == 0 && h == 0)) {
    error_set(0, kErrBadLevel);
    return nullptr;
  }
  // When one side has halved to zero before the other, it stays 1, as in a mip chain.
  w = std::max(w, 1);
  h = std::max(h, 1);
  const bool normal = raster_type(r) == kRasterNormal;
  // A normal raster's buffer holds the whole power-of-two level, because glGetTexImage writes
  // every texel before the rows are closed up. For example, 100 x 50 gets 128 * 64 * 4 = 32768
  // bytes, while its stride is 400.
  const std::size_t bytes = normal ? static_cast<std::size_t>(pow2_at_least(w)) * pow2_at_least(h) * 4
                                   : static_cast<std::size_t>(bpp) * w * h;
  auto* buffer = static_cast<std::uint8_t*>(allocate(bytes));
  if (!buffer) {
    error_set(0, kErrNoMemory);
    return nullptr;
  }
  r->width = w;
  r->height = h;
  // Rows are packed at the level's width, including for normal rasters whose texture is wider.
  r->stride = bpp * w;
  const std::uint32_t name = ext(r)->texture;
  // Without this read (no-fetch mode, no texture name yet, or no context), the buffer holds
  // whatever allocate returned.
  if (!(mode & kLockNoFetch) && name && g_gl.context) {
    make_current();
    glBindTexture(GL_TEXTURE_2D, name);
    GLint tw = 0, th = 0;
    texture_level_size(level, &tw, &th);
    // Only a level of the expected size is read: a raster resized since its
    // upload must not have a larger level written into its buffer.
    const GLint ew = normal ? pow2_at_least(w) : w, eh = normal ? pow2_at_least(h) : h;
    if (tw == ew && th == eh) {
      // Client pixel-store state is pushed so the pack settings below don't leak. An alignment of
      // 1 keeps 3-byte rows of any width unpadded.
      glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
      glPixelStorei(GL_PACK_ALIGNMENT, 1);
      glPixelStorei(GL_PACK_ROW_LENGTH, 0);
      glPixelStorei(GL_PACK_SKIP_ROWS, 0);
      glPixelStorei(GL_PACK_SKIP_PIXELS, 0);
      glGetTexImage(GL_TEXTURE_2D, level, bpp == 4 ? GL_RGBA : GL_RGB, GL_UNSIGNED_BYTE, buffer);
      glPopClientAttrib();
      // A normal raster's texture is wider than the raster: its rows come back
      // ew texels apart and are closed up to the lock's stride. Reading with a
      // row length of the raster's width instead would let rows overlap in the
      // buffer, leaving the result to the driver's write order.
      for (std::int32_t y = 1; normal && ew != w && y < h; ++y) {
        std::memmove(buffer + static_cast<std::size_t>(y) * r->stride, buffer + static_cast<std::size_t>(y) * ew * bpp,
                     static_cast<std::size_t>(r->stride));
      }
    }
    restore_binding();
  }
  // Remembered so unlock_texture uploads to the level that was locked.
  ext(r)->lockLevel = static_cast<std::uint8_t>(level);
  if (mode & kLockRead) r->privateFlags |= kRasterLockedRead;
  if (mode & kLockWrite) r->privateFlags |= kRasterLockedWrite;
  r->pixels = buffer;
  return buffer;
}

// Uploads a write-locked level and then always restores the raster's full-size fields and frees
// the buffer; a read-only lock only frees it.
void unlock_texture(Raster* r) {
  // An unlocked raster has no pixels, so a stray unlock does nothing.
  if (!r->pixels) return;
  RasterExtension* e = ext(r);
  if ((r->privateFlags & kRasterLockedWrite) && e->texture && g_gl.context) {
    make_current();
    const bool rgba = texture_bytes(r) == 4;
    const bool normal = raster_type(r) == kRasterNormal;
    glBindTexture(GL_TEXTURE_2D, e->texture);
    glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
    // For normal rasters a row length of the raster's width makes texture row y start at byte y *
    // stride, so texel (x, y) is pixel (x, y). Texels right of or below the raster take the bytes
    // that follow, and these stay inside the buffer because lock_texture sized it for the full
    // power-of-two level.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, normal ? r->width : 0);
    // For example, a 100 x 50 level is uploaded as 128 x 64.
    const GLsizei w = normal ? pow2_at_least(r->width) : r->width;
    const GLsizei h = normal ? pow2_at_least(r->height) : r->height;
    glTexImage2D(GL_TEXTURE_2D, e->lockLevel, rgba ? GL_RGBA8 : GL_RGB8, w, h, 0, rgba ? GL_RGBA : GL_RGB,
                 GL_UNSIGNED_BYTE, r->pixels);
    glPopClientAttrib();
    // Only level 0 sets the size that draw_textured_quad divides by to get texture coordinates.
    if (e->lockLevel == 0) {
      e->textureWidth = w;
      e->textureHeight = h;
    }
    restore_binding();
  }
  // Taken before the lock flags are cleared below, since the mipmap decision needs them.
  const bool levelZeroWritten = (r->privateFlags & kRasterLockedWrite) && e->lockLevel == 0;
  r->width = r->savedWidth;
  r->height = r->savedHeight;
  r->stride = r->savedStride;
  release(r->pixels);
  r->pixels = nullptr;
  r->privateFlags &= static_cast<std::uint8_t>(~kLockFlags);
  // The texture module builds the other levels from level 0 (it clears the
  // flag while it writes them); a write of another level is kept as written.
  if (levelZeroWritten && (raster_format(r) & kRasterFormatAutoMipmap)) texture_raster_generate_mipmaps(r, nullptr);
}

// Camera rasters share one read-back of the window, held by the top raster
// from its first lock to its last unlock; buffer row 0 is the window's top.
std::uint8_t* lock_camera(Raster* r, std::int32_t mode, std::int32_t level) {
  // Only level 0 exists for the window.
  if (level != 0) return nullptr;
  Raster* top = r->parent;
  RasterExtension* te = ext(top);
  // Every camera raster, top or sub, uses the top raster's full-width stride into the shared
  // buffer.
  const std::int32_t stride = top->width * 4;
  // Only the first lock among the top raster and its sub-rasters reads the window; later locks
  // reuse that read-back.
  if (!te->cameraBuffer) {
    auto* buffer = static_cast<std::uint8_t*>(allocate(static_cast<std::size_t>(stride) * top->height));
    if (!buffer) {
      error_set(0, kErrNoMemory);
      return nullptr;
    }
    // Without a context, the buffer keeps allocate's contents.
    if (g_gl.context) {
      make_current();
      const std::int32_t windowHeight = window_height();
      glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
      glPixelStorei(GL_PACK_ALIGNMENT, 4);
      glPixelStorei(GL_PACK_ROW_LENGTH, 0);
      glPixelStorei(GL_PACK_SKIP_ROWS, 0);
      glPixelStorei(GL_PACK_SKIP_PIXELS, 0);
      glReadBuffer(GL_BACK);
      for (std::int32_t y = 0; y < top->height; ++y) {
        // OpenGL counts rows from the bottom, so buffer row y reads window row windowHeight - 1 -
        // y. With a height of 480, row 0 reads window row 479, the top.
        glReadPixels(0, windowHeight - 1 - y, top->width, 1, GL_RGBA, GL_UNSIGNED_BYTE, buffer + y * stride);
      }
      glPopClientAttrib();
    }
    te->cameraBuffer = buffer;
  }
  // lockCount counts every lock on the shared buffer, while ownLocks counts this raster's locks;
  // the two decide when the pointer is cleared and when the buffer is freed.
  ++te->lockCount;
  ++ext(r)->ownLocks;
  if (mode & kLockRead) r->privateFlags |= kRasterLockedRead;
  if (mode & kLockWrite) r->privateFlags |= kRasterLockedWrite;
  r->stride = stride;
  // For example, a sub-raster at (10, 30) with a stride of 2560 starts at byte 30 * 2560 + 40.
  r->pixels = te->cameraBuffer + r->yOffset * stride + r->xOffset * 4;
  return r->pixels;
}

// Gives back one lock of the raster; the top raster's read-back goes with the last.
void release_camera_lock(Raster* r) {
  RasterExtension* e = ext(r);
  RasterExtension* te = ext(r->parent);
  // The raster loses its pointer and lock flags only with its own last unlock.
  if (--e->ownLocks == 0) {
    r->pixels = nullptr;
    r->privateFlags &= static_cast<std::uint8_t>(~kLockFlags);
  }
  // The read-back is freed when no raster sharing it still holds a lock, so the next lock reads
  // the window afresh.
  if (--te->lockCount == 0) {
    release(te->cameraBuffer);
    te->cameraBuffer = nullptr;
  }
}

// Draws the raster's rectangle of the read-back into the back buffer on every unlock, read-only
// locks included, and then gives back one lock.
void unlock_camera(Raster* r) {
  Raster* top = r->parent;
  RasterExtension* te = ext(top);
  // Unlocks without a matching lock are ignored, so the counts never go negative.
  if (!te->cameraBuffer || ext(r)->ownLocks <= 0 || te->lockCount <= 0) return;
  if (g_gl.context) {
    make_current();
    std::int32_t windowWidth = 0, windowHeight = 0;
    platform::client_size(g_gl.window, &windowWidth, &windowHeight);
    // All server and client state is pushed so the projection, viewport and disabled capabilities
    // below are undone afterwards.
    glPushAttrib(GL_ALL_ATTRIB_BITS);
    glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
    // Window coordinates throughout, so rows land where they were read.
    glViewport(0, 0, windowWidth, windowHeight);
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    // This projection maps one unit to one pixel, with the origin at the window's bottom left.
    glOrtho(0, windowWidth, 0, windowHeight, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    // These capabilities would change or drop the drawn fragments, so they are turned off for a
    // straight pixel copy.
    for (GLenum cap : {GL_TEXTURE_2D, GL_DEPTH_TEST, GL_BLEND, GL_ALPHA_TEST, GL_FOG, GL_SCISSOR_TEST,
                       GL_STENCIL_TEST, GL_LIGHTING}) {
      glDisable(cap);
    }
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
    glDrawBuffer(GL_BACK);
    const std::int32_t stride = top->width * 4;
    for (std::int32_t row = 0; row < r->height; ++row) {
      // This mirrors the read. For example, with a window height of 480 and yOffset 30, row 0 is
      // drawn at window row 449.
      glRasterPos2i(r->xOffset, windowHeight - r->yOffset - 1 - row);
      GLint valid = 0;
      // A raster position outside the view volume is invalid, and glDrawPixels would then draw
      // nothing, so the row is skipped.
      glGetIntegerv(GL_CURRENT_RASTER_POSITION_VALID, &valid);
      if (valid) {
        glDrawPixels(r->width, 1, GL_RGBA, GL_UNSIGNED_BYTE,
                     te->cameraBuffer + (r->yOffset + row) * stride + r->xOffset * 4);
      }
    }
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    glPopClientAttrib();
    glPopAttrib();
  }
  release_camera_lock(r);
}

// z rasters and any other types cannot be locked and give null.
std::uint8_t* lock(Raster* r, std::int32_t mode, std::int32_t level) {
  if (textured(r)) return lock_texture(r, mode, level);
  if (raster_type(r) == kRasterCamera) return lock_camera(r, mode, level);
  return nullptr;
}

void unlock(Raster* r) {
  if (textured(r)) {
    unlock_texture(r);
  } else if (raster_type(r) == kRasterCamera) {
    unlock_camera(r);
  }
}

// The extension lives at offset bytes inside the object; only its two reserved pointers are set
// here, and raster_create sets the rest.
void* construct_extension(void* object, std::int32_t offset, std::int32_t) {
  auto* e = reinterpret_cast<RasterExtension*>(static_cast<std::uint8_t*>(object) + offset);
  e->reserved[0] = e->reserved[1] = nullptr;
  return object;
}

// The reserved window and device context are never set on this platform.
void* destruct_extension(void* object, std::int32_t, std::int32_t) { return object; }

// Image pixel (x, y) as R, G, B, A.
void image_pixel(const Image* image, std::int32_t x, std::int32_t y, std::uint8_t rgba[4]) {
  // A 32-bit image is read directly. Otherwise the byte at x is an index (only its low four bits
  // at depth 4) into a palette of 4-byte entries.
  const std::uint8_t* row = image->pixels + static_cast<std::ptrdiff_t>(y) * image->stride;
  if (image->depth == 32) {
    std::memcpy(rgba, row + x * 4, 4);
  } else {
    const std::uint8_t index = image->depth == 4 ? (row[x] & 0x0F) : row[x];
    std::memcpy(rgba, image->palette + index * 4, 4);
  }
}

// Stops at the first pixel whose alpha is not 255; an empty image counts as opaque.
bool image_has_alpha(const Image* image) {
  for (std::int32_t y = 0; y < image->height; ++y) {
    for (std::int32_t x = 0; x < image->width; ++x) {
      std::uint8_t p[4];
      image_pixel(image, x, y, p);
      if (p[3] != 255) return true;
    }
  }
  return false;
}

// Destination rectangle of a blit: x, y, width, height.
struct Rect {
  std::int32_t x, y, w, h;
};

// Draws src's texture as one quad over d inside ctx's window rectangle, using immediate mode. The
// viewport, matrices and attributes are put back afterwards.
void draw_textured_quad(Raster* ctx, Raster* src, const Rect& d, bool scaled, bool fast) {
  make_current();
  const std::int32_t windowHeight = window_height();
  const Raster* top = ctx->parent;
  // sub is true when the context covers less than its top raster, and then a scissor keeps drawing
  // inside the context's rectangle.
  const bool sub =
      ctx->width != top->width || ctx->height != top->height || ctx->xOffset != top->xOffset || ctx->yOffset != top->yOffset;
  GLint viewport[4];
  glGetIntegerv(GL_VIEWPORT, viewport);
  // Window y is counted from the bottom. For example, with a window height of 480, yOffset 0 and
  // height 480, y is 0.
  glViewport(ctx->xOffset, windowHeight - ctx->yOffset - ctx->height, ctx->width, ctx->height);
  // The viewport is not part of these attribute bits, so it is saved above and restored by hand.
  glPushAttrib(GL_TEXTURE_BIT | GL_DEPTH_BUFFER_BIT | GL_COLOR_BUFFER_BIT | GL_ENABLE_BIT | GL_CURRENT_BIT |
               GL_SCISSOR_BIT);
  if (sub) {
    glEnable(GL_SCISSOR_TEST);
    glScissor(ctx->xOffset, windowHeight - ctx->yOffset - ctx->height, ctx->width, ctx->height);
  }
  glMatrixMode(GL_PROJECTION);
  glPushMatrix();
  glLoadIdentity();
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  // With identity matrices the vertices below are given directly in normalised device coordinates.
  glLoadIdentity();

  Raster* srcTop = src->parent;
  // Only a top raster owns a texture; a source sub-raster picks its part through texture
  // coordinates.
  RasterExtension* se = ext(srcTop);
  glEnable(GL_TEXTURE_2D);
  glBindTexture(GL_TEXTURE_2D, se->texture);
  // Nearest filtering is used only for a scaled draw that keeps the width or the height;
  // everything else is drawn with linear filtering.
  const bool nearest = scaled && (d.w == src->width || d.h == src->height);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, nearest ? GL_NEAREST : GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, nearest ? GL_NEAREST : GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
  glDepthMask(GL_FALSE);
  glDisable(GL_DEPTH_TEST);
  for (GLenum cap : {GL_CULL_FACE, GL_ALPHA_TEST, GL_FOG, GL_LIGHTING, GL_STENCIL_TEST}) glDisable(cap);
  // A 24-bit source has no alpha to blend with, and the fast draw skips blending for every format.
  if (fast || pixel_code(src) == kRasterFormat888) {
    glDisable(GL_BLEND);
  } else {
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  }
  const float cw = static_cast<float>(ctx->width), ch = static_cast<float>(ctx->height);
  // For example, with a context 640 wide, d.x 20 and d.w 16, the quad runs from x -0.9375 to
  // -0.8875. In y the sign is flipped so that d.y 0 is the top, at +1.
  const float x0 = 2.0f * d.x / cw - 1, x1 = 2.0f * (d.x + d.w) / cw - 1;
  const float y0 = 1 - 2.0f * d.y / ch, y1 = 1 - 2.0f * (d.y + d.h) / ch;
  // Falls back to the top raster's size when no level 0 upload has recorded a texture size. For
  // example, the right half (xOffset 8) of a 16-wide texture spans u from 0.5 to 1.0, and a
  // 100-wide normal raster in a 128-wide texture ends at u = 100/128.
  const float tw = static_cast<float>(se->textureWidth > 0 ? se->textureWidth : srcTop->width);
  const float th = static_cast<float>(se->textureHeight > 0 ? se->textureHeight : srcTop->height);
  const float u0 = src->xOffset / tw, u1 = (src->xOffset + src->width) / tw;
  const float v0 = src->yOffset / th, v1 = (src->yOffset + src->height) / th;
  glColor4f(1, 1, 1, 1);
  glBegin(GL_QUADS);
  glTexCoord2f(u0, v0);
  glVertex2f(x0, y0);
  glTexCoord2f(u0, v1);
  glVertex2f(x0, y1);
  glTexCoord2f(u1, v1);
  glVertex2f(x1, y1);
  glTexCoord2f(u1, v0);
  glVertex2f(x1, y0);
  glEnd();

  glMatrixMode(GL_PROJECTION);
  glPopMatrix();
  glMatrixMode(GL_MODELVIEW);
  glPopMatrix();
  glPopAttrib();
  glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
  // The source texture keeps the blit's filter and wrap; make the render
  // states apply theirs again on its next binding.
  se->addressU = se->addressV = se->filter = 0;
  if (g_gl.states.textureRaster == srcTop) {
    const RenderStateCache& cache = g_gl.states;
    render_state_set(3, reinterpret_cast<void*>(std::intptr_t{cache.addressU}));
    render_state_set(4, reinterpret_cast<void*>(std::intptr_t{cache.addressV}));
    render_state_set(9, reinterpret_cast<void*>(std::intptr_t{cache.filter}));
  }
}

// Same-format copy through locks, at the requested position, clipped to the context.
bool copy_rows(Raster* ctx, Raster* src, std::int32_t x, std::int32_t y) {
  // Camera rasters are always 4 bytes per pixel; texture rasters take their size from the format,
  // and 0 means an unsupported layout.
  const std::int32_t bpp = raster_type(src) == kRasterCamera ? 4 : texture_bytes(src);
  if (bpp == 0) return false;
  // The source is locked for reading first. If the context's write lock fails, the source lock is
  // given back before returning.
  std::uint8_t* from = lock(src, kLockRead, 0);
  if (!from) return false;
  // Read while the source is locked, so the values are the lock's.
  const std::int32_t srcStride = src->stride, srcW = src->width, srcH = src->height;
  std::uint8_t* to = lock(ctx, kLockWrite, 0);
  if (!to) {
    unlock(src);
    return false;
  }
  // Clipped to the context. For example, with x -3, a source 10 wide and a context 100 wide,
  // columns 0 to 6 are written from source column 3 on.
  const std::int32_t x0 = std::max(x, 0), y0 = std::max(y, 0);
  const std::int32_t x1 = std::min(x + srcW, ctx->width), y1 = std::min(y + srcH, ctx->height);
  for (std::int32_t row = y0; row < y1 && x0 < x1; ++row) {
    // memmove because source and context can be one raster, as when a camera raster is rendered
    // onto itself; both locks then point into one read-back.
    std::memmove(to + row * ctx->stride + x0 * bpp, from + (row - y) * srcStride + (x0 - x) * bpp,
                 static_cast<std::size_t>(x1 - x0) * bpp);
  }
  // The context is unlocked first, so a camera context is drawn back to the window before the
  // source's lock is released.
  unlock(ctx);
  unlock(src);
  return true;
}

// Draws a textured source onto a camera context through OpenGL, copies rows between two texture
// rasters or two camera rasters of one pixel layout, and returns 0 for every other pairing.
int blit(Raster* src, const Rect& d, bool scaled, bool fast) {
  Raster* ctx = g_gl.rasterContext;
  if (!ctx || !src) return 0;
  const std::int32_t ct = raster_type(ctx), st = raster_type(src);
  if (ct == kRasterCamera && textured(src)) {
    // A source without a texture yet, or no context, is not drawn and gives 0.
    if (!ext(src->parent)->texture || !g_gl.context) return 0;
    draw_textured_quad(ctx, src, d, scaled, fast);
    return 1;
  }
  const bool sameFormat = pixel_code(ctx) == pixel_code(src);
  if (sameFormat && ((textured(ctx) && textured(src)) || (ct == kRasterCamera && st == kRasterCamera))) {
    return copy_rows(ctx, src, d.x, d.y) ? 1 : 0;
  }
  return 0;
}

int clear_rect(const Rect& asked, std::uint32_t pixel) {
  Raster* ctx = g_gl.rasterContext;
  if (!ctx) return 0;
  // An area clipped to nothing counts as success.
  const std::int32_t x0 = std::max(asked.x, 0), y0 = std::max(asked.y, 0);
  const std::int32_t x1 = std::min(asked.x + asked.w, ctx->width), y1 = std::min(asked.y + asked.h, ctx->height);
  if (x0 >= x1 || y0 >= y1) return 1;
  // The top byte is red. For example, 0x11223344 gives 17, 34, 51, 68.
  const std::uint8_t rgba[4] = {static_cast<std::uint8_t>(pixel >> 24), static_cast<std::uint8_t>(pixel >> 16),
                                static_cast<std::uint8_t>(pixel >> 8), static_cast<std::uint8_t>(pixel)};
  const std::int32_t type = raster_type(ctx);
  if (type == kRasterCamera || type == kRasterZBuffer) {
    // Window clears are refused while the raster is locked or when there is no context.
    if (ctx->privateFlags & kLockFlags || !g_gl.context) return 0;
    make_current();
    glEnable(GL_SCISSOR_TEST);
    // The scissor rectangle's bottom edge is flipped. For example, a window 480 high, yOffset 0
    // and y1 8 give a bottom of 472, so the top 8 rows are cleared.
    glScissor(ctx->xOffset + x0, window_height() - ctx->yOffset - y1, x1 - x0, y1 - y0);
    if (type == kRasterCamera) {
      GLfloat previous[4];
      glGetFloatv(GL_COLOR_CLEAR_VALUE, previous);
      glClearColor(rgba[0] / 255.0f, rgba[1] / 255.0f, rgba[2] / 255.0f, rgba[3] / 255.0f);
      glClear(GL_COLOR_BUFFER_BIT);
      // The previous clear colour is put back so other clears are unaffected.
      glClearColor(previous[0], previous[1], previous[2], previous[3]);
    } else {
      glPushAttrib(GL_DEPTH_BUFFER_BIT);
      // glClear respects the depth write mask, so the mask is forced on; the pushed attribute
      // restores it afterwards.
      glDepthMask(GL_TRUE);
      glClear(GL_DEPTH_BUFFER_BIT);
      glPopAttrib();
    }
    glDisable(GL_SCISSOR_TEST);
    return 1;
  }
  if (!textured(ctx)) return 0;
  const std::int32_t bpp = texture_bytes(ctx);
  if (bpp == 0) {
    error_set(0, kErrBadFormat);
    return 0;
  }
  // The lock fetches the current texels, so pixels outside the rectangle survive the upload. A
  // 24-bit raster takes only the first three bytes of rgba, so its alpha is dropped.
  std::uint8_t* pixels = lock_texture(ctx, kLockWrite, 0);
  if (!pixels) return 0;
  for (std::int32_t y = y0; y < y1; ++y) {
    for (std::int32_t x = x0; x < x1; ++x) std::memcpy(pixels + y * ctx->stride + x * bpp, rgba, bpp);
  }
  unlock_texture(ctx);
  return 1;
}

}  // namespace

bool register_raster_extension() {
  const std::int32_t offset = registry_register(&g_rasterRegistry, sizeof(RasterExtension), kExtensionId,
                                                construct_extension, destruct_extension, nullptr);
  // A negative offset marks failure; raster_create refuses to make rasters while the offset is not
  // positive.
  g_gl.rasterExtOffset = offset;
  return offset >= 0;
}

int raster_create(void*, void* b, std::int32_t flags) {
  auto* r = static_cast<Raster*>(b);
  if (g_gl.rasterExtOffset <= 0) return 0;  // the extension could not be registered: nowhere to keep the texture
  const std::int32_t type = flags & kRasterTypeMask;
  std::int32_t depth = 0, format = 0;
  if (!decide_format(type, flags, &depth, &format)) return 0;
  r->type = static_cast<std::uint8_t>(type);
  // Only bits 3 to 7 of the create flags are kept on the raster.
  r->flags = static_cast<std::uint8_t>(flags & 0xF8);
  set_format(r, format);
  RasterExtension* e = ext(r);
  e->texture = 0;
  e->addressU = e->addressV = e->filter = e->lockCount = 0;
  e->cameraBuffer = nullptr;
  e->ownLocks = 0;
  e->textureWidth = e->textureHeight = 0;
  // A zero-sized raster gets no texture. Its flags are replaced by don't-allocate, its stride uses
  // 4 bytes a pixel, and a zero depth becomes 32.
  if (r->width == 0 || r->height == 0) {
    r->flags = kRasterDontAllocate;
    r->stride = 4 * r->width;
    if (r->depth == 0) r->depth = 32;
    return 1;
  }
  r->depth = depth;
  // For example, a depth of 24 gives 3 bytes a pixel.
  const std::int32_t bpp = depth / 8;
  r->stride = r->width * bpp;
  if (textured(r) && !(r->flags & kRasterDontAllocate)) {
    // By this point the extension fields have been reset, so a failure here leaves no texture name
    // behind.
    if (!g_gl.context) return 0;
    make_current();
    glGenTextures(1, &e->texture);
    if (type == kRasterNormal) {
      // For example, 100 x 50 gets a 128 x 64 texture. The image itself is first defined by a
      // write-lock upload, except for camera textures below.
      e->textureWidth = pow2_at_least(r->width);
      e->textureHeight = pow2_at_least(r->height);
    } else {
      e->textureWidth = r->width;
      e->textureHeight = r->height;
    }
    if (type == kRasterCameraTexture) {
      // Black until a camera renders into it, never whatever the heap held.
      const std::size_t bytes = static_cast<std::size_t>(r->width) * r->height * 4;
      void* scratch = allocate(bytes);
      if (!scratch) {
        glDeleteTextures(1, &e->texture);
        e->texture = 0;
        error_set(0, kErrNoMemory);
        return 0;
      }
      std::memset(scratch, 0, bytes);
      glBindTexture(GL_TEXTURE_2D, e->texture);
      // An internal format of 4 asks for four components; the zeroed scratch makes every texel 0.
      glTexImage2D(GL_TEXTURE_2D, 0, 4, r->width, r->height, 0, GL_RGBA, GL_UNSIGNED_BYTE, scratch);
      release(scratch);
      restore_binding();
    }
  }
  return 1;
}

int raster_destroy(void*, void* b, std::int32_t) {
  auto* r = static_cast<Raster*>(b);
  // If the render-state cache names this raster, the cached texture is cleared through
  // render_state_set before the texture is deleted.
  if (g_gl.states.textureRaster == r) render_state_set(1, nullptr);
  // The context is forgotten so later clears and blits don't use a destroyed raster.
  if (g_gl.rasterContext == r) g_gl.rasterContext = nullptr;
  RasterExtension* e = ext(r);
  // A sub-raster destroyed while locked must not keep its top raster's read-back alive.
  while (r->parent != r && raster_type(r) == kRasterCamera && e->ownLocks > 0 && ext(r->parent)->cameraBuffer) {
    release_camera_lock(r);
  }
  // Only a top raster owns buffers; a sub-raster's pixels point into its parent's.
  if (r->parent == r) {
    if (textured(r) && r->pixels) release(r->pixels);
    if (e->cameraBuffer) release(e->cameraBuffer);
    e->cameraBuffer = nullptr;
    r->pixels = nullptr;
  }
  // The name is zeroed even without a context, so the texture is never deleted twice.
  if (e->texture) {
    if (g_gl.context) {
      make_current();
      glDeleteTextures(1, &e->texture);
    }
    e->texture = 0;
  }
  return 1;
}

int raster_lock(void* a, void* b, std::int32_t n) {
  // The lock mode is in the low byte and the level in the next byte. For example, 0x0203 is mode 3
  // at level 2.
  std::uint8_t* pixels = lock(static_cast<Raster*>(b), n & 0xFF, (n >> 8) & 0xFF);
  if (!pixels) return 0;
  *static_cast<std::uint8_t**>(a) = pixels;
  return 1;
}

int raster_unlock(void*, void* b, std::int32_t) {
  unlock(static_cast<Raster*>(b));
  return 1;
}

// Palettes are never supported, since decide_format refuses every palette format.
int raster_lock_palette(void*, void*, std::int32_t) { return 0; }
int raster_unlock_palette(void*, void*, std::int32_t) { return 0; }

int raster_get_mip_levels(void* a, void* b, std::int32_t) {
  const auto* r = static_cast<const Raster*>(b);
  std::int32_t w = r->width, h = r->height, levels = 0;
  // Counts halvings until both sides are zero. For example, 64 x 16 goes 64, 32, 16, 8, 4, 2, 1,
  // which is 7 levels; the height reaches zero earlier, but the width keeps the loop going.
  while (w > 0 || h > 0) {
    ++levels;
    w >>= 1;
    h >>= 1;
  }
  *static_cast<std::int32_t*>(a) = levels;
  return 1;
}

int raster_sub_raster(void* a, void* b, std::int32_t) {
  auto* sub = static_cast<Raster*>(a);
  const auto* parent = static_cast<const Raster*>(b);
  // The sub-raster takes its parent's stride, depth, type and format; its offsets and size are set
  // elsewhere.
  sub->stride = parent->stride;
  sub->depth = parent->depth;
  sub->type = parent->type;
  sub->format = parent->format;
  return 1;
}

int texture_set_raster(void* a, void* b, std::int32_t) {
  // The texture record starts with its raster.
  *static_cast<Raster**>(a) = static_cast<Raster*>(b);
  return 1;
}

// Fills in the size, depth and format a raster would get for this image, without creating
// anything.
int image_find_raster_format(void* a, void* b, std::int32_t flags) {
  auto* answer = static_cast<Raster*>(a);
  const auto* image = static_cast<const Image*>(b);
  const std::int32_t type = flags & kRasterTypeMask;
  answer->width = image->width;
  answer->height = image->height;
  answer->depth = 0;
  answer->type = static_cast<std::uint8_t>(type);
  if (type == kRasterCameraTexture || (type != kRasterNormal && type != kRasterZBuffer && type != kRasterCamera &&
                                       type != kRasterTexture)) {
    error_set(0, kErrBadFormat);
    return 0;
  }
  std::int32_t depth = 0, format = 0;
  // For texture rasters the requested layout is dropped, because it is chosen below from the
  // image's alpha.
  if (!decide_format(type, type == kRasterTexture ? flags & ~kRasterFormatPixelMask : flags, &depth, &format)) {
    return 0;
  }
  const std::int32_t most = max_texture_size();
  if (type == kRasterNormal || type == kRasterTexture) {
    // A result of 0 or less leaves the size unclamped.
    if (most > 0) {
      answer->width = std::min(answer->width, most);
      answer->height = std::min(answer->height, most);
    }
  }
  if (type == kRasterTexture) {
    // For example, 300 x 200 becomes 256 x 128.
    answer->width = pow2_at_most(answer->width);
    answer->height = pow2_at_most(answer->height);
    // An image without pixels counts as opaque and gets 24 bits.
    const bool alpha = image->pixels && image_has_alpha(image);
    depth = alpha ? 32 : 24;
    // Of the requested flags only the mipmap bits are kept.
    format = (alpha ? kRasterFormat8888 : kRasterFormat888) | (flags & (kRasterFormatMipmap | kRasterFormatAutoMipmap));
  }
  answer->depth = depth;
  set_format(answer, format);
  return 1;
}

int image_get_raster(void* a, void* b, std::int32_t) {
  auto* image = static_cast<Image*>(a);
  auto* r = static_cast<Raster*>(b);
  // The image must be 32-bit and at least the raster's size; only the raster's area is written.
  if (!image->pixels || image->depth != 32 || image->width < r->width || image->height < r->height) return 0;
  const std::int32_t bpp = raster_type(r) == kRasterCamera ? 4 : texture_bytes(r);
  if (bpp == 0) {
    error_set(0, kErrBadFormat);
    return 0;
  }
  // A raster that is already locked is read through its current pixels and stays locked; otherwise
  // it is locked for reading here and unlocked after.
  const bool locked = r->privateFlags & kLockFlags;
  std::uint8_t* pixels = locked ? r->pixels : lock(r, kLockRead, 0);
  if (!pixels) return 0;
  for (std::int32_t y = 0; y < r->height; ++y) {
    const std::uint8_t* from = pixels + y * r->stride;
    std::uint8_t* to = image->pixels + static_cast<std::ptrdiff_t>(y) * image->stride;
    if (bpp == 4) {
      std::memcpy(to, from, static_cast<std::size_t>(r->width) * 4);
    } else {
      for (std::int32_t x = 0; x < r->width; ++x) {
        // A 24-bit texel becomes a 32-bit pixel with an alpha of 255.
        to[4 * x] = from[3 * x];
        to[4 * x + 1] = from[3 * x + 1];
        to[4 * x + 2] = from[3 * x + 2];
        to[4 * x + 3] = 255;
      }
    }
  }
  if (!locked) unlock(r);
  return 1;
}

int raster_set_image(void* a, void* b, std::int32_t) {
  auto* r = static_cast<Raster*>(a);
  const auto* image = static_cast<const Image*>(b);
  const std::int32_t bpp = raster_type(r) == kRasterCamera ? 4 : texture_bytes(r);
  if (bpp == 0) {
    error_set(0, kErrBadFormat);
    return 0;
  }
  // An image that is not 32-bit needs a palette for image_pixel.
  if (!image->pixels || (image->depth != 32 && !image->palette)) return 0;
  const bool locked = r->privateFlags & kRasterLockedWrite;
  // With no-fetch the texture's old texels are not read before they are overwritten.
  std::uint8_t* pixels = locked ? r->pixels : lock(r, kLockWrite | kLockNoFetch, 0);
  if (!pixels) return 0;
  // Callers resample first; a larger image is cut to the raster rather than overrun it.
  const std::int32_t w = std::min(image->width, r->width), h = std::min(image->height, r->height);
  for (std::int32_t y = 0; y < h; ++y) {
    std::uint8_t* to = pixels + y * r->stride;
    for (std::int32_t x = 0; x < w; ++x) {
      std::uint8_t p[4];
      image_pixel(image, x, y, p);
      // Copies the first bpp bytes of the R, G, B, A pixel, so a 24-bit raster drops the alpha.
      std::memcpy(to + x * bpp, p, static_cast<std::size_t>(bpp));
    }
  }
  if (!locked) unlock(r);
  return 1;
}

int rgb_to_pixel(void* a, void* b, std::int32_t format) {
  const auto* c = static_cast<const std::uint8_t*>(b);
  const std::int32_t code = format & kRasterFormatPixelMask;
  if (code != 0 && code != kRasterFormat8888 && code != kRasterFormat888) {
    error_set(0, kErrBadFormat);
    return 0;
  }
  // For example, (17, 34, 51, 68) packs to 0x11223344. An 888 layout always packs an alpha of 255.
  const std::uint32_t alpha = code == kRasterFormat888 ? 255u : c[3];
  *static_cast<std::uint32_t*>(a) = (std::uint32_t{c[0]} << 24) | (std::uint32_t{c[1]} << 16) |
                                    (std::uint32_t{c[2]} << 8) | alpha;
  return 1;
}

int pixel_to_rgb(void* a, void* b, std::int32_t format) {
  const std::int32_t code = format & kRasterFormatPixelMask;
  if (code != 0 && code != kRasterFormat8888 && code != kRasterFormat888) {
    error_set(0, kErrBadFormat);
    return 0;
  }
  std::uint32_t v = 0;
  // Copied through memcpy, so b needs no 4-byte alignment.
  std::memcpy(&v, b, sizeof v);
  auto* c = static_cast<std::uint8_t*>(a);
  c[0] = static_cast<std::uint8_t>(v >> 24);
  c[1] = static_cast<std::uint8_t>(v >> 16);
  c[2] = static_cast<std::uint8_t>(v >> 8);
  c[3] = code == kRasterFormat888 ? 255 : static_cast<std::uint8_t>(v);
  return 1;
}

int set_raster_context(void*, void* b, std::int32_t) {
  // clear_rect and blit draw into this raster; raster_destroy clears it when the raster goes.
  g_gl.rasterContext = static_cast<Raster*>(b);
  return 1;
}

int raster_clear(void*, void*, std::int32_t pixel) {
  const Raster* ctx = g_gl.rasterContext;
  if (!ctx) return 0;
  return clear_rect({0, 0, ctx->width, ctx->height}, static_cast<std::uint32_t>(pixel));
}

int raster_clear_rect(void*, void* b, std::int32_t pixel) {
  const auto* rect = static_cast<const std::int32_t*>(b);
  // The array holds x, y, width and height.
  return clear_rect({rect[0], rect[1], rect[2], rect[3]}, static_cast<std::uint32_t>(pixel));
}

int raster_render(void* a, void* b, std::int32_t) {
  auto* src = static_cast<Raster*>(a);
  const auto* pos = static_cast<const std::int32_t*>(b);
  // An unscaled draw takes the source's own size.
  return blit(src, {pos[0], pos[1], src->width, src->height}, false, false);
}

int raster_render_scaled(void* a, void* b, std::int32_t) {
  const auto* rect = static_cast<const std::int32_t*>(b);
  return blit(static_cast<Raster*>(a), {rect[0], rect[1], rect[2], rect[3]}, true, false);
}

int raster_render_fast(void* a, void* b, std::int32_t) {
  auto* src = static_cast<Raster*>(a);
  const auto* pos = static_cast<const std::int32_t*>(b);
  // The fast draw differs from raster_render only in drawing without blending.
  return blit(src, {pos[0], pos[1], src->width, src->height}, false, true);
}

}  // namespace rw::gl

// Numbers shared by the engine, both back ends and the tests: render states,
// raster types, formats and lock modes, camera clear flags. One definition,
// so that a back end and the engine cannot disagree on a value.
#pragma once

#include <cstdint>

namespace rw {

// The render states of rw_render_state_set/get.
enum RenderState : std::int32_t {
  kRsTextureRaster = 1,
  kRsTextureAddress = 2,
  kRsTextureAddressU = 3,
  kRsTextureAddressV = 4,
  kRsTexturePerspective = 5,
  kRsZTestEnable = 6,
  kRsShadeMode = 7,
  kRsZWriteEnable = 8,
  kRsTextureFilter = 9,
  kRsSrcBlend = 10,
  kRsDestBlend = 11,
  kRsVertexAlphaEnable = 12,
  kRsBorderColour = 13,
  kRsFogEnable = 14,
  kRsFogColour = 15,
  kRsFogType = 16,
  kRsFogDensity = 17,
  kRsFogTable = 18,
  kRsAlphaPrimitiveBuffer = 19,
  kRsCullMode = 20,
  kRsStencilEnable = 21,
  kRsStencilFail = 22,
  kRsStencilZFail = 23,
  kRsStencilPass = 24,
  kRsStencilFunction = 25,
  kRsStencilReference = 26,
  kRsStencilMask = 27,
};

enum FogType : std::int32_t { kFogLinear = 1, kFogExponential = 2, kFogExponential2 = 3 };

enum RasterType : std::uint8_t {
  kRasterNormal = 0,
  kRasterZBuffer = 1,
  kRasterCamera = 2,
  kRasterTexture = 4,
  kRasterCameraTexture = 5,
  kRasterTypeMask = 0x7,
};

enum RasterFlags : std::uint8_t { kRasterDontAllocate = 0x80 };

// Raster formats (16 bits; the record keeps format >> 8).
enum RasterFormat : std::int32_t {
  kRasterFormatDefault = 0x0000,
  kRasterFormat8888 = 0x0500,
  kRasterFormat888 = 0x0600,
  kRasterFormatDepth16 = 0x0700,
  kRasterFormatDepth24 = 0x0800,
  kRasterFormatDepth32 = 0x0900,
  kRasterFormatPixelMask = 0x0F00,
  kRasterFormatAutoMipmap = 0x1000,
  kRasterFormatPal8 = 0x2000,
  kRasterFormatPal4 = 0x4000,
  kRasterFormatMipmap = 0x8000,
};

enum RasterLockMode : std::int32_t { kLockWrite = 1, kLockRead = 2, kLockNoFetch = 4 };

enum CameraClearFlags : std::int32_t { kClearImage = 1, kClearZ = 2, kClearStencil = 4 };

}  // namespace rw

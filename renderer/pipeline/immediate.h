// Immediate mode: the back end's immediate vertex forms and the immediate 3D
// module (0x40A), whose transform, render and end steps run the immediate
// pipelines over the pending vertices and indices.
#pragma once

#include <cstdint>

#include "pipeline/pipeline.h"

namespace rw {

// One 2D vertex as the export layer hands it to a back end's filler.
struct Im2DVertexIn {
  float x, y, z;  // screen pixels and screen z
  float recipZ;   // reciprocal depth
  std::uint8_t rgba[4];
  float u, v;
};

// What differs between the devices' immediate forms. In both 3D layouts the
// colour sits at byte 24 and u, v at 28.
struct ImmediateForms {
  std::int32_t vertex3DSize;
  bool colourAsHost;  // host colour bytes (B, G, R, A) kept; else reordered to R, G, B, A
  std::int32_t vertex2DSize;
  void (*fill2D)(void* out, const Im2DVertexIn& in);
  const NodeDefinition* submitNode;  // the immediate render pipeline's last node, or null
};
inline constexpr std::int32_t kIm3DColourOffset = 24;
inline constexpr std::int32_t kIm3DUvOffset = 28;

// The forms of the library's device, or null where it has none.
const ImmediateForms* immediate_forms();

enum Im3DTransformFlags : std::uint32_t { kIm3DTextured = 0x1, kIm3DNoVertexAlpha = 0x2, kIm3DAlways = 0x18 };
enum PrimitiveType : std::int32_t {
  kPrimLineList = 1,
  kPrimPolyLine = 2,
  kPrimTriList = 3,
  kPrimTriStrip = 4,
  kPrimTriFan = 5,
};
enum ImmediateError : std::int32_t { kErrNoPendingTransform = 35, kErrBadPrimitive = 37, kErrTooManyVertices = 50 };
inline constexpr std::int32_t kIm3DMaxVertices = 65536;

// Answers the vertices, or null (error 50 above 65536 vertices).
void* im3d_transform(void* vertices, std::int32_t count, const Matrix* matrix, std::uint32_t flags);
// Indices in the device's index width, or null to draw the vertices in order.
int im3d_render(std::int32_t primType, void* indices, std::int32_t numIndices);
int im3d_end();

// The nodes the engine provides.
extern const NodeDefinition kImmInstanceNode;
extern const NodeDefinition kImmStashNode;
extern const NodeDefinition kImmRenderSetupNode;

extern const ModuleDescriptor kImmediateModule;

}  // namespace rw

namespace rw {
// The export layer's scratch buffers (immediate_exports.cpp): freed at term
// and when the main Camera changes; rw_free leaves the vertex buffers alone.
void im_free_scratch();
bool im_keeps_memory(const void* pointer);
}  // namespace rw

// Exports that both libraries offer but that do nothing: they accept any
// arguments and return at once. Callers pass arguments we never read, so the
// functions take none; under the C calling convention the caller cleans up.
#include <cstdint>

#include "engine/rw.h"

// Exported as a data word rather than a function; the exports test reads it through its symbol in
// both libraries and expects 1.
RW_EXPORT const std::int32_t NvOptimusEnablement = 1;

// Defines an exported, parameterless function that answers 0; whatever the caller pushed stays on
// its stack, untouched.
#define RW_NOOP_ZERO(name) \
  RW_EXPORT int name(void) { return 0; }
// Same as the zero form for exports whose callers take no result.
#define RW_NOOP_VOID(name) \
  RW_EXPORT void name(void) {}

// Each name below must also be listed in the interface file the exports test reads: an exported
// name missing from that list fails the test.
RW_NOOP_ZERO(RwExCameraAttachWindow)
RW_NOOP_ZERO(RwExDrawIndexedPrimitive)
RW_NOOP_ZERO(RwExDrawIndexedPrimitiveUP)
RW_NOOP_ZERO(RwExDrawPrimitive)
RW_NOOP_ZERO(RwExDrawPrimitiveUP)
RW_NOOP_ZERO(RwExEnableEffects)
RW_NOOP_ZERO(RwExGetAtomicEffect)
RW_NOOP_ZERO(RwExGetClumpEffect)
RW_NOOP_ZERO(RwExGetCurrentD3DRenderTarget)
RW_NOOP_ZERO(RwExGetDevice)
RW_NOOP_ZERO(RwExGetGeometryEffect)
RW_NOOP_ZERO(RwExGetMaterialEffect)
RW_NOOP_ZERO(RwExGetMultiSamplingType)
RW_NOOP_ZERO(RwExGetViewProjectWorldMatrixCombined)
RW_NOOP_ZERO(RwExSetAtomicEffect)
RW_NOOP_ZERO(RwExSetClumpEffect)
RW_NOOP_ZERO(RwExSetGeometryEffect)
RW_NOOP_ZERO(RwExSetIndices)
RW_NOOP_ZERO(RwExSetMaterialEffect)
RW_NOOP_ZERO(RwExSetMultiSamplingType)
RW_NOOP_ZERO(RwExSetPixelShader)
RW_NOOP_ZERO(RwExSetPixelShaderConstant)
RW_NOOP_ZERO(RwExSetRenderState)
RW_NOOP_ZERO(RwExSetStreamSource)
RW_NOOP_ZERO(RwExSetTexture)
RW_NOOP_ZERO(RwExSetTextureStageState)
RW_NOOP_ZERO(RwExSetTransform)
RW_NOOP_ZERO(RwExSetTransformWorld)
RW_NOOP_ZERO(RwExSetVertexShader)
RW_NOOP_ZERO(RwExSetVertexShaderConstant)
RW_NOOP_ZERO(RwExTestCooperativeLevel)
RW_NOOP_ZERO(rw_camera_attach_window)
RW_NOOP_ZERO(rw_clump_get_collision_triangles)
RW_NOOP_ZERO(rw_cubemap_create)
RW_NOOP_ZERO(rw_cubemap_get_texture)
RW_NOOP_ZERO(rw_cubemap_render_texture)
RW_NOOP_ZERO(lucet8_render_state_set)
RW_NOOP_ZERO(rw_engine_get_metrics)
RW_NOOP_ZERO(rw_engine_set_anisotropic_level)
RW_NOOP_ZERO(rw_engine_set_mipmap_lodbias)
RW_NOOP_ZERO(rw_shaders_ocean_render)
RW_NOOP_ZERO(rw_shaders_ocean_reset)
RW_NOOP_ZERO(rw_shaders_ocean_set)
RW_NOOP_ZERO(rw_update)

RW_NOOP_VOID(RwExGetRenderState)
RW_NOOP_VOID(RwExGetTextureStageState)
RW_NOOP_VOID(RwExGetTransform)
RW_NOOP_VOID(rw_cubemap_destroy)
RW_NOOP_VOID(rw_cubemap_invalidate_surface)

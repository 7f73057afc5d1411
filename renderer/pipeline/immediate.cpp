// The immediate 3D module: its pipelines (built when the engine starts),
// the pending transform and render, and the engine's immediate nodes
// "ImmInstance.csl", "ImmStash.csl" and "ImmRenderSetup.csl".
#include "pipeline/immediate.h"

#include <cstring>

#include "engine/engine.h"
#include "engine/error.h"
#include "engine/module.h"

namespace rw {
namespace {

// Per-engine state in the module's data block. module_open zeroes it and builds the pipelines,
// im3d_transform fills the pending-transform fields, im3d_render fills the pending-render fields,
// and im3d_end clears them. Both pipelines run with this struct as the packet's object, so the
// nodes read it directly.
struct ImmediateModule {
  // After module_open, transform is the same pipeline as transformBackEnd. Only the back-end
  // pointers are ever destroyed.
  Pipeline* transform;  // current, and the device's version
  Pipeline* transformBackEnd;
  // Indexed by the PrimitiveType value, 1 to 5, so entry 0 is never used. module_open points all
  // five at renderBackEnd.
  Pipeline* render[kPrimTriFan + 1];  // current per primitive type
  Pipeline* renderBackEnd;
  // The pending transform.
  bool pending;
  std::uint16_t numVertices;
  void* vertices;
  std::int32_t stride;
  const Matrix* matrix;
  std::uint32_t flags;
  // Indexed by cluster id. imm_stash writes only the four kStashed entries, and both
  // im3d_transform and im3d_end reset every entry.
  ClusterSlot stash[kClusterCount];  // what "ImmStash.csl" kept
  // The pending render.
  std::int32_t primType;
  void* indices;
  std::int32_t numIndices;
};

ModuleSlot g_slot;
// Can answer null; each caller checks for it.
ImmediateModule* module() { return module_data<ImmediateModule>(g_slot); }

// The clusters carried from the transform run into the later render run.
constexpr std::int32_t kStashed[] = {kClusterObjVertices, kClusterInterpolants, kClusterMeshState,
                                     kClusterRenderState};

// Builds the transform packet: a vertex cluster over the caller's buffer with the device stride,
// one MeshState and one RenderStateRecord. It then passes the packet on through output 0; any
// failed attach or allocation ends the run with 0.
int imm_instance(PipelineNode* node, Packet* packet) {
  auto* m = static_cast<ImmediateModule*>(packet->object);
  // The caller's vertices are used in place; nothing writes them.
  if (!cluster_attach(packet, kClusterObjVertices, m->vertices, static_cast<std::uint16_t>(m->stride),
                      m->numVertices))
    return 0;
  ClusterSlot* ms = cluster_init(packet, kClusterMeshState, sizeof(MeshState), 1);
  ClusterSlot* rs = cluster_init(packet, kClusterRenderState, sizeof(RenderStateRecord), 1);
  if (!ms || !rs) return 0;
  auto* mesh = static_cast<MeshState*>(ms->data);
  *mesh = MeshState{};
  mesh->source = m;
  mesh->numVertices = m->numVertices;
  // Only bit 0x1 of the flags is read here. For example, 25 (0x19) from
  // rw_im3d_render_triangle_list is textured, and 0 from the line exports is not.
  mesh->flags = (m->flags & kIm3DTextured) ? kMeshTextured : 0;
  if (m->matrix) {
    mesh->world = *m->matrix;
  } else {
    matrix_set_identity(&mesh->world);
    mesh->world.flags |= kMatrixIdentityFlag;
  }
  ms->count = 1;
  auto* record = static_cast<RenderStateRecord*>(rs->data);
  *record = default_render_state_record();
  // Vertex alpha is on unless bit 0x2 is set. 25, 17 and 0 all leave it on.
  if (!(m->flags & kIm3DNoVertexAlpha)) record->flags |= kRecordVertexAlpha;
  rs->count = 1;
  return node_dispatch(node, packet, 0);
}

// The last node of the transform pipeline. It keeps the packet's slots in the module instead of
// passing them on.
int imm_stash(PipelineNode*, Packet* packet) {
  auto* m = static_cast<ImmediateModule*>(packet->object);
  for (std::int32_t c : kStashed) {
    ClusterSlot& s = packet->slots[c];
    // Marked external, the data outlives this run: it stays in the heap
    // until the next run that resets it.
    s.flags |= kClusterExternal;
    m->stash[c] = s;
  }
  return 1;
}

// Converts an index or vertex count into a primitive count. For example, 6 in a line list gives 3,
// 5 in a polyline gives 4, 7 in a triangle list gives 2, and 5 in a strip or fan gives 3.
// im3d_render has already limited the type to 1..5.
std::int32_t primitive_count(std::int32_t type, std::int32_t n) {
  switch (type) {
    case kPrimLineList: return n / 2;
    case kPrimPolyLine: return n - 1;
    case kPrimTriList: return n / 3;
    default: return n - 2;
  }
}

// Rebuilds a render packet from the stash, so it needs a successful transform in the same pending
// sequence. It dispatches to output 1 (unindexed) when there are no indices, or attaches the index
// cluster and dispatches to output 0.
int imm_render_setup(PipelineNode* node, Packet* packet) {
  auto* m = static_cast<ImmediateModule*>(packet->object);
  const ClusterSlot& v = m->stash[kClusterObjVertices];
  const ClusterSlot& ms = m->stash[kClusterMeshState];
  // The slots are invalid if the transform never ran or failed after im3d_transform reset the
  // stash.
  if (!(v.flags & kClusterValid) || !(ms.flags & kClusterValid)) return 0;
  cluster_attach(packet, kClusterObjVertices, v.data, v.stride, v.count);
  cluster_attach(packet, kClusterMeshState, ms.data, ms.stride, ms.count);
  ClusterSlot* mesh = cluster_get(packet, kClusterMeshState, true);
  ClusterSlot* rs = cluster_init(packet, kClusterRenderState, sizeof(RenderStateRecord), 1);
  if (!mesh || !rs) return 0;
  auto* state = static_cast<MeshState*>(mesh->data);
  // Indices count when they are given. For example, the quad's 12 triangle-list indices give 4
  // primitives, and 2 indices give 0.
  const std::int32_t n = m->indices ? m->numIndices : m->numVertices;
  state->primType = m->primType;
  state->numIndices = m->indices ? m->numIndices : 0;
  state->numPrimitives = primitive_count(m->primType, n);
  auto* record = static_cast<RenderStateRecord*>(rs->data);
  // Starts from the device's current states. The record's vertex alpha can only be cleared from
  // the transform's record, never set by it.
  render_state_record_from_device(record);
  const auto* stashed = static_cast<const RenderStateRecord*>(m->stash[kClusterRenderState].data);
  if (stashed && !(stashed->flags & kRecordVertexAlpha)) record->flags &= ~kRecordVertexAlpha;
  rs->count = 1;
  if (!m->indices) return node_dispatch(node, packet, 1);
  // The index stride is the back end's index width, the same width rw_im3d_create_vertex_indices
  // writes.
  cluster_attach(packet, kClusterIndices, m->indices, static_cast<std::uint16_t>(backend().meshIndexSize),
                 static_cast<std::uint32_t>(m->numIndices));
  return node_dispatch(node, packet, 0);
}

// The counts 3 and 4 in the node definitions below must match these arrays.
constexpr ClusterRequirement kInstanceClusters[] = {
    {kClusterObjVertices, kUseWrite | kUseRequired},
    {kClusterMeshState, kUseWrite | kUseRequired},
    {kClusterRenderState, kUseWrite | kUseRequired},
};
constexpr ClusterRequirement kSetupClusters[] = {
    {kClusterObjVertices, kUseWrite | kUseRequired},
    {kClusterMeshState, kUseWrite | kUseRequired},
    {kClusterRenderState, kUseWrite | kUseRequired},
    {kClusterIndices, kUseWrite},
};
// Output 0 is indexed and output 1 is unindexed, matching the numbers imm_render_setup dispatches
// with.
constexpr const char* kSetupOutputs[] = {"ImmRenderSetupOut", "ImmRenderSetupOutUnindexed"};

// Destroys only the two back-end pipelines, because the other pointers alias them. Zeroing the
// struct afterwards also clears pending and the stash.
void destroy_pipelines(ImmediateModule* m) {
  pipeline_destroy(m->transformBackEnd);
  pipeline_destroy(m->renderBackEnd);
  *m = ImmediateModule{};
}

// Builds the instance node and then the stash node, and gives the stash node read use of each
// stashed cluster. The && chain never passes a null stash node to pipeline_add_cluster, and any
// failed step destroys the pipeline and answers null.
Pipeline* build_transform() {
  const NodeDefinition* nodes[] = {&kImmInstanceNode, &kImmStashNode};
  Pipeline* p = pipeline_create(kPipelineImmediate);
  if (!p) return nullptr;
  PipelineNode* stash = nullptr;
  bool ok = pipeline_append(p, nodes, 2) && (stash = pipeline_find_node(p, kImmStashNode.name));
  for (std::int32_t c : kStashed) ok = ok && pipeline_add_cluster(stash, c, kUseRead);
  if (ok && pipeline_unlock(p)) return p;
  pipeline_destroy(p);
  return nullptr;
}

// The render setup node followed by the device's submit node, with the unindexed output routed
// explicitly to the submit node.
Pipeline* build_render(const NodeDefinition* submit) {
  const NodeDefinition* nodes[] = {&kImmRenderSetupNode, submit};
  Pipeline* p = pipeline_create(kPipelineImmediate);
  if (!p) return nullptr;
  if (pipeline_append(p, nodes, 2) &&
      pipeline_send_output(p, kImmRenderSetupNode.name, kSetupOutputs[1], submit->name) && pipeline_unlock(p))
    return p;
  pipeline_destroy(p);
  return nullptr;
}

// When there are no forms, opening succeeds but leaves transform null, so im3d_transform answers
// null. Without a submit node the render entries stay null, so im3d_render answers 0. A failed
// render build also tears down the transform pipeline.
void* module_open(void* instance, std::int32_t offset, std::int32_t) {
  auto* m = module_data<ImmediateModule>(instance, offset);
  *m = ImmediateModule{};
  const ImmediateForms* forms = immediate_forms();
  // A device without immediate forms (the test device) draws no immediate mode.
  if (!forms) return instance;
  m->transformBackEnd = build_transform();
  if (!m->transformBackEnd) return nullptr;
  m->transform = m->transformBackEnd;
  if (forms->submitNode) {
    m->renderBackEnd = build_render(forms->submitNode);
    if (!m->renderBackEnd) {
      destroy_pipelines(m);
      return nullptr;
    }
    for (std::int32_t t = kPrimLineList; t <= kPrimTriFan; ++t) m->render[t] = m->renderBackEnd;
  }
  return instance;
}

void* module_close(void* instance, std::int32_t offset, std::int32_t) {
  destroy_pipelines(module_data<ImmediateModule>(instance, offset));
  return instance;
}

}  // namespace

const ImmediateForms* immediate_forms() { return backend().immediate; }

const NodeDefinition kImmInstanceNode = {
    "ImmInstance.csl", imm_instance, nullptr, nullptr, kInstanceClusters, 3, nullptr, 0, 0};
const NodeDefinition kImmStashNode = {"ImmStash.csl", imm_stash, nullptr, nullptr, nullptr, 0, nullptr, 0, 0};
const NodeDefinition kImmRenderSetupNode = {
    "ImmRenderSetup.csl", imm_render_setup, nullptr, nullptr, kSetupClusters, 4, kSetupOutputs, 2, 0};

// Only the vertex limit sets an error. A missing module, null vertices or a negative count just
// answer null. The stride comes from the forms, which exist whenever transform is non-null.
void* im3d_transform(void* vertices, std::int32_t count, const Matrix* matrix, std::uint32_t flags) {
  ImmediateModule* m = module();
  if (count > kIm3DMaxVertices) {
    error_set(kModuleImmediate, kErrTooManyVertices);
    return nullptr;
  }
  if (!m || !m->transform || !vertices || count < 0) return nullptr;
  const ImmediateForms* forms = immediate_forms();
  m->numVertices = static_cast<std::uint16_t>(count);
  m->vertices = vertices;
  m->stride = forms->vertex3DSize;
  m->matrix = matrix;
  // Bits 0x18 are always added; the instance node reads only 0x1 and 0x2.
  m->flags = flags | kIm3DAlways;
  // The stash is cleared before the run, so that a failed run leaves render setup seeing invalid
  // slots.
  for (ClusterSlot& s : m->stash) s = ClusterSlot{};
  if (!pipeline_execute(m->transform, m, true)) return nullptr;
  m->pending = true;
  return vertices;
}

// Trims indexed lists to whole primitives: 7 triangle-list indices become 6, and 5 line-list
// indices become 4. Unindexed draws keep the vertex count, and a null index pointer makes the
// count 0.
int im3d_render(std::int32_t primType, void* indices, std::int32_t numIndices) {
  ImmediateModule* m = module();
  if (!m || !m->pending) {
    error_set(kModuleImmediate, kErrNoPendingTransform);
    return 0;
  }
  if (primType < kPrimLineList || primType > kPrimTriFan) {
    error_set(kModuleImmediate, kErrBadPrimitive);
    return 0;
  }
  if (indices) {
    if (primType == kPrimLineList) numIndices &= ~1;
    if (primType == kPrimTriList) numIndices -= numIndices % 3;
  }
  m->primType = primType;
  m->indices = indices;
  m->numIndices = indices ? numIndices : 0;
  // No reset: the stashed transform lives in the heap until the end step.
  return m->render[primType] && pipeline_execute(m->render[primType], m, false) ? 1 : 0;
}

// Ends the sequence without running a pipeline. Rendering again needs a new im3d_transform.
int im3d_end() {
  ImmediateModule* m = module();
  if (!m || !m->pending) {
    error_set(kModuleImmediate, kErrNoPendingTransform);
    return 0;
  }
  m->pending = false;
  m->vertices = m->indices = nullptr;
  m->numVertices = 0;
  m->numIndices = 0;
  for (ClusterSlot& s : m->stash) s = ClusterSlot{};
  return 1;
}

// The freeScratch and keepsMemory hooks come from the export layer's scratch buffers.
const ModuleDescriptor kImmediateModule = {
    .id = kModuleImmediate,
    .dataSize = sizeof(ImmediateModule),
    .slot = &g_slot,
    .open = module_open,
    .close = module_close,
    .freeScratch = im_free_scratch,
    .keepsMemory = im_keeps_memory,
};

}  // namespace rw

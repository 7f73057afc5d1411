// Pipeline records, editing, the compile step, runs, packets and their
// cluster slots, and the pipeline module (0x409): the PipelineHeap, the
// default render-state record and the default object pipelines.
#include "pipeline/pipeline.h"

#include <cstring>
#include <span>

#include "engine/constants.h"
#include "engine/engine.h"
#include "engine/error.h"
#include "engine/freelist.h"
#include "engine/memory.h"
#include "engine/module.h"
#include "pipeline/object_pipeline.h"
#include "scene/world.h"

namespace rw {

// Names indexed by cluster number, one per cluster, kClusterCount entries in all.
const char* const kClusterNames[kClusterCount] = {
    "RxObjSpace3DVertices.csl", "RxCamSpace3DVertices.csl", "RxScrSpace2DVertices.csl",
    "RxInterpolants.csl",       "MeshState.csl",            "RenderState.csl",
    "Indices.csl",              "RxScatter.csl",            "RxUVs.csl",
    "RxVSteps.csl",             "RGBAs.csl",                "CamNorms.csl",
    "RxTriPlanes.csl",          "OpenGLExtensionData.csl",  "Lights.csl",
};

namespace {

ModuleSlot g_slot;
// Pool that every Pipeline record is allocated from. It is null while the module is closed, which
// pipeline_create reports as a bad engine state.
FreeList* g_pipelinePool = nullptr;

constexpr std::uint32_t kHeapSuperBlockSize = 4096;
constexpr std::int32_t kPipelinesPerBlock = 64;

// Generic pipelines built at engine start, in order, before the device's own
// (Backend::pipelines). The generic processor path joins this list.
constexpr std::span<const PipelineBuild> kGenericPipelines{};

// A cluster number must index both kClusterNames and Packet::slots.
bool valid_cluster(std::int32_t c) { return c >= 0 && c < kClusterCount; }

// Calls the definition's term hook before freeing the zeroed private block that pipeline_unlock
// allocated.
void node_term(PipelineNode* n) {
  if (n->def && n->def->term) n->def->term(n);
  mem_free(n->privateData);
  n->privateData = nullptr;
}

// Looks up an output by exact name in the node definition; -1 means no such output.
std::int32_t output_index(const NodeDefinition* def, const char* name) {
  for (std::int32_t i = 0; i < def->numOutputs; ++i) {
    if (std::strcmp(def->outputs[i], name) == 0) return i;
  }
  return -1;
}

// Frees only data the slot owns: valid and not attached from outside. External data is left to its
// owner. The slot is always zeroed afterwards.
void release_slot(ClusterSlot* s) {
  if ((s->flags & kClusterValid) && !(s->flags & kClusterExternal) && s->data) pipeheap_free(pipeline_heap(), s->data);
  *s = ClusterSlot{};
}

// Destroys every pipeline built, the device's first (they may hand packets to
// generic ones), then the heap and the pool.
void release_module(PipelineModule* m) {
  for (int r = 0; r < kRoleCount; ++r) pipeline_destroy(m->backEnd[r]);
  for (int r = 0; r < kRoleCount; ++r) pipeline_destroy(m->generic[r]);
  pipeheap_destroy(m->heap);
  *m = PipelineModule{};
  if (g_pipelinePool) freelist_destroy(g_pipelinePool);
  g_pipelinePool = nullptr;
}

// Builds the generic list first, then the device's list. A later build for a role overwrites
// current[role], so a device pipeline becomes the active default over a generic one. Any failed
// build releases everything built so far and the open fails.
void* module_open(void* instance, std::int32_t offset, std::int32_t) {
  auto* m = module_data<PipelineModule>(instance, offset);
  m->heap = pipeheap_create(kHeapSuperBlockSize);
  g_pipelinePool = freelist_create(sizeof(Pipeline), kPipelinesPerBlock, 8);
  if (!m->heap || !g_pipelinePool) {
    release_module(m);
    return nullptr;
  }
  m->defaultRecord = kDefaultRenderStateRecord;
  const std::span<const PipelineBuild> lists[] = {
      kGenericPipelines, {backend().pipelines, static_cast<std::size_t>(backend().numPipelines)}};
  for (const auto& list : lists) {
    for (const PipelineBuild& b : list) {
      Pipeline* p = b.build();
      if (!p) {
        release_module(m);
        return nullptr;
      }
      (b.backEnd ? m->backEnd : m->generic)[b.role] = p;
      m->current[b.role] = p;
    }
  }
  // The render hook is installed only after every pipeline exists, and module_close clears it
  // before anything is destroyed.
  g_atomicPipelineRender = atomic_pipeline_render;
  return instance;
}

void* module_close(void* instance, std::int32_t offset, std::int32_t) {
  g_atomicPipelineRender = nullptr;
  release_module(module_data<PipelineModule>(instance, offset));
  return instance;
}

}  // namespace

PipelineModule* pipeline_module() { return module_data<PipelineModule>(g_slot); }
PipelineHeap* pipeline_heap() {
  PipelineModule* m = pipeline_module();
  return m ? m->heap : nullptr;
}
const RenderStateRecord& default_render_state_record() {
  PipelineModule* m = pipeline_module();
  return m ? m->defaultRecord : kDefaultRenderStateRecord;
}

// Passing null restores the role's built pipeline, preferring the device's over the generic one.
// An out-of-range role, or a closed module, returns false.
bool pipeline_set_default(std::int32_t role, Pipeline* p) {
  PipelineModule* m = pipeline_module();
  if (!m || role < 0 || role >= kRoleCount) return false;
  m->current[role] = p ? p : (m->backEnd[role] ? m->backEnd[role] : m->generic[role]);
  return true;
}

Pipeline* pipeline_get_default(std::int32_t role) {
  PipelineModule* m = pipeline_module();
  return m && role >= 0 && role < kRoleCount ? m->current[role] : nullptr;
}

// New pipelines start editable with no nodes and no capacity; nodes are added with
// pipeline_append.
Pipeline* pipeline_create(std::int32_t type) {
  if (!g_pipelinePool) {
    error_set(0, kErrBadEngineState);
    return nullptr;
  }
  auto* p = static_cast<Pipeline*>(freelist_alloc(g_pipelinePool));
  if (!p) return nullptr;
  *p = Pipeline{kPipelineEditable, type, nullptr, 0, 0, 0};
  return p;
}

// Accepts null. Each node's term hook runs before the node array and the record are freed.
void pipeline_destroy(Pipeline* p) {
  if (!p) return;
  for (std::int32_t i = 0; i < p->numNodes; ++i) node_term(&p->nodes[i]);
  mem_free(p->nodes);
  if (g_pipelinePool) freelist_free(g_pipelinePool, p);
}

// Puts a pipeline back into the editable state so nodes and links can be changed. It must then
// pass through pipeline_unlock again before it can run.
Pipeline* pipeline_lock(Pipeline* p) {
  if (!p) return nullptr;
  p->state = kPipelineEditable;
  return p;
}

// Every definition is checked before anything changes, so a rejected call leaves the pipeline
// untouched.
PipelineNode* pipeline_append(Pipeline* p, const NodeDefinition* const* defs, std::int32_t n) {
  if (!p || p->state != kPipelineEditable || n <= 0) {
    error_set(kModulePipeline, kErrInvalidValue);
    return nullptr;
  }
  for (std::int32_t i = 0; i < n; ++i) {
    if (!defs[i] || !defs[i]->body || defs[i]->numOutputs > kMaxNodeOutputs) {
      error_set(kModulePipeline, kErrInvalidValue);
      return nullptr;
    }
  }
  if (p->numNodes + n > p->capacity) {
    // Leaves four spare slots. For example, 3 nodes plus 2 new ones gives a capacity of 9.
    const std::int32_t capacity = p->numNodes + n + 4;
    auto* nodes = static_cast<PipelineNode*>(mem_realloc(p->nodes, sizeof(PipelineNode) * capacity));
    if (!nodes) {
      error_set(0, kErrNoMemory);
      return nullptr;
    }
    p->nodes = nodes;
    p->capacity = capacity;  // nodes refer to each other by index, so moving them is safe
  }
  const std::int32_t first = p->numNodes;
  for (std::int32_t i = 0; i < n; ++i) {
    PipelineNode& node = p->nodes[first + i];
    node = PipelineNode{};
    node.def = defs[i];
    node.pipeline = p;
    for (std::int32_t& o : node.outputs) o = -1;
    // Each new node except the last links output 0 to its successor; all other outputs start
    // unconnected (-1).
    if (i + 1 < n) node.outputs[0] = first + i + 1;
  }
  // Output 0 leads to the next node; the last node's ends the packet.
  if (first > 0 && p->nodes[first - 1].outputs[0] < 0) p->nodes[first - 1].outputs[0] = first;
  p->numNodes += n;
  return &p->nodes[first];
}

PipelineNode* pipeline_find_node(Pipeline* p, const char* name) {
  if (!p || !name) return nullptr;
  for (std::int32_t i = 0; i < p->numNodes; ++i) {
    if (std::strcmp(p->nodes[i].def->name, name) == 0) return &p->nodes[i];
  }
  return nullptr;
}

// Connects the named output of one node to another node. Both nodes are found by definition name,
// so with duplicate names the first match is used.
bool pipeline_send_output(Pipeline* p, const char* from, const char* output, const char* to) {
  PipelineNode* source = pipeline_find_node(p, from);
  PipelineNode* target = pipeline_find_node(p, to);
  const std::int32_t o = source && output ? output_index(source->def, output) : -1;
  // Only forward: a packet must never come back to a node it has passed.
  if (!target || o < 0 || p->state != kPipelineEditable || target <= source) {
    error_set(kModulePipeline, kErrInvalidValue);
    return false;
  }
  // Outputs store the target's index, not a pointer.
  source->outputs[o] = static_cast<std::int32_t>(target - p->nodes);
  return true;
}

// Extra cluster uses are limited to kMaxExtraClusters per node and are validated here, which is
// why pipeline_unlock ignores the result of accounting for them.
bool pipeline_add_cluster(PipelineNode* node, std::int32_t cluster, std::uint8_t use) {
  if (!node || !valid_cluster(cluster) || node->numExtra >= kMaxExtraClusters ||
      node->pipeline->state != kPipelineEditable) {
    error_set(kModulePipeline, kErrInvalidValue);
    return false;
  }
  node->extra[node->numExtra++] = ClusterRequirement{cluster, use};
  return true;
}

// Compiles the pipeline. Each node's declared and extra cluster uses become read and write
// bitmasks, for example cluster 3 sets bit 8, and the union of all of them goes into p->clusters.
// On any failure the pipeline stays editable.
Pipeline* pipeline_unlock(Pipeline* p) {
  if (!p || p->state != kPipelineEditable || p->numNodes == 0) {
    error_set(kModulePipeline, kErrInvalidValue);
    return nullptr;
  }
  std::uint32_t all = 0;
  for (std::int32_t i = 0; i < p->numNodes; ++i) {
    PipelineNode& n = p->nodes[i];
    n.reads = n.writes = 0;
    auto account = [&](const ClusterRequirement& r) {
      if (!valid_cluster(r.cluster)) return false;
      const std::uint32_t bit = 1u << r.cluster;
      if (r.use & kUseRead) n.reads |= bit;
      if (r.use & kUseWrite) n.writes |= bit;
      return true;
    };
    for (std::int32_t c = 0; c < n.def->numClusters; ++c) {
      if (!account(n.def->clusters[c])) {
        error_set(kModulePipeline, kErrInvalidValue);
        return nullptr;
      }
    }
    for (std::int32_t c = 0; c < n.numExtra; ++c) account(n.extra[c]);
    all |= n.reads | n.writes;
    // Private data is allocated zeroed only once. A node compiled again after pipeline_lock keeps
    // its existing block.
    if (!n.privateData && n.def->privateSize > 0) {
      n.privateData = mem_calloc(1, static_cast<std::size_t>(n.def->privateSize));
      if (!n.privateData) {
        error_set(0, kErrNoMemory);
        return nullptr;
      }
    }
    if (n.def->init && !n.def->init(&n)) return nullptr;
  }
  p->clusters = all;
  p->state = kPipelineCompiled;
  return p;
}

void packet_init(Packet* packet, Pipeline* p, void* object) {
  *packet = Packet{};
  packet->pipeline = p;
  packet->object = object;
}

void packet_release(Packet* packet) {
  for (ClusterSlot& s : packet->slots) release_slot(&s);
}

// Runs only the first node. Every later node is reached through node_dispatch calls from the
// bodies, so the result is the whole chain's result.
bool pipeline_run_packet(Pipeline* p, Packet* packet) {
  if (!p || p->state != kPipelineCompiled || p->numNodes == 0) return false;
  packet->pipeline = p;
  return p->nodes[0].def->body(&p->nodes[0], packet) != 0;
}

// The packet lives on the stack. Its slots are released after the run whether or not it succeeded,
// and the object is returned only on success.
void* pipeline_execute(Pipeline* p, void* object, bool reset) {
  PipelineHeap* heap = pipeline_heap();
  if (!p || !heap || p->state != kPipelineCompiled) return nullptr;
  if (reset && heap->dirty) pipeheap_reset(heap);
  Packet packet;
  packet_init(&packet, p, object);
  const bool ok = pipeline_run_packet(p, &packet);
  packet_release(&packet);
  return ok ? object : nullptr;
}

// An output number out of range fails the packet (0). An unconnected output ends it successfully
// (1).
int node_dispatch(PipelineNode* node, Packet* packet, std::int32_t output) {
  if (output < 0 || output >= kMaxNodeOutputs) return 0;
  const std::int32_t next = node->outputs[output];
  if (next < 0) return 1;
  PipelineNode* target = &node->pipeline->nodes[next];
  return target->def->body(target, packet);
}

// Returns null for a slot that was never initialised or attached. A write request on external data
// first copies capacity times stride bytes onto the pipeline heap, keeping current at the same
// offset, so the owner's buffer is never changed.
ClusterSlot* cluster_get(Packet* packet, std::int32_t cluster, bool forWrite) {
  if (!valid_cluster(cluster)) return nullptr;
  ClusterSlot* s = &packet->slots[cluster];
  if (!(s->flags & kClusterValid)) return nullptr;
  if (!forWrite) return s;
  if (s->flags & kClusterExternal) {
    // A node never writes into data it does not own.
    const std::uint32_t bytes = s->capacity * s->stride;
    void* copy = pipeheap_alloc(pipeline_heap(), bytes ? bytes : 1);
    if (!copy) {
      error_set(0, kErrNoMemory);
      return nullptr;
    }
    std::memcpy(copy, s->data, bytes);
    const auto offset = static_cast<std::uint8_t*>(s->current) - static_cast<std::uint8_t*>(s->data);
    s->data = copy;
    s->current = static_cast<std::uint8_t*>(copy) + offset;
    s->flags = static_cast<std::uint16_t>(s->flags & ~kClusterExternal);
  }
  s->flags |= kClusterWritten;
  return s;
}

// Any previous slot contents are released first. Zero bytes still allocates one byte, so data is
// never null on success, and the new slot starts empty with count 0.
ClusterSlot* cluster_init(Packet* packet, std::int32_t cluster, std::uint16_t stride, std::uint32_t capacity) {
  if (!valid_cluster(cluster) || !pipeline_heap()) return nullptr;
  ClusterSlot* s = &packet->slots[cluster];
  release_slot(s);
  const std::uint32_t bytes = stride * capacity;
  void* data = pipeheap_alloc(pipeline_heap(), bytes ? bytes : 1);
  if (!data) {
    error_set(0, kErrNoMemory);
    return nullptr;
  }
  *s = ClusterSlot{static_cast<std::uint16_t>(kClusterValid | kClusterWritten), stride, data, data, 0, capacity};
  return s;
}

// Goes through cluster_get for writing, so attached data is copied before it is reallocated.
// Shrinking below count clamps count to the new capacity.
ClusterSlot* cluster_resize(Packet* packet, std::int32_t cluster, std::uint32_t capacity) {
  ClusterSlot* s = cluster_get(packet, cluster, true);
  if (!s) return nullptr;
  const std::uint32_t bytes = s->stride * capacity;
  void* data = pipeheap_realloc(pipeline_heap(), s->data, bytes ? bytes : 1);
  if (!data) {
    error_set(0, kErrNoMemory);
    return nullptr;
  }
  const auto offset = static_cast<std::uint8_t*>(s->current) - static_cast<std::uint8_t*>(s->data);
  s->data = data;
  s->current = static_cast<std::uint8_t*>(data) + offset;
  s->capacity = capacity;
  if (s->count > capacity) s->count = capacity;
  return s;
}

// The slot borrows the caller's buffer with count and capacity both equal to count. release_slot
// never frees it, and the first write copies it.
ClusterSlot* cluster_attach(Packet* packet, std::int32_t cluster, void* data, std::uint16_t stride,
                            std::uint32_t count) {
  if (!valid_cluster(cluster)) return nullptr;
  ClusterSlot* s = &packet->slots[cluster];
  release_slot(s);
  *s = ClusterSlot{static_cast<std::uint16_t>(kClusterValid | kClusterExternal), stride, data, data, count, count};
  return s;
}

// Starts from the default record and overwrites each field the device getter reports. A failed
// query keeps the default, or the given fallback for the flags. Without a getter the defaults
// stand as they are.
void render_state_record_from_device(RenderStateRecord* out) {
  *out = kDefaultRenderStateRecord;
  const RenderStateGetFunction get = g_engine->device.renderStateGet;
  if (!get) return;
  auto read = [get](std::int32_t state, std::int32_t fallback) {
    std::intptr_t v = 0;
    return get(state, &v) ? static_cast<std::int32_t>(v) : fallback;
  };
  std::uint32_t flags = 0;
  if (read(kRsTexturePerspective, 1)) flags |= kRecordPerspective;
  if (read(kRsZTestEnable, 1)) flags |= kRecordZTest;
  if (read(kRsZWriteEnable, 1)) flags |= kRecordZWrite;
  if (read(kRsAlphaPrimitiveBuffer, 0)) flags |= kRecordAlphaPrimitiveBuffer;
  if (read(kRsVertexAlphaEnable, 0)) flags |= kRecordVertexAlpha;
  out->flags = flags;
  out->shadeMode = read(kRsShadeMode, out->shadeMode);
  out->srcBlend = read(kRsSrcBlend, out->srcBlend);
  out->destBlend = read(kRsDestBlend, out->destBlend);
  std::intptr_t raster = 0;
  out->raster = get(kRsTextureRaster, &raster) ? reinterpret_cast<Raster*>(raster) : nullptr;
  std::intptr_t both = 0;
  // A nonzero combined address mode sets both U and V. Otherwise each axis is queried on its own.
  if (get(kRsTextureAddress, &both) && both) {
    out->addressU = out->addressV = static_cast<std::int32_t>(both);
  } else {
    out->addressU = read(kRsTextureAddressU, out->addressU);
    out->addressV = read(kRsTextureAddressV, out->addressV);
  }
  out->filter = read(kRsTextureFilter, out->filter);
  out->borderColour = static_cast<std::uint32_t>(read(kRsBorderColour, static_cast<std::int32_t>(out->borderColour)));
  out->fogType = read(kRsFogType, out->fogType);
  out->fogColour = static_cast<std::uint32_t>(read(kRsFogColour, static_cast<std::int32_t>(out->fogColour)));
  std::intptr_t table = 0;
  out->fogTable = get(kRsFogTable, &table) ? reinterpret_cast<void*>(table) : nullptr;
}

// Registers the pipeline module with the engine. Its open and close build and tear down the heap,
// the pool and the default pipelines.
const ModuleDescriptor kPipelineModule = {
    .id = kModulePipeline,
    .dataSize = sizeof(PipelineModule),
    .slot = &g_slot,
    .open = module_open,
    .close = module_close,
};

}  // namespace rw

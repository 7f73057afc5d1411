// Render pipelines: chains of named nodes that pass packets of clusters from
// one node to the next. Owns the pipeline records, the packet's cluster slots
// (memory from the PipelineHeap), the render-state record and the module data
// holding the default object pipelines.
#pragma once

#include <cstdint>

#include "engine/pipeheap.h"
#include "imaging/raster.h"
#include "scene/math.h"

namespace rw {

enum ClusterId : std::int32_t {
  kClusterObjVertices = 0,
  kClusterCamVertices,
  kClusterScrVertices,
  kClusterInterpolants,
  kClusterMeshState,
  kClusterRenderState,
  kClusterIndices,
  kClusterScatter,
  kClusterUVs,
  kClusterVSteps,
  kClusterRGBAs,
  kClusterCamNorms,
  kClusterTriPlanes,
  kClusterOpenGLExtension,
  kClusterLights,
  kClusterCount,
};
extern const char* const kClusterNames[kClusterCount];

enum ClusterFlags : std::uint16_t { kClusterValid = 0x1, kClusterExternal = 0x2, kClusterWritten = 0x8 };

struct ClusterSlot {
  std::uint16_t flags;
  std::uint16_t stride;
  void* data;
  void* current;
  std::uint32_t count;
  std::uint32_t capacity;
};

// How a node uses a cluster.
enum ClusterUse : std::uint8_t { kUseRead = 0x1, kUseWrite = 0x2, kUseRequired = 0x4 };
struct ClusterRequirement {
  std::int32_t cluster;
  std::uint8_t use;
};

struct Pipeline;
struct PipelineNode;
struct Packet;

using NodeBody = int (*)(PipelineNode* node, Packet* packet);
using NodeInit = int (*)(PipelineNode* node);
using NodeTerm = void (*)(PipelineNode* node);

inline constexpr int kMaxNodeOutputs = 4;
inline constexpr int kMaxExtraClusters = 8;

struct NodeDefinition {
  const char* name;
  NodeBody body;
  NodeInit init;  // may be null
  NodeTerm term;  // may be null
  const ClusterRequirement* clusters;
  std::int32_t numClusters;
  const char* const* outputs;  // output 0 leads to the next node unless re-sent
  std::int32_t numOutputs;
  std::int32_t privateSize;  // zeroed bytes kept per node (callbacks, settings)
};

struct PipelineNode {
  const NodeDefinition* def;
  Pipeline* pipeline;
  std::int32_t outputs[kMaxNodeOutputs];  // node index, -1 where the packet ends
  ClusterRequirement extra[kMaxExtraClusters];
  std::int32_t numExtra;
  std::uint32_t reads;   // cluster bits, worked out by the compile step
  std::uint32_t writes;
  void* privateData;
};

enum PipelineState : std::int32_t { kPipelineEditable = 1, kPipelineCompiled = 2 };
enum PipelineType : std::int32_t { kPipelineImmediate = 1, kPipelineObject = 2 };

struct Pipeline {
  std::int32_t state;
  std::int32_t type;
  PipelineNode* nodes;
  std::int32_t numNodes;
  std::int32_t capacity;
  std::uint32_t clusters;  // every cluster some node uses
};

struct Packet {
  Pipeline* pipeline;
  void* object;
  ClusterSlot slots[kClusterCount];
};

// Mesh state: one per packet, written by the instance nodes.
enum MeshStateFlags : std::int32_t { kMeshTextured = 0x4 };
inline constexpr std::uint32_t kMatrixIdentityFlag = 0x20000;
struct MeshState {
  void* source;
  std::int32_t primType;
  std::int32_t numVertices;
  std::int32_t numIndices;
  std::int32_t numPrimitives;
  Matrix world;  // flag 0x20000: not applied, the data is already in world space
  std::uint8_t materialColour[4];
  float ambient, specular, diffuse;
  std::int32_t flags;
};

enum RenderRecordFlags : std::uint32_t {
  kRecordPerspective = 0x1,
  kRecordZTest = 0x2,
  kRecordZWrite = 0x4,
  kRecordVertexAlpha = 0x8,
  kRecordAlphaPrimitiveBuffer = 0x20,
};
struct RenderStateRecord {
  std::uint32_t flags;
  std::int32_t shadeMode;
  std::int32_t srcBlend;
  std::int32_t destBlend;
  Raster* raster;
  std::int32_t addressU;
  std::int32_t addressV;
  std::int32_t filter;
  std::uint32_t borderColour;
  std::int32_t fogType;
  std::uint32_t fogColour;
  void* fogTable;
};
inline constexpr RenderStateRecord kDefaultRenderStateRecord = {
    7, 2, 5, 6, nullptr, 1, 1, 2, 0xFFFFFFFFu, 0, 0xFFFFFFFFu, nullptr};

// Editing and compiling.
Pipeline* pipeline_create(std::int32_t type);
void pipeline_destroy(Pipeline* p);
Pipeline* pipeline_lock(Pipeline* p);  // open for editing
// Appends nodes in order; answers the first appended node or null.
PipelineNode* pipeline_append(Pipeline* p, const NodeDefinition* const* defs, std::int32_t n);
PipelineNode* pipeline_find_node(Pipeline* p, const char* name);
// Sends the named output of `from` to the node named `to`.
bool pipeline_send_output(Pipeline* p, const char* from, const char* output, const char* to);
bool pipeline_add_cluster(PipelineNode* node, std::int32_t cluster, std::uint8_t use);
Pipeline* pipeline_unlock(Pipeline* p);  // close: compile

// Running. A set reset flag resets the heap first when it has been used.
void* pipeline_execute(Pipeline* p, void* object, bool reset);
// Runs a prepared packet from the pipeline's first node (scatter into another pipeline).
bool pipeline_run_packet(Pipeline* p, Packet* packet);
void packet_init(Packet* packet, Pipeline* p, void* object);
// Frees what the packet owns; external data stays.
void packet_release(Packet* packet);
// Passes the packet to the node connected to the output; answers 1 when the packet ends there.
int node_dispatch(PipelineNode* node, Packet* packet, std::int32_t output);

// Clusters inside a body. Getting for writing copies external data first;
// null when it holds nothing or memory runs out.
ClusterSlot* cluster_get(Packet* packet, std::int32_t cluster, bool forWrite);
ClusterSlot* cluster_init(Packet* packet, std::int32_t cluster, std::uint16_t stride, std::uint32_t capacity);
// To `capacity` elements, contents kept (a growing Lights cluster); external data is copied first.
ClusterSlot* cluster_resize(Packet* packet, std::int32_t cluster, std::uint32_t capacity);
ClusterSlot* cluster_attach(Packet* packet, std::int32_t cluster, void* data, std::uint16_t stride,
                            std::uint32_t count);

// The record as the back end's render states hold it now.
void render_state_record_from_device(RenderStateRecord* out);

// The module data: heap, default record and the default object pipelines.
enum PipelineRole : std::int32_t { kRoleAtomic = 0, kRoleSector = 1, kRoleMaterial = 2, kRoleCount = 3 };
struct PipelineModule {
  PipelineHeap* heap;
  RenderStateRecord defaultRecord;
  Pipeline* current[kRoleCount];
  Pipeline* generic[kRoleCount];
  Pipeline* backEnd[kRoleCount];
};
PipelineModule* pipeline_module();
PipelineHeap* pipeline_heap();
const RenderStateRecord& default_render_state_record();
// Null restores the back end's version, or the generic one where there is none.
bool pipeline_set_default(std::int32_t role, Pipeline* p);
Pipeline* pipeline_get_default(std::int32_t role);

// One entry of the start-up lists (the generic ones, then Backend::pipelines):
// built in order when the engine starts, each becoming its role's default; a
// failure destroys everything built so far and fails the start.
struct PipelineBuild {
  std::int32_t role;
  bool backEnd;  // false: generic version
  Pipeline* (*build)();
};

struct ModuleDescriptor;
extern const ModuleDescriptor kPipelineModule;

}  // namespace rw

// Light enumeration and material scatter for the object pipelines. The
// Lights cluster is an array of Light pointers that grows 8 at a time.
#include "pipeline/object_pipeline.h"

#include "scene/world.h"

namespace rw {
namespace {

// The Lights cluster starts with room for this many pointers and grows by the same step whenever
// it fills. For example, the ninth light resizes the capacity from 8 to 16.
constexpr std::uint32_t kLightsGrowth = 8;

// Callback state for one light walk: the packet being filled, and a flag that stays set after the
// first failure.
struct Gather {
  Packet* packet;
  bool failed;
};

// Appends one light pointer to the packet's Lights cluster. Once a failure is recorded, every
// later light is ignored, so the caller sees the walk as failed.
void add_light(Light* light, void* data) {
  auto* g = static_cast<Gather*>(data);
  if (g->failed) return;
  ClusterSlot* s = cluster_get(g->packet, kClusterLights, true);
  // Grow only when the cluster is full. A null slot from cluster_get or cluster_resize falls
  // through to the failure branch below.
  if (s && s->count == s->capacity) s = cluster_resize(g->packet, kClusterLights, s->capacity + kLightsGrowth);
  if (!s) {
    g->failed = true;
    return;
  }
  static_cast<Light**>(s->data)[s->count++] = light;
}

// Unlit objects still get an empty cluster, so the submit node sees no lights.
bool start_lights(Packet* packet) {
  ClusterSlot* s = cluster_init(packet, kClusterLights, sizeof(Light*), kLightsGrowth);
  if (s) s->count = 0;
  return s != nullptr;
}

// Lights are gathered only for an Atomic whose geometry carries the light flag and whose world is
// the current one. Otherwise the packet moves on with the empty cluster. A gather failure returns
// 0 without dispatching.
int atomic_enumerate_lights(PipelineNode* node, Packet* packet) {
  if (!start_lights(packet)) return 0;
  auto* a = static_cast<Atomic*>(packet->object);
  World* w = world_current();
  if (w && a->geometry && (a->geometry->flags & kGeometryLight) && world_of_atomic(a) == w) {
    Gather g{packet, false};
    world_atomic_lights(w, a, add_light, &g);
    if (g.failed) return 0;
  }
  return node_dispatch(node, packet, 0);
}

// Same as the Atomic version, but the light flag is tested on the current world itself.
int sector_enumerate_lights(PipelineNode* node, Packet* packet) {
  if (!start_lights(packet)) return 0;
  World* w = world_current();
  if (w && (w->flags & kGeometryLight)) {
    Gather g{packet, false};
    world_sector_lights(w, static_cast<WorldSector*>(packet->object), add_light, &g);
    if (g.failed) return 0;
  }
  return node_dispatch(node, packet, 0);
}

// The material comes from the packet's scatter data. If there is no such data, or the material has
// no pipeline, the default material pipeline is used.
int material_scatter(PipelineNode*, Packet* packet) {
  const ClusterSlot* s = cluster_get(packet, kClusterScatter, false);
  const Material* m = s ? static_cast<const ScatterData*>(s->data)->material : nullptr;
  Pipeline* p = m && m->pipeline ? static_cast<Pipeline*>(m->pipeline) : pipeline_get_default(kRoleMaterial);
  // pipeline_run_packet overwrites packet->pipeline, so it is saved here and restored afterwards.
  // The rest of the calling pipeline then still sees its own pipeline.
  Pipeline* self = packet->pipeline;
  const bool ok = pipeline_run_packet(p, packet);
  packet->pipeline = self;
  return ok ? 1 : 0;
}

// The light nodes declare only a write of Lights; material scatter declares the scatter cluster as
// read and required.
constexpr ClusterRequirement kLightsClusters[] = {{kClusterLights, kUseWrite}};
constexpr ClusterRequirement kScatterClusters[] = {{kClusterScatter, kUseRead | kUseRequired}};

}  // namespace

const NodeDefinition kAtomicEnumerateLights = {
    "AtomicEnumerateLights.csl", atomic_enumerate_lights, nullptr, nullptr, kLightsClusters, 1, nullptr, 0, 0};
const NodeDefinition kSectorEnumerateLights = {
    "WorldSectorEnumerateLights.csl", sector_enumerate_lights, nullptr, nullptr, kLightsClusters, 1, nullptr, 0, 0};
const NodeDefinition kMaterialScatter = {
    "MaterialScatter.csl", material_scatter, nullptr, nullptr, kScatterClusters, 1, nullptr, 0, 0};

// Returns a unchanged when no pipeline exists. Otherwise pipeline_execute resets the heap first
// and returns a on success or null on failure.
Atomic* atomic_pipeline_render(Atomic* a) {
  auto* p = a->pipeline ? static_cast<Pipeline*>(a->pipeline) : pipeline_get_default(kRoleAtomic);
  if (!p) return a;  // a device without object pipelines draws nothing
  return static_cast<Atomic*>(pipeline_execute(p, a, true));
}

}  // namespace rw

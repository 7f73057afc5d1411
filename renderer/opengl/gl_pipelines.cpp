// The OpenGL object pipelines: the atomic and world-sector instance nodes
// (interleaved 36-byte vertices and 32-bit indices kept in the instance
// cache), "OpenGLSubmitWithLight.csl" (fixed-function lights, material,
// render states, draw) and the builders of the device's default pipelines.
#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/arena.h"
#include "engine/constants.h"
#include "imaging/texture.h"
#include "opengl/gl_device.h"
#include "pipeline/object_pipeline.h"
#include "scene/world.h"

namespace rw::gl {
namespace {

// Turns Atomic and WorldSector packets into cached GPU-ready vertex and index blocks, then draws
// them through fixed-function GL. An instance node builds or refreshes a cache entry and emits one
// packet per mesh, carrying mesh state, a render-state record and scatter data; the scatter and
// light nodes follow it. The submit node then sets up GL lights, adds processor-side lights into a
// private copy of the vertex colours, binds vertex arrays and the texture, draws, and restores
// client state. Light parameters already sent are remembered across draws until the GL context or
// view epoch changes.
const auto& kModes = kPrimitiveModes;

// Interleaved layout read directly by glVertexPointer, glNormalPointer, glColorPointer and
// glTexCoordPointer using sizeof(Vertex) as the stride, so any field change must keep those
// offsets in step.
struct Vertex {
  float position[3];
  float normal[3];
  std::uint8_t colour[4];
  float uv[2];
};
static_assert(sizeof(Vertex) == 36 && offsetof(Vertex, normal) == 12 && offsetof(Vertex, colour) == 24 &&
              offsetof(Vertex, uv) == 28);

// The cache entry's payload: this header, the mesh records, the indices, the vertices
// (the header keeps the records that follow it aligned).
struct alignas(8) Instance {
  // Copied from the mesh header when built; atomic_instance rebuilds the entry when it no longer
  // equals the mesh's current serial.
  std::uint16_t serial;
  std::int32_t numMeshes;
  std::int32_t numVertices;
  std::int32_t totalIndices;
  // 4 when the mesh is stripped, 3 otherwise; emit_meshes derives primitive counts from it and
  // default_render uses it to pick the GL mode.
  std::int32_t primType;
};
struct InstanceMesh {
  Material* material;
  std::int32_t firstIndex;
  std::int32_t numIndices;
  // Set by fill_vertices when any vertex colour of this mesh ends below 255 alpha; turned into
  // kRecordVertexAlpha on the render record.
  bool vertexAlpha;
};

Instance* instance_of(ResourceEntry* e) { return static_cast<Instance*>(resource_payload(e)); }
// Each accessor steps past the block before it, so numMeshes and totalIndices must be written
// before indices_of or vertices_of is called.
InstanceMesh* meshes_of(Instance* in) { return reinterpret_cast<InstanceMesh*>(in + 1); }
std::uint32_t* indices_of(Instance* in) { return reinterpret_cast<std::uint32_t*>(meshes_of(in) + in->numMeshes); }
Vertex* vertices_of(Instance* in) { return reinterpret_cast<Vertex*>(indices_of(in) + in->totalIndices); }

// True when either texture flag is set.
bool textured(std::uint32_t flags) { return flags & (kGeometryTextured | kGeometryTextured2); }

// Positions and normals from the interpolator's targets; colours and
// texture coordinates too when `all`.
void fill_vertices(Instance* in, Geometry* g, const Interpolator* ip, bool all) {
  Vertex* v = vertices_of(in);
  // Without an interpolator both targets are 0; an out-of-range start or end also falls back to
  // target 0 for both.
  std::int32_t start = ip ? ip->startMorph : 0, end = ip ? ip->endMorph : 0;
  if (start < 0 || start >= g->numMorphTargets || end < 0 || end >= g->numMorphTargets) start = end = 0;
  const MorphTarget& s = g->morphTargets[start];
  const MorphTarget& e = g->morphTargets[end];
  // For example position 0.25 and recipTime 2 give t = 0.5, halfway between the two targets; equal
  // targets give t = 0, so ip is never read then.
  const float t = start != end ? ip->position * ip->recipTime : 0.0f;
  // Normals are blended only when the geometry says it has them and both targets supply them;
  // otherwise they are zeroed.
  const bool normals = (g->flags & kGeometryNormals) && s.normals && e.normals;
  for (std::int32_t i = 0; i < in->numVertices; ++i) {
    const V3d p0 = s.vertices[i], p1 = e.vertices[i];
    v[i].position[0] = p0.x + (p1.x - p0.x) * t;
    v[i].position[1] = p0.y + (p1.y - p0.y) * t;
    v[i].position[2] = p0.z + (p1.z - p0.z) * t;
    if (normals) {
      const V3d n0 = s.normals[i], n1 = e.normals[i];
      v[i].normal[0] = n0.x + (n1.x - n0.x) * t;
      v[i].normal[1] = n0.y + (n1.y - n0.y) * t;
      v[i].normal[2] = n0.z + (n1.z - n0.z) * t;
    } else {
      v[i].normal[0] = v[i].normal[1] = v[i].normal[2] = 0.0f;
    }
  }
  // A partial refresh stops here, leaving colours, UVs and the per-mesh vertexAlpha flags as they
  // were.
  if (!all) return;
  const bool uv = textured(g->flags) && g->texCoords[0];
  for (std::int32_t i = 0; i < in->numVertices; ++i) {
    v[i].uv[0] = uv ? g->texCoords[0][i].u : 0.0f;
    v[i].uv[1] = uv ? g->texCoords[0][i].v : 0.0f;
  }
  InstanceMesh* m = meshes_of(in);
  const std::uint32_t* idx = indices_of(in);
  // Without prelight colours every vertex gets the same fixed colour and no mesh is marked as
  // using vertex alpha.
  const bool prelit = (g->flags & kGeometryPrelit) && g->preLitLum;
  if (!prelit) {
    for (std::int32_t i = 0; i < in->numVertices; ++i) std::memcpy(v[i].colour, "\0\0\0\xFF", 4);
    for (std::int32_t k = 0; k < in->numMeshes; ++k) m[k].vertexAlpha = false;
    return;
  }
  // Unmodulated prelight colours are copied as-is, and any translucent vertex marks every mesh,
  // since the check is made over all vertices.
  if (!(g->flags & kGeometryModulateMaterialColor)) {
    bool alpha = false;
    for (std::int32_t i = 0; i < in->numVertices; ++i) {
      const RwRGBA c = g->preLitLum[i];
      v[i].colour[0] = c.red, v[i].colour[1] = c.green, v[i].colour[2] = c.blue, v[i].colour[3] = c.alpha;
      alpha |= c.alpha < 255;
    }
    for (std::int32_t k = 0; k < in->numMeshes; ++k) m[k].vertexAlpha = alpha;
    return;
  }
  // Modulated colours are written per mesh through its indices, so a vertex shared by two meshes
  // ends with the last mesh's product. Example: prelight 200 with material 128 gives 200/255*128 =
  // 100.4, stored as 100.
  for (std::int32_t k = 0; k < in->numMeshes; ++k) {
    static constexpr RwRGBA kWhite = {255, 255, 255, 255};
    const RwRGBA mc = m[k].material ? m[k].material->color : kWhite;
    const std::uint8_t mch[4] = {mc.red, mc.green, mc.blue, mc.alpha};
    m[k].vertexAlpha = false;
    for (std::int32_t i = 0; i < m[k].numIndices; ++i) {
      const std::uint32_t vi = idx[m[k].firstIndex + i];
      const RwRGBA c = g->preLitLum[vi];
      const std::uint8_t ch[4] = {c.red, c.green, c.blue, c.alpha};
      for (int j = 0; j < 4; ++j) {
        v[vi].colour[j] = static_cast<std::uint8_t>(static_cast<float>(ch[j]) * (1.0f / 255.0f) * mch[j]);
      }
      m[k].vertexAlpha |= v[vi].colour[3] < 255;
    }
  }
}

// Cache entries hold only plain data, so freeing them needs no extra work.
void no_destroy(ResourceEntry*) {}

// Allocates one entry holding header, mesh records, indices and vertices, fills all four, and
// returns null only when allocation fails.
ResourceEntry* build_instance(void* owner, ResourceEntry** slot, Geometry* g, const Interpolator* ip) {
  const MeshHeader* h = g->mesh;
  // For example 2 meshes, 30 indices and 20 vertices need the header, two records, 120 bytes of
  // indices and 720 bytes of vertices.
  const std::uint32_t bytes = static_cast<std::uint32_t>(sizeof(Instance) + sizeof(InstanceMesh) * h->meshCount +
                                                         4u * h->totalIndexCount + sizeof(Vertex) * g->numVertices);
  ResourceEntry* e = resource_alloc(owner, slot, bytes, no_destroy);
  if (!e) return nullptr;
  // The header must be written first because meshes_of, indices_of and vertices_of read its
  // counts.
  Instance* in = instance_of(e);
  *in = Instance{h->serial, h->meshCount, g->numVertices, h->totalIndexCount,
                 (h->flags & kMeshStrips) ? 4 : 3};
  InstanceMesh* m = meshes_of(in);
  std::uint32_t* idx = indices_of(in);
  // Running offset into the shared index array; each mesh's range starts where the previous one
  // ended.
  std::int32_t first = 0;
  const Mesh* src = mesh_records(h);
  for (std::int32_t k = 0; k < h->meshCount; ++k) {
    m[k] = InstanceMesh{src[k].material, first, src[k].indexCount, false};
    for (std::int32_t i = 0; i < src[k].indexCount; ++i) idx[first + i] = mesh_index(src[k], i);
    first += src[k].indexCount;
  }
  // A fresh entry is always filled completely, colours and UVs included.
  fill_vertices(in, g, ip, true);
  return e;
}

// One packet per mesh, handed to `output`.
int emit_meshes(PipelineNode* node, Packet* packet, Instance* in, std::uint32_t flags, const Matrix& world,
                const RwSurfaceProperties& surface) {
  // The same packet is reused for every mesh: its clusters are reinitialised and overwritten each
  // pass, and it is dispatched once per mesh.
  InstanceMesh* m = meshes_of(in);
  for (std::int32_t k = 0; k < in->numMeshes; ++k) {
    ClusterSlot* ms = cluster_init(packet, kClusterMeshState, sizeof(MeshState), 1);
    ClusterSlot* rs = cluster_init(packet, kClusterRenderState, sizeof(RenderStateRecord), 1);
    ClusterSlot* sc = cluster_init(packet, kClusterScatter, sizeof(ScatterData), 1);
    // A failed cluster setup aborts the remaining meshes and reports failure.
    if (!ms || !rs || !sc) return 0;
    Material* mat = m[k].material;
    auto* state = static_cast<MeshState*>(ms->data);
    *state = MeshState{};
    state->source = packet->object;
    state->primType = in->primType;
    state->numVertices = in->numVertices;
    state->numIndices = m[k].numIndices;
    // Strips give indices minus two (5 indices make 3 triangles, clamped at 0); lists give indices
    // over three (9 make 3).
    state->numPrimitives = in->primType == 4 ? std::max(0, m[k].numIndices - 2) : m[k].numIndices / 3;
    state->world = world;
    static constexpr RwRGBA kWhite = {255, 255, 255, 255};
    const RwRGBA c = mat ? mat->color : kWhite;
    state->materialColour[0] = c.red, state->materialColour[1] = c.green;
    state->materialColour[2] = c.blue, state->materialColour[3] = c.alpha;
    // A mesh without a material falls back to the geometry's surface properties and to white for
    // colour.
    const RwSurfaceProperties sp = mat ? mat->surface : surface;
    state->ambient = sp.ambient, state->specular = sp.specular, state->diffuse = sp.diffuse;
    state->flags = static_cast<std::int32_t>(flags);
    auto* record = static_cast<RenderStateRecord*>(rs->data);
    *record = default_render_state_record();
    // Texture sampling state is copied only when texturing is on and the material's texture
    // actually has a raster; otherwise the default record stays.
    if (textured(flags) && mat && mat->texture && mat->texture->raster) {
      record->raster = mat->texture->raster;
      record->filter = mat->texture->filter;
      record->addressU = mat->texture->addressU;
      record->addressV = mat->texture->addressV;
    }
    if (m[k].vertexAlpha) record->flags |= kRecordVertexAlpha;
    static_cast<ScatterData*>(sc->data)->material = mat;
    ms->count = rs->count = sc->count = 1;
    // The whole vertex array is attached for every mesh, but only this mesh's slice of the
    // indices.
    if (!cluster_attach(packet, kClusterObjVertices, vertices_of(in), sizeof(Vertex),
                        static_cast<std::uint32_t>(in->numVertices)) ||
        !cluster_attach(packet, kClusterIndices, indices_of(in) + m[k].firstIndex, 4,
                        static_cast<std::uint32_t>(m[k].numIndices))) {
      return 0;
    }
    // Output 0 receives each mesh packet; a failed dispatch stops the loop.
    if (!node_dispatch(node, packet, 0)) return 0;
  }
  return 1;
}

// Returns 1 without drawing for atomics with no geometry, mesh, vertices or frame, and 0 only on
// allocation or dispatch failure.
int atomic_instance(PipelineNode* node, Packet* packet) {
  auto* a = static_cast<Atomic*>(packet->object);
  Geometry* g = a->geometry;
  if (!g || !g->mesh || g->mesh->meshCount == 0 || g->numVertices <= 0 || !a->object.frame) return 1;
  // One morph target: the Geometry's entry serves every Atomic using it.
  const bool shared = g->numMorphTargets == 1;
  // With several morph targets the interpolated vertices differ per Atomic, so the entry is owned
  // by and stored on the Atomic instead.
  void* owner = shared ? static_cast<void*>(g) : static_cast<void*>(a);
  auto** slot = reinterpret_cast<ResourceEntry**>(shared ? &g->resource : &a->resource);
  std::uint32_t lock = g->lockFlags;
  // A dirty interpolator forces positions and normals to be re-blended even if the geometry itself
  // was not locked.
  if (a->interpolator.flags & kInterpolatorDirty) lock |= kLockVertices | kLockNormals;
  ResourceEntry* e = *slot;
  // A missing entry or a changed mesh serial means the layout may differ, so the old entry is
  // freed and a new one built.
  if (!e || instance_of(e)->serial != g->mesh->serial) {
    if (e) resource_free(e);
    e = build_instance(owner, slot, g, &a->interpolator);
    if (!e) return 0;
  } else {
    // Lock bits other than vertices and normals (for example prelight or texture coordinates) make
    // the refresh rewrite colours and UVs too.
    if (lock) fill_vertices(instance_of(e), g, &a->interpolator, (lock & ~(kLockVertices | kLockNormals)) != 0);
    resource_use(e);
  }
  // Clearing the lock and dirty flags here means the next frame reuses the cached vertices unless
  // something changes again.
  g->lockFlags = 0;
  a->interpolator.flags &= ~kInterpolatorDirty;
  Matrix world = *frame_get_ltm(a->object.frame);
  // Clearing the identity flag makes later stages (normalization choice, processor-light
  // inversion, matrix push) treat the world matrix as a general transform.
  world.flags &= ~kMatrixIdentityFlag;
  return emit_meshes(node, packet, instance_of(e), g->flags, world, g->surface);
}

// Sectors made here carry no geometry of their own, so there is nothing to instance yet.
int sector_instance(PipelineNode*, Packet* packet) {
  const auto* s = static_cast<const WorldSector*>(packet->object);
  // A sector that does carry a mesh makes the node report failure rather than draw.
  return s && s->mesh ? 0 : 1;
}

// Submission.
using RenderCallback = int (*)(Packet* packet, ClusterSlot* vertices, ClusterSlot* indices, MeshState* mesh);

int default_render(Packet*, ClusterSlot* vertices, ClusterSlot* indices, MeshState* mesh) {
  // Types outside 0 to 6 fall back to entry 0 of kModes.
  const std::int32_t type = mesh->primType >= 0 && mesh->primType <= 6 ? mesh->primType : 0;
  // Indexed drawing is used whenever a non-empty index cluster exists; otherwise the vertices are
  // drawn in order.
  if (indices && indices->data && indices->count) {
    glDrawElements(kModes[type], static_cast<GLsizei>(indices->count), GL_UNSIGNED_INT, indices->data);
  } else {
    glDrawArrays(kModes[type], 0, static_cast<GLsizei>(vertices->count));
  }
  return 1;
}

// Per-node private data; a null render pointer selects default_render.
struct SubmitData {
  RenderCallback render;
};

// Passes integer state values through the pointer-typed render-state setter.
void set(std::int32_t state, std::intptr_t value) { render_state_set(state, reinterpret_cast<void*>(value)); }

// GL lights enabled by the last draw; those a draw does not use are turned off.
std::int32_t g_lightsOn = 0;

// What a GL light was last sent. A light's position is kept in eye space, so
// what was sent holds only for the view it was sent under (the view epoch).
struct SentLight {
  GLfloat diffuse[4];
  GLfloat position[4];
  GLfloat direction[3];
  GLfloat spotCutoff;
  GLfloat spotExponent;
  GLfloat attenuation[3];
};
// Only the first 8 GL lights are cached; higher indices are resent on every draw.
constexpr std::int32_t kCachedLights = 8;
struct LightCache {
  // Context and epoch the cached entries belong to; a mismatch discards them all.
  const void* context = nullptr;
  std::uint32_t epoch = 0;
  bool valid[kCachedLights] = {};
  SentLight sent[kCachedLights];
};
LightCache g_sent;

// Sending the same light again for every mesh makes the driver revalidate its
// lighting state per draw; only what changed is sent.
void send_light(GLenum gl, std::int32_t index, const SentLight& p) {
  // A new context or view invalidates every cached light, because eye-space positions depend on
  // the view they were sent under.
  if (g_sent.context != g_gl.context || g_sent.epoch != g_gl.viewEpoch) {
    g_sent = LightCache{};
    g_sent.context = g_gl.context;
    g_sent.epoch = g_gl.viewEpoch;
  }
  const bool cached = index < kCachedLights;
  // Bytewise comparison works because SentLight is built from zeroed storage in set_lights, so
  // unused fields always match.
  if (cached && g_sent.valid[index] && std::memcmp(&g_sent.sent[index], &p, sizeof p) == 0) return;
  static constexpr GLfloat kBlack[4] = {0.0f, 0.0f, 0.0f, 1.0f};
  // Ambient per light is always black; scene ambient goes through the light model instead.
  glLightfv(gl, GL_AMBIENT, kBlack);
  glLightfv(gl, GL_DIFFUSE, p.diffuse);
  glLightfv(gl, GL_POSITION, p.position);
  glLightfv(gl, GL_SPOT_DIRECTION, p.direction);
  glLightf(gl, GL_SPOT_CUTOFF, p.spotCutoff);
  glLightf(gl, GL_SPOT_EXPONENT, p.spotExponent);
  glLightf(gl, GL_CONSTANT_ATTENUATION, p.attenuation[0]);
  glLightf(gl, GL_LINEAR_ATTENUATION, p.attenuation[1]);
  glLightf(gl, GL_QUADRATIC_ATTENUATION, p.attenuation[2]);
  if (cached) {
    g_sent.sent[index] = p;
    g_sent.valid[index] = true;
  }
}

// Summary of what set_lights found, used by submit_with_light to choose lighting, colour-material
// and processor paths.
struct LightUse {
  bool lit = false;
  bool ambient = false;
  bool processor = false;
  Light* processorLights[kCachedLights] = {};
  std::int32_t numProcessor = 0;
  // Ambient lights add their colours onto zero; alpha stays 1 for glLightModelfv.
  float ambientSum[4] = {0.0f, 0.0f, 0.0f, 1.0f};
};

LightUse set_lights(const ClusterSlot* lights) {
  LightUse use;
  const std::int32_t limit = max_lights();
  std::int32_t used = 0;
  const std::uint32_t n = lights ? lights->count : 0;
  // Once the GL limit is reached, no further lights of any kind are examined, ambient and
  // processor lights included.
  for (std::uint32_t i = 0; i < n && used < limit; ++i) {
    Light* l = static_cast<Light* const*>(lights->data)[i];
    const std::int32_t type = l->object.subtype;
    if (type == kLightAmbient) {
      for (int j = 0; j < 3; ++j) use.ambientSum[j] += l->color[j];
      use.ambient = true;
      continue;
    }
    // Unattenuated point, spot and soft spot lights are handled on the processor; beyond 8 of them
    // the rest are marked but not kept.
    if (type >= kLightPoint && type <= kLightSoftSpot) {
      use.processor = true;
      if (use.numProcessor < kCachedLights) use.processorLights[use.numProcessor++] = l;
      continue;
    }
    // Only directional and the attenuated point/spot/soft spot types become GL lights; other types
    // are skipped without using a slot.
    if (type != kLightDirectional && (type < kLightPointAttenuated || type > kLightSoftSpotAttenuated)) continue;
    // GL light slots are assigned in order of use, so the same Light may land in a different slot
    // on another draw.
    const GLenum gl = GL_LIGHT0 + static_cast<GLenum>(used);
    const Matrix* m = frame_get_ltm(l->object.frame);
    SentLight p{};
    std::memcpy(p.diffuse, l->color, sizeof p.diffuse);
    // Cutoff 180 with constant attenuation 1 gives a plain unattenuated light unless overwritten
    // below.
    p.spotCutoff = 180.0f;
    p.attenuation[0] = 1.0f;
    if (type == kLightDirectional) {
      // Position w stays 0 from zero-initialisation, so GL treats this as a directional light
      // pointing along the frame's at axis.
      p.position[0] = -m->at.x, p.position[1] = -m->at.y, p.position[2] = -m->at.z;
    } else {
      p.position[0] = m->pos.x, p.position[1] = m->pos.y, p.position[2] = m->pos.z, p.position[3] = 1.0f;
      if (const LightAttenuation* att = light_get_attenuation(l)) {
        std::memcpy(p.attenuation, att->coefficients, sizeof p.attenuation);
        // Only the soft spot variant takes the attenuation parameter as its spot exponent.
        if (type == kLightSoftSpotAttenuated) p.spotExponent = static_cast<float>(att->parameter);
      }
      if (type != kLightPointAttenuated) {
        p.direction[0] = m->at.x, p.direction[1] = m->at.y, p.direction[2] = m->at.z;
        // The cone value is negated before acos: cone -0.5 gives acos(0.5) = 60 degrees, and cone
        // 0 gives 90, the largest allowed.
        const float degrees = std::acos(std::clamp(-l->cone, -1.0f, 1.0f)) * 57.29579f;
        p.spotCutoff = std::clamp(degrees, 0.0f, 90.0f);
      }
    }
    send_light(gl, used++, p);
    glEnable(gl);
    use.lit = true;
  }
  // Slots enabled by the previous draw but not used now are switched off, so a light never lingers
  // into the next mesh.
  for (std::int32_t i = used; i < g_lightsOn; ++i) glDisable(GL_LIGHT0 + static_cast<GLenum>(i));
  g_lightsOn = used;
  return use;
}

// Point, spot and soft spot lights (128 to 130) added into the vertex colours
// of the packet's own copy of the vertices; the cached instance keeps the unlit colours.
void light_on_processor(Light* l, Vertex* v, std::int32_t n, const MeshState& mesh) {
  // Works in the mesh's object space: the light's position and axis are brought into it rather
  // than transforming every vertex.
  const Matrix* lm = frame_get_ltm(l->object.frame);
  V3d p = lm->pos, a = lm->at;
  float s = 1.0f;
  if (!(mesh.world.flags & kMatrixIdentityFlag)) {
    Matrix inverse{};
    matrix_invert(&inverse, &mesh.world);
    transform_points_default(&p, &lm->pos, 1, &inverse);
    transform_vectors_default(&a, &lm->at, 1, &inverse);
    const float al = std::sqrt(dot(a, a));
    if (al > 0.0f) a = scale(a, 1.0f / al);
    // The inverse's at-axis length rescales the radius; a world scale of 2 gives s = 0.5, so
    // radius 10 becomes 5 in object space.
    s = std::sqrt(dot(inverse.at, inverse.at));
  }
  const float r = l->radius * s;
  // A zero or negative radius lights nothing.
  if (r <= 0.0f) return;
  const float recipR = 1.0f / r, r2 = r * r;
  const float saved[4] = {l->color[0], l->color[1], l->color[2], l->color[3]};
  const bool modulate = mesh.flags & kGeometryModulateMaterialColor;
  // For modulated meshes the light's colour is temporarily multiplied by the material colour, and
  // restored at the end.
  if (modulate) {
    float c[4];
    for (int j = 0; j < 4; ++j) c[j] = saved[j] * mesh.materialColour[j] * (1.0f / 255.0f);
    light_set_color(l, c);
  }
  const bool grey = l->object.privateFlags & kLightGrey;
  // Grey lights use a single intensity from the red channel for all three components.
  const float k = (grey ? l->color[0] : 1.0f) * mesh.diffuse * 255.0f;
  const std::int32_t type = l->object.subtype;
  const float c = l->cone;
  for (std::int32_t i = 0; i < n; ++i) {
    const V3d pos{v[i].position[0], v[i].position[1], v[i].position[2]};
    const V3d nn{v[i].normal[0], v[i].normal[1], v[i].normal[2]};
    const V3d d = sub(p, pos);
    const float nd = dot(nn, d), dd = dot(d, d);
    // Vertices facing away from the light or outside its radius get nothing.
    if (nd <= 0.0f || dd >= r2) continue;
    const float len = table_sqrt(dd);
    const float da = dot(d, a);
    // Spot types skip vertices where d·a is not below cone times distance, the cone test in
    // unnormalised form.
    if (type != kLightPoint && !(da < c * len)) continue;
    // Falloff is (1/len − 1/r) times n·d times k: with r = 10 and len = 2 the first factor is 0.4,
    // dropping to zero at the radius.
    float gain = ((len > 0.0f ? 1.0f / len : 0.0f) - recipR) * nd * k;
    // Soft spots fade across the cone: on the axis d·a = −len gives t = 0 (full gain); at the edge
    // d·a = cone·len gives t = 1 (zero).
    if (type == kLightSoftSpot && len * (1.0f + c) > 0.0f) {
      const float t = (da + len) / (len * (1.0f + c));
      gain *= 1.0f - t * t;
    }
    for (int j = 0; j < 3; ++j) {
      const float add = grey ? gain : gain * l->color[j];
      const float value = static_cast<float>(v[i].colour[j]) + add;
      // The sum is truncated to an integer and capped at 255 before storing.
      v[i].colour[j] = static_cast<std::uint8_t>(std::min(255.0f, static_cast<float>(static_cast<std::int32_t>(value))));
    }
  }
  if (modulate) light_set_color(l, saved);
}

// Expects one mesh packet from emit_meshes; fails when vertex, mesh-state or render-state clusters
// are absent.
int submit_with_light(PipelineNode* node, Packet* packet) {
  ClusterSlot* vs = cluster_get(packet, kClusterObjVertices, false);
  ClusterSlot* ms = cluster_get(packet, kClusterMeshState, false);
  const ClusterSlot* rs = cluster_get(packet, kClusterRenderState, false);
  ClusterSlot* is = cluster_get(packet, kClusterIndices, false);
  if (!vs || !ms || !rs) return 0;
  auto* mesh = static_cast<MeshState*>(ms->data);
  const auto* record = static_cast<const RenderStateRecord*>(rs->data);
  const std::uint32_t flags = static_cast<std::uint32_t>(mesh->flags);
  // Lights are set before arrays are bound because the processor path may replace the vertex
  // cluster with a writable copy.
  const LightUse use = set_lights(cluster_get(packet, kClusterLights, false));
  if (use.numProcessor > 0) {
    // The packet's own copy: the instance cache keeps the unlit colours.
    vs = cluster_get(packet, kClusterObjVertices, true);
    if (!vs) return 0;
    for (std::int32_t i = 0; i < use.numProcessor; ++i) {
      light_on_processor(use.processorLights[i], static_cast<Vertex*>(vs->data), static_cast<std::int32_t>(vs->count),
                         *mesh);
    }
  }

  // Texture coordinates are bound only when texturing is on and the record carries a raster.
  const bool tex = textured(flags) && record->raster;
  bind_record_texture(*record, tex);
  const float alpha = mesh->materialColour[3] / 255.0f;
  // A translucent material colour enables vertex alpha even when no vertex is translucent.
  const bool vertexAlpha = mesh->materialColour[3] < 255 || (record->flags & kRecordVertexAlpha);
  set(kRsVertexAlphaEnable, vertexAlpha ? 1 : 0);
  // A texture with its own alpha decides alone when vertex alpha is off.
  const GLint colourSize = !vertexAlpha && tex && (record->raster->format & 0x0F) == 0x05 ? 3 : 4;

  const auto* base = static_cast<const std::uint8_t*>(vs->data);
  const bool modulate = flags & kGeometryModulateMaterialColor;
  const bool vertexColours = (flags & kGeometryPrelit) || use.processor;
  float mc[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  if (modulate) {
    for (int j = 0; j < 4; ++j) mc[j] = mesh->materialColour[j] / 255.0f;
  }
  // GL lighting is on when there is any ambient or GL light; processor lights alone do not enable
  // it.
  const bool lighting = use.ambient || use.lit;
  bool colourMaterial = false;
  if (lighting) {
    glEnable(GL_LIGHTING);
    // The summed ambient lights feed the global light model, scaled by the material ambient below.
    glLightModelfv(GL_LIGHT_MODEL_AMBIENT, use.ambientSum);
    if (use.ambient) {
      const GLfloat ambient[4] = {mesh->ambient * mc[0], mesh->ambient * mc[1], mesh->ambient * mc[2], 1.0f};
      glMaterialfv(GL_FRONT, GL_AMBIENT, ambient);
      // With ambient only, the material diffuse is black but keeps the material alpha, which
      // carries alpha through lighting.
      if (modulate && !use.lit) {
        const GLfloat diffuse[4] = {0.0f, 0.0f, 0.0f, alpha};
        glMaterialfv(GL_FRONT, GL_DIFFUSE, diffuse);
      }
    }
    if (use.lit) {
      glEnableClientState(GL_NORMAL_ARRAY);
      glNormalPointer(GL_FLOAT, sizeof(Vertex), base + offsetof(Vertex, normal));
      const Matrix& w = mesh->world;
      // Identity needs no normalization; a right axis whose squared length differs from 1 by over
      // 0.01 (scale 2 gives 4) turns it on; otherwise it is left as the previous draw set it.
      if (w.flags & kMatrixIdentityFlag) {
        glDisable(GL_NORMALIZE);
      } else if (std::fabs(dot(w.right, w.right) - 1.0f) > 0.01f) {
        glEnable(GL_NORMALIZE);
      }
      const GLfloat diffuse[4] = {mesh->diffuse * mc[0], mesh->diffuse * mc[1], mesh->diffuse * mc[2],
                                  modulate ? alpha : 1.0f};
      glMaterialfv(GL_FRONT, GL_DIFFUSE, diffuse);
    }
    // Vertex colours drive the material emission, so prelight and processor-light colours are
    // added on top of GL lighting.
    if (vertexColours) {
      glEnable(GL_COLOR_MATERIAL);
      glColorMaterial(GL_FRONT, GL_EMISSION);
      colourMaterial = true;
      glEnableClientState(GL_COLOR_ARRAY);
      glColorPointer(colourSize, GL_UNSIGNED_BYTE, sizeof(Vertex), base + offsetof(Vertex, colour));
    } else {
      static constexpr GLfloat kNoEmission[4] = {0.0f, 0.0f, 0.0f, 1.0f};
      glMaterialfv(GL_FRONT, GL_EMISSION, kNoEmission);
    }
  } else if (vertexColours) {
    glEnableClientState(GL_COLOR_ARRAY);
    glColorPointer(colourSize, GL_UNSIGNED_BYTE, sizeof(Vertex), base + offsetof(Vertex, colour));
  } else {
    // Unlit, uncoloured meshes draw in black with the material alpha when modulated.
    glColor4f(0.0f, 0.0f, 0.0f, modulate ? alpha : 1.0f);
  }
  if (tex) {
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glTexCoordPointer(2, GL_FLOAT, sizeof(Vertex), base + offsetof(Vertex, uv));
  }
  glEnableClientState(GL_VERTEX_ARRAY);
  glVertexPointer(3, GL_FLOAT, sizeof(Vertex), base);

  // The matrix is popped only if push_world_matrix reports it pushed one.
  const bool push = push_world_matrix(mesh->world);
  const auto* data = static_cast<const SubmitData*>(node->privateData);
  // A custom render callback from the node's private data replaces default_render when set.
  const RenderCallback render = data && data->render ? data->render : default_render;
  const int ok = render(packet, vs, is, mesh);
  if (push) glPopMatrix();
  // Every client array and the lighting and colour-material enables are switched off after each
  // draw, so the next packet starts from a known state.
  glDisableClientState(GL_VERTEX_ARRAY);
  glDisableClientState(GL_NORMAL_ARRAY);
  glDisableClientState(GL_COLOR_ARRAY);
  glDisableClientState(GL_TEXTURE_COORD_ARRAY);
  if (colourMaterial) glDisable(GL_COLOR_MATERIAL);
  if (lighting) glDisable(GL_LIGHTING);
  return ok;
}

constexpr const char* kAtomicOutputs[] = {"AtomicInstanceOut", "AtomicInstanceOutUnindexed"};
constexpr const char* kSectorOutputs[] = {"WorldSectorInstanceOut", "OutputUnindexed"};
// Clusters the instance nodes write; the counts in the node definitions below must match these
// arrays.
constexpr ClusterRequirement kInstanceClusters[] = {
    {kClusterObjVertices, kUseWrite}, {kClusterIndices, kUseWrite}, {kClusterMeshState, kUseWrite},
    {kClusterRenderState, kUseWrite}, {kClusterScatter, kUseWrite},
};
constexpr ClusterRequirement kSubmitClusters[] = {
    {kClusterObjVertices, kUseRead | kUseRequired}, {kClusterMeshState, kUseRead | kUseRequired},
    {kClusterRenderState, kUseRead | kUseRequired}, {kClusterIndices, kUseRead},
    {kClusterLights, kUseRead},
};
// Fields in order: name, body, two unused callbacks, cluster list and count, output names and
// count, private data size.
constexpr NodeDefinition kAtomicInstance = {
    "AtomicInstance.csl", atomic_instance, nullptr, nullptr, kInstanceClusters, 5, kAtomicOutputs, 2, 0};
constexpr NodeDefinition kSectorInstance = {
    "WorldSectorInstance.csl", sector_instance, nullptr, nullptr, kInstanceClusters, 5, kSectorOutputs, 2, 0};
// No outputs; SubmitData space is reserved as private data for the render callback.
constexpr NodeDefinition kSubmitWithLight = {"OpenGLSubmitWithLight.csl",
                                             submit_with_light,
                                             nullptr,
                                             nullptr,
                                             kSubmitClusters,
                                             5,
                                             nullptr,
                                             0,
                                             sizeof(SubmitData)};

// Unlocks a built pipeline; on any failure, including a failed unlock, it is destroyed and null
// returned.
Pipeline* finish(Pipeline* p, bool ok) {
  if (ok && pipeline_unlock(p)) return p;
  pipeline_destroy(p);
  return nullptr;
}

// A one-node pipeline that only submits; used for material-level drawing.
Pipeline* build_material() {
  Pipeline* p = pipeline_lock(pipeline_create(kPipelineObject));
  if (!p) return nullptr;
  const NodeDefinition* defs[] = {&kSubmitWithLight};
  return finish(p, pipeline_append(p, defs, 1) != nullptr);
}

// Instance node, light enumeration and scatter; the scatter node also reads
// the mesh packet's state and lights, and unindexed output goes to the lights.
Pipeline* build_object(const NodeDefinition* instance, const NodeDefinition* lights, const char* unindexed) {
  // The pipeline must be locked while nodes are appended and connected.
  Pipeline* p = pipeline_lock(pipeline_create(kPipelineObject));
  if (!p) return nullptr;
  const NodeDefinition* defs[] = {instance, lights, &kMaterialScatter};
  if (!pipeline_append(p, defs, 3)) return finish(p, false);
  // The scatter node is found by name after appending so extra clusters can be declared on it.
  PipelineNode* scatter = pipeline_find_node(p, kMaterialScatter.name);
  const bool ok = pipeline_add_cluster(scatter, kClusterMeshState, kUseRead) &&
                  pipeline_add_cluster(scatter, kClusterRenderState, kUseRead) &&
                  pipeline_add_cluster(scatter, kClusterLights, kUseRead) &&
                  pipeline_send_output(p, instance->name, unindexed, lights->name);
  return finish(p, ok);
}

// The two builders differ only in instance node, light node and the unindexed output name routed
// to the lights.
Pipeline* build_sector() { return build_object(&kSectorInstance, &kSectorEnumerateLights, "OutputUnindexed"); }
Pipeline* build_atomic() { return build_object(&kAtomicInstance, &kAtomicEnumerateLights, "AtomicInstanceOutUnindexed"); }

}  // namespace

// Table of default pipelines by role, each with its builder function.
const PipelineBuild kPipelines[kNumPipelines] = {
    {kRoleMaterial, true, build_material},
    {kRoleSector, true, build_sector},
    {kRoleAtomic, true, build_atomic},
};

}  // namespace rw::gl

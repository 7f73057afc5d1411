// The pipeline machinery on the scripted device: what compiling refuses,
// where outputs lead packets, and that a node never writes data it does not own.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/constants.h"
#include "pipeline/immediate.h"
#include "pipeline/pipeline.h"
#include "testing/engine_fixture.h"

namespace rwtest {
namespace {

using namespace rw;

// Bodies record the order they ran in; the packet's object chooses the output "Split.csl" takes.
std::vector<std::string> g_trail;

// Appends the node's definition name to g_trail and passes the packet on by output 0. It returns
// whatever node_dispatch answers, so a 0 from a later body comes back out through each earlier
// body.
int record_and_pass(PipelineNode* node, Packet* packet) {
  g_trail.emplace_back(node->def->name);
  return node_dispatch(node, packet, 0);
}
// Reads an int from the packet's object and uses it as the output index, so each case picks the
// route by the value it hands to pipeline_execute. For example, 1 leaves by "SplitOutOther".
int split(PipelineNode* node, Packet* packet) {
  g_trail.emplace_back(node->def->name);
  return node_dispatch(node, packet, *static_cast<int*>(packet->object));
}
// Records itself and returns 0 without dispatching, so no later node runs and the whole run is
// expected to fail.
int refuse(PipelineNode* node, Packet*) {
  g_trail.emplace_back(node->def->name);
  return 0;
}

// Output index 0 is "SplitOut" and index 1 is "SplitOutOther". Index 1 leads nowhere until
// pipeline_send_output connects it.
constexpr const char* kSplitOutputs[] = {"SplitOut", "SplitOutOther"};
// Cluster index kClusterCount is one past the last ClusterId, so compiling must refuse a node
// whose definition carries it.
constexpr ClusterRequirement kBadCluster[] = {{kClusterCount, kUseRead}};
// The fields are in NodeDefinition order: name, body, no init or term, no clusters, two outputs
// and no private bytes.
const NodeDefinition kSplit = {"Split.csl", split, nullptr, nullptr, nullptr, 0, kSplitOutputs, 2, 0};
const NodeDefinition kMiddle = {"Middle.csl", record_and_pass, nullptr, nullptr, nullptr, 0, nullptr, 0, 0};
const NodeDefinition kLast = {"Last.csl", record_and_pass, nullptr, nullptr, nullptr, 0, nullptr, 0, 0};
const NodeDefinition kRefuse = {"Refuse.csl", refuse, nullptr, nullptr, nullptr, 0, nullptr, 0, 0};
// A definition with a null body, which pipeline_append must refuse.
const NodeDefinition kNoBody = {"NoBody.csl", nullptr, nullptr, nullptr, nullptr, 0, nullptr, 0, 0};
const NodeDefinition kBadClusterNode = {"Bad.csl", record_and_pass, nullptr, nullptr, kBadCluster, 1, nullptr, 0, 0};

// Every pipeline made through build is kept in built_, so TearDown destroys it even when an
// assertion ends the test early.
class Pipelines : public StartedEngine {
 protected:
  // Creates an object pipeline and appends the definitions in the order listed, leaving it
  // editable so a test can still send outputs or add clusters before unlocking. ASSERT macros only
  // work in functions returning void, so the checks here are EXPECTs and the caller still receives
  // the pointer.
  Pipeline* build(std::initializer_list<const NodeDefinition*> nodes) {
    Pipeline* p = pipeline_create(kPipelineObject);
    EXPECT_NE(p, nullptr);
    std::vector<const NodeDefinition*> defs(nodes);
    EXPECT_NE(pipeline_append(p, defs.data(), static_cast<std::int32_t>(defs.size())), nullptr);
    built_.push_back(p);
    return p;
  }
  // The pipelines are destroyed before the base TearDown runs, while the engine is still started.
  void TearDown() override {
    for (Pipeline* p : built_) pipeline_destroy(p);
    StartedEngine::TearDown();
  }
  std::vector<Pipeline*> built_;
};

TEST_F(Pipelines, OutputsLeadPacketsWhereTheyWereSent) {
  struct Case {
    bool resend;  // "SplitOutOther" sent to "Last.csl"
    int output;
    std::vector<std::string> trail;
  };
  // With no resend, output 0 walks all three nodes and output 1 ends at Split. With the resend,
  // output 1 skips Middle and goes straight to Last, while output 0 keeps its default route.
  const Case kCases[] = {
      {false, 0, {"Split.csl", "Middle.csl", "Last.csl"}},
      {false, 1, {"Split.csl"}},  // an output sent nowhere ends the packet
      {true, 1, {"Split.csl", "Last.csl"}},
      {true, 0, {"Split.csl", "Middle.csl", "Last.csl"}},
  };
  for (const Case& c : kCases) {
    // Each case builds a fresh pipeline because outputs can only be sent before unlock. Once
    // compiled, a pipeline refuses pipeline_send_output, as EditingAndCompilingRefuseWhatCannotRun
    // shows.
    Pipeline* p = build({&kSplit, &kMiddle, &kLast});
    if (c.resend) {
      ASSERT_TRUE(pipeline_send_output(p, "Split.csl", "SplitOutOther", "Last.csl"));
    }
    ASSERT_NE(pipeline_unlock(p), nullptr);
    g_trail.clear();
    int output = c.output;
    // On success pipeline_execute answers the object it was given, here the address of output.
    EXPECT_EQ(pipeline_execute(p, &output, true), &output);
    EXPECT_EQ(g_trail, c.trail) << "resend " << c.resend << " output " << c.output;
  }
}

TEST_F(Pipelines, NodesAppendedLaterFollowTheLastNode) {
  Pipeline* p = build({&kSplit});
  // The second append must chain its first node onto Split, the last node of the first batch,
  // exactly as if all three had been appended together.
  ASSERT_NE(pipeline_append(p, std::vector<const NodeDefinition*>{&kMiddle, &kLast}.data(), 2), nullptr);
  ASSERT_NE(pipeline_unlock(p), nullptr);
  g_trail.clear();
  int output = 0;
  pipeline_execute(p, &output, true);
  EXPECT_EQ(g_trail, (std::vector<std::string>{"Split.csl", "Middle.csl", "Last.csl"}));
}

TEST_F(Pipelines, ABodyThatFailsFailsTheRun) {
  Pipeline* p = build({&kMiddle, &kRefuse, &kLast});
  ASSERT_NE(pipeline_unlock(p), nullptr);
  g_trail.clear();
  int object = 0;
  // Null means the run failed. The trail stops at Refuse.csl, so Last.csl never ran.
  EXPECT_EQ(pipeline_execute(p, &object, true), nullptr);
  EXPECT_EQ(g_trail, (std::vector<std::string>{"Middle.csl", "Refuse.csl"}));
}

TEST_F(Pipelines, EditingAndCompilingRefuseWhatCannotRun) {
  const NodeDefinition* noBody[] = {&kNoBody};
  Pipeline* empty = pipeline_create(kPipelineObject);
  built_.push_back(empty);
  // Append refuses the bodiless definition, so this pipeline stays empty and editable for the next
  // two checks.
  EXPECT_EQ(pipeline_append(empty, noBody, 1), nullptr) << "a node without a body";
  EXPECT_EQ(pipeline_unlock(empty), nullptr) << "an empty pipeline";
  // this is only a non-null object pointer; the run must fail because the pipeline was never
  // compiled.
  EXPECT_EQ(pipeline_execute(empty, this, true), nullptr) << "an uncompiled pipeline";

  Pipeline* p = build({&kSplit, &kMiddle, &kLast});
  // Refused because Split.csl declares no output by this name.
  EXPECT_FALSE(pipeline_send_output(p, "Split.csl", "NoSuchOutput", "Last.csl"));
  // Refused because no node has this name.
  EXPECT_FALSE(pipeline_send_output(p, "Split.csl", "SplitOutOther", "NoSuch.csl"));
  // Last.csl declares no outputs at all, so any output name is refused.
  EXPECT_FALSE(pipeline_send_output(p, "Last.csl", "SplitOutOther", "Split.csl"));
  EXPECT_FALSE(pipeline_send_output(p, "Middle.csl", "SplitOut", "Split.csl")) << "backwards would loop";
  // An out-of-range cluster is refused at edit time. kBadClusterNode carries the same index in its
  // definition, so only unlocking can catch that one.
  EXPECT_FALSE(pipeline_add_cluster(pipeline_find_node(p, "Middle.csl"), kClusterCount, kUseRead));
  ASSERT_NE(pipeline_unlock(p), nullptr);
  const NodeDefinition* more[] = {&kLast};
  EXPECT_EQ(pipeline_append(p, more, 1), nullptr) << "a compiled pipeline is not editable";
  // After unlock, both appending and sending outputs are refused.
  EXPECT_FALSE(pipeline_send_output(p, "Split.csl", "SplitOutOther", "Last.csl"));

  Pipeline* bad = build({&kBadClusterNode});
  EXPECT_EQ(pipeline_unlock(bad), nullptr) << "a cluster the engine does not know";
}

// Compiling turns each node's cluster uses into reads and writes bit masks indexed by ClusterId,
// and ORs every used cluster into p->clusters. MeshState is 4 and Lights is 14, so Last.csl reads
// 0x10 | 0x4000 = 0x4010.
TEST_F(Pipelines, CompilingWorksOutWhatEachNodeReadsAndWrites) {
  Pipeline* p = build({&kMiddle, &kLast});
  ASSERT_TRUE(pipeline_add_cluster(pipeline_find_node(p, "Middle.csl"), kClusterMeshState, kUseWrite));
  ASSERT_TRUE(pipeline_add_cluster(pipeline_find_node(p, "Last.csl"), kClusterMeshState, kUseRead));
  ASSERT_TRUE(pipeline_add_cluster(pipeline_find_node(p, "Last.csl"), kClusterLights, kUseRead));
  ASSERT_NE(pipeline_unlock(p), nullptr);
  EXPECT_EQ(p->nodes[0].writes, 1u << kClusterMeshState);
  // A write-only use sets no read bit.
  EXPECT_EQ(p->nodes[0].reads, 0u);
  EXPECT_EQ(p->nodes[1].reads, (1u << kClusterMeshState) | (1u << kClusterLights));
  EXPECT_EQ(p->clusters, (1u << kClusterMeshState) | (1u << kClusterLights));
}

TEST_F(Pipelines, WritingExternalDataWritesAPacketOwnedCopy) {
  Pipeline* p = build({&kLast});
  ASSERT_NE(pipeline_unlock(p), nullptr);
  Packet packet;
  // The object is null because this packet is never run; only the cluster calls are exercised on
  // it.
  packet_init(&packet, p, nullptr);
  std::uint32_t outside[4] = {1, 2, 3, 4};
  // Stride 4 and count 4 describe the four uint32 elements, 16 bytes in all.
  ASSERT_NE(cluster_attach(&packet, kClusterIndices, outside, 4, 4), nullptr);
  EXPECT_EQ(packet.slots[kClusterIndices].flags, kClusterValid | kClusterExternal);

  const ClusterSlot* read = cluster_get(&packet, kClusterIndices, false);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->data, outside) << "reading never copies";

  // Getting for writing copies the external elements into packet-owned memory. The flags change
  // from external to written, and the count is kept.
  ClusterSlot* write = cluster_get(&packet, kClusterIndices, true);
  ASSERT_NE(write, nullptr);
  ASSERT_NE(write->data, static_cast<void*>(outside));
  EXPECT_EQ(write->flags, kClusterValid | kClusterWritten);
  EXPECT_EQ(write->count, 4u);
  auto* copy = static_cast<std::uint32_t*>(write->data);
  EXPECT_EQ(std::memcmp(copy, outside, sizeof outside), 0);
  // Writing the copy must leave the caller's array untouched.
  copy[0] = 99;
  EXPECT_EQ(outside[0], 1u);
  // A second write access finds owned data and must not copy again.
  EXPECT_EQ(cluster_get(&packet, kClusterIndices, true)->data, copy) << "owned data is written in place";

  // Attaching again lets the owned copy go; the heap takes it back.
  ASSERT_NE(cluster_attach(&packet, kClusterIndices, outside, 4, 4), nullptr);
  EXPECT_EQ(cluster_get(&packet, kClusterIndices, false)->data, outside);
  // MeshState was never initialised or attached on this packet.
  EXPECT_EQ(cluster_get(&packet, kClusterMeshState, false), nullptr) << "a cluster holding nothing";
  // Frees the packet-owned memory; outside remains the caller's.
  packet_release(&packet);
}

TEST_F(Pipelines, ClustersGrowKeepingTheirElements) {
  Pipeline* p = build({&kLast});
  ASSERT_NE(pipeline_unlock(p), nullptr);
  Packet packet;
  packet_init(&packet, p, nullptr);
  // Elements of 8 bytes, matching the stride of 8 given below.
  std::uint64_t outside[8];
  for (std::uint64_t i = 0; i < 8; ++i) outside[i] = 100 + i;
  struct Case {
    const char* what;
    bool external;
  };
  // Both rounds use the same Lights slot. The external round's attach replaces the owned data left
  // by the first round.
  for (const Case& c : {Case{"owned", false}, Case{"external", true}}) {
    ClusterSlot* s = c.external ? cluster_attach(&packet, kClusterLights, outside, 8, 8)
                                : cluster_init(&packet, kClusterLights, 8, 8);
    ASSERT_NE(s, nullptr);
    if (!c.external) {
      // The test fills the elements and sets count itself, so the slot holds 8 live elements
      // before growing.
      for (std::uint64_t i = 0; i < 8; ++i) static_cast<std::uint64_t*>(s->data)[i] = 100 + i;
      s->count = 8;
    }
    // Grown 8 at a time, then again, so that the heap must move the block at some point.
    for (std::uint32_t capacity : {16u, 24u, 512u}) {
      // At 8 bytes an element, 16, 24 and 512 elements are 128, 192 and 4096 bytes.
      s = cluster_resize(&packet, kClusterLights, capacity);
      ASSERT_NE(s, nullptr) << c.what;
      EXPECT_EQ(s->capacity, capacity);
      EXPECT_EQ(s->count, 8u);
      // Even an external slot must come back pointing at a packet-owned copy once it is resized.
      EXPECT_NE(s->data, static_cast<void*>(outside)) << c.what;
      for (std::uint64_t i = 0; i < 8; ++i) EXPECT_EQ(static_cast<std::uint64_t*>(s->data)[i], 100 + i) << c.what;
    }
    // Growing must never have written into the external array.
    EXPECT_EQ(outside[0], 100u);
  }
  packet_release(&packet);
}

TEST_F(Pipelines, DefaultsFallBackToTheBackEndVersion) {
  Pipeline* mine = build({&kLast});
  ASSERT_NE(pipeline_unlock(mine), nullptr);
  PipelineModule* m = pipeline_module();
  ASSERT_NE(m, nullptr);
  // The module's role tables are shared by every test, so the material entries are saved here and
  // restored at the end.
  Pipeline* const savedBackEnd = m->backEnd[kRoleMaterial];
  Pipeline* const savedGeneric = m->generic[kRoleMaterial];
  Pipeline* generic = build({&kMiddle});
  Pipeline* device = build({&kSplit});
  // Forces the fallback path: there is no back-end version, and the generic version is a pipeline
  // this test owns.
  m->generic[kRoleMaterial] = generic;
  m->backEnd[kRoleMaterial] = nullptr;
  ASSERT_TRUE(pipeline_set_default(kRoleMaterial, mine));
  EXPECT_EQ(pipeline_get_default(kRoleMaterial), mine);
  // Null resets the role to its fallback; with backEnd null, that is generic.
  ASSERT_TRUE(pipeline_set_default(kRoleMaterial, nullptr));
  EXPECT_EQ(pipeline_get_default(kRoleMaterial), generic) << "no device version";
  m->backEnd[kRoleMaterial] = device;
  // Once a back-end version exists, a null reset prefers it over the generic one.
  ASSERT_TRUE(pipeline_set_default(kRoleMaterial, nullptr));
  EXPECT_EQ(pipeline_get_default(kRoleMaterial), device);
  m->backEnd[kRoleMaterial] = savedBackEnd;
  m->generic[kRoleMaterial] = savedGeneric;
  // current is left null rather than pointing at mine, which TearDown destroys.
  m->current[kRoleMaterial] = nullptr;
}

TEST_F(Pipelines, ImmediateStepsNeedAPendingTransformAndAtMost65536Vertices) {
  struct Case {
    const char* what;
    int (*step)();
    std::int32_t code;
  };
  // Each step must answer 0 and leave an error record from the immediate module carrying the
  // expected code.
  const Case kCases[] = {
      {"render without a transform", [] { return im3d_render(kPrimTriList, nullptr, 0); }, kErrNoPendingTransform},
      {"end without a transform", [] { return im3d_end(); }, kErrNoPendingTransform},
      {"65537 vertices",
       [] {
         static std::uint8_t one[36];
         // kIm3DMaxVertices + 1 is the 65537 of the case name. The bool is mapped to 0 or 1 to fit
         // the step's int return.
         return im3d_transform(one, kIm3DMaxVertices + 1, nullptr, 0) ? 1 : 0;
       },
       kErrTooManyVertices},
  };
  for (const Case& c : kCases) {
    // Clears any record left by earlier work, so the record taken after the step is the step's
    // own.
    error_take();
    EXPECT_EQ(c.step(), 0) << c.what;
    const ErrorRecord e = error_take();
    EXPECT_EQ(e.pluginId, kModuleImmediate) << c.what;
    EXPECT_EQ(e.code, c.code) << c.what;
  }
}

TEST_F(Pipelines, RenderStateRecordIsReadFromTheDevicesStates) {
  struct Case {
    const char* what;
    std::vector<std::pair<int, int>> states;  // what the device holds
    std::uint32_t flags;
    std::int32_t addressU, addressV;
  };
  // By the RenderRecordFlags values, 0xB is Perspective | ZTest | VertexAlpha, and 0x24 is ZWrite
  // | AlphaPrimitiveBuffer.
  const Case kCases[] = {
      {"one addressing for both", {{2, 3}, {3, 1}, {4, 1}, {5, 1}, {6, 1}, {8, 0}, {12, 1}}, 0xB, 3, 3},
      {"addressing apart when the joint state reads 0", {{2, 0}, {3, 1}, {4, 3}, {5, 0}, {6, 0}, {8, 1}, {19, 1}},
       0x24, 1, 3},
  };
  for (const Case& c : kCases) {
    Script* script = rwtest_script();
    // Zeroing the whole state table keeps the previous case's states from leaking into this one.
    std::memset(script->states, 0, sizeof script->states);
    for (auto [state, value] : c.states) script->states[state] = value;
    // These named states are the same in both cases and must be copied straight into the record's
    // fields checked below.
    script->states[kRsShadeMode] = 1;
    script->states[kRsSrcBlend] = 2;
    script->states[kRsDestBlend] = 1;
    script->states[kRsTextureFilter] = 4;
    script->states[kRsFogType] = 2;
    script->states[kRsFogColour] = 0x11223344;
    RenderStateRecord r;
    render_state_record_from_device(&r);
    EXPECT_EQ(r.flags, c.flags) << c.what;
    EXPECT_EQ(r.addressU, c.addressU) << c.what;
    EXPECT_EQ(r.addressV, c.addressV) << c.what;
    EXPECT_EQ(r.shadeMode, 1);
    EXPECT_EQ(r.srcBlend, 2);
    EXPECT_EQ(r.destBlend, 1);
    EXPECT_EQ(r.filter, 4);
    EXPECT_EQ(r.fogType, 2);
    EXPECT_EQ(r.fogColour, 0x11223344u);
    // No state in either case supplies a raster, so the record's raster must stay null.
    EXPECT_EQ(r.raster, nullptr);
  }
}

}  // namespace
}  // namespace rwtest

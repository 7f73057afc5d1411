// Frames: nodes of the transform hierarchy with a modelling matrix and a
// cached local-to-world matrix, the dirty list that batches changes, and the
// header of the objects (Cameras, Lights, Atomics) that hang from a Frame.
#pragma once

#include <cstdint>

#include "engine/engine.h"
#include "engine/module.h"
#include "engine/plugin.h"
#include "scene/math.h"

namespace rw {

struct ObjectLink {
  ObjectLink* next;
  ObjectLink* prev;
};

using Frame = ::RwFrame;

// The common head of Camera, Light and Atomic records.
struct FrameObject {
  std::uint8_t type;
  std::uint8_t subtype;
  std::uint8_t flags;
  std::uint8_t privateFlags;
  Frame* frame;
  ObjectLink link;  // in the Frame's object list
  FrameObject* (*sync)(FrameObject* object);
};

}  // namespace rw

struct RwFrame {
  std::uint8_t type;
  std::uint8_t subtype;
  std::uint8_t flags;
  std::uint8_t privateFlags;
  RwFrame* parent;
  rw::LinkList dirtyLink;  // used only while this Frame is a root on the dirty list
  rw::Matrix modelling;
  rw::Matrix ltm;
  rw::ObjectLink objects;  // circular list head
  RwFrame* child;
  RwFrame* next;
  RwFrame* root;
};

namespace rw {

enum FramePrivateFlags : std::uint8_t {
  kFrameHierarchySyncLtm = 0x1,
  kFrameHierarchySyncObjects = 0x2,
  kFrameSyncLtm = 0x4,
  kFrameSyncObjects = 0x8,
};

extern PluginRegistry g_frameRegistry;

Frame* frame_create();
void frame_destroy(Frame* f);
void frame_destroy_hierarchy(Frame* f);
Frame* frame_add_child(Frame* parent, Frame* child);
void frame_mark_dirty(Frame* f);
const Matrix* frame_get_ltm(Frame* f);
Frame* frame_clone_hierarchy(Frame* root);
// After a clone, gives every Frame of the source hierarchy its own root again.
void frame_restore_roots(Frame* root);
std::int32_t frame_count_hierarchy(const Frame* f);

using FrameCallback = RwFrameCallback;
using FrameObjectCallback = FrameObject* (*)(FrameObject* object, void* data);
Frame* frame_for_all_children(Frame* f, FrameCallback callback, void* data);
Frame* frame_for_all_objects(Frame* f, FrameObjectCallback callback, void* data);

// Detaches the object from its Frame and attaches it to f (may be null).
void object_set_frame(FrameObject* object, Frame* f);

// Brings every dirty hierarchy up to date and synchronises its objects.
void frames_sync_dirty();

// Engine module 0x403 and the Frame registry; the interface's Frame tag (0xFF03).
extern const ModuleDescriptor kFrameModule;
extern const ModuleDescriptor kFrameTagExtension;
bool frame_register_tag();
std::int32_t frame_get_tag(const Frame* f);
void frame_set_tag(Frame* f, std::int32_t tag);

}  // namespace rw

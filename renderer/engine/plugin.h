// PluginRegistry: how modules and the host reserve bytes in every object of an
// extensible type, with object and binary-stream callbacks.
#pragma once

#include <cstdint>

struct RwStream;

namespace rw {

using Stream = ::RwStream;
struct FreeList;

using PluginConstructor = void* (*)(void* object, std::int32_t offset, std::int32_t size);
using PluginDestructor = void* (*)(void* object, std::int32_t offset, std::int32_t size);
using PluginCopy = void* (*)(void* dst, const void* src, std::int32_t offset, std::int32_t size);
using PluginStreamRead = Stream* (*)(Stream* stream, std::int32_t length, void* object, std::int32_t offset,
                                     std::int32_t size);
using PluginStreamWrite = Stream* (*)(Stream* stream, std::int32_t length, const void* object, std::int32_t offset,
                                      std::int32_t size);
using PluginStreamSize = std::int32_t (*)(const void* object, std::int32_t offset, std::int32_t size);
using PluginAlways = int (*)(void* object, std::int32_t offset, std::int32_t size);
using PluginRights = int (*)(void* object, std::int32_t offset, std::int32_t size, std::uint32_t value);

struct PluginRegistry;

struct PluginEntry {
  std::int32_t offset;
  std::int32_t size;
  std::uint32_t id;
  PluginStreamRead read;
  PluginStreamWrite write;
  PluginStreamSize getSize;
  PluginAlways always;
  PluginRights rights;
  PluginConstructor constructor;
  PluginDestructor destructor;
  PluginCopy copy;
  void* reserved;
  PluginEntry* next;
  PluginEntry* prev;
  PluginRegistry* registry;
};

struct PluginRegistry {
  std::int32_t currentSize;  // the object's size with every extension so far; the next offset
  std::int32_t baseSize;
  std::int32_t maxSize;      // 0: no maximum
  std::int32_t reserved;
  PluginEntry* first;
  PluginEntry* last;
};

// Makes a registry known to the engine (so that terminating resets it);
// registries live as long as the process.
void registry_init(PluginRegistry* registry, std::int32_t baseSize, std::int32_t maxSize = 0);

std::int32_t registry_register(PluginRegistry* registry, std::int32_t size, std::uint32_t id,
                               PluginConstructor constructor, PluginDestructor destructor, PluginCopy copy);
std::int32_t registry_set_stream(PluginRegistry* registry, std::uint32_t id, PluginStreamRead read,
                                 PluginStreamWrite write, PluginStreamSize getSize);
std::int32_t registry_set_always(PluginRegistry* registry, std::uint32_t id, PluginAlways always);
std::int32_t registry_set_rights(PluginRegistry* registry, std::uint32_t id, PluginRights rights);
std::int32_t registry_offset(const PluginRegistry* registry, std::uint32_t id);

void* registry_construct(const PluginRegistry* registry, void* object);
void registry_destruct(const PluginRegistry* registry, void* object);
void registry_copy(const PluginRegistry* registry, void* dst, const void* src);

// Content length of the object's extension chunk.
std::int32_t registry_extension_size(const PluginRegistry* registry, const void* object);
const PluginRegistry* registry_extension_write(const PluginRegistry* registry, Stream* stream, const void* object);
const PluginRegistry* registry_extension_read(const PluginRegistry* registry, Stream* stream, void* object);
Stream* registry_extension_skip(const PluginRegistry* registry, Stream* stream);
bool registry_call_rights(const PluginRegistry* registry, std::uint32_t id, void* object, std::uint32_t value);

// PluginEntry pool lifetime (rw_engine_init to the end of rw_term).
bool plugin_entries_open();
void plugin_entries_close();

}  // namespace rw

// Extension registries: offsets, object callbacks in registration order, and
// the extension chunk that carries streamed extension data.
#include "engine/plugin.h"

#include "engine/engine.h"
#include "engine/error.h"
#include "engine/freelist.h"
#include "engine/memory.h"
#include "geometry/stream.h"

namespace rw {
namespace {

// Storage for the entries of every registry; it exists only between plugin_entries_open and
// plugin_entries_close.
FreeList* g_entries = nullptr;

// The registries known since rw_engine_init: they are reset, and forgotten,
// when the core terminates, so a new rw_engine_init starts clean and a
// registry that is gone by then is never touched. The list grows as needed.
PluginRegistry** g_registries = nullptr;
int g_numRegistries = 0;
int g_registryCapacity = 0;

bool tracked(const PluginRegistry* r) {
  for (int i = 0; i < g_numRegistries; ++i) {
    if (g_registries[i] == r) return true;
  }
  return false;
}

// Defaults for missing callbacks: construct and destroy hand the object back (non-null, so
// success) and copy does nothing, so the registry loops call every entry without null checks.
void* keep_object(void* object, std::int32_t, std::int32_t) { return object; }
void* keep_copy(void* dst, const void*, std::int32_t, std::int32_t) { return dst; }

// Ids are unique per registry because registry_register returns the existing offset for a known
// id.
PluginEntry* find(const PluginRegistry* r, std::uint32_t id) {
  for (PluginEntry* e = r->first; e; e = e->next) {
    if (e->id == id) return e;
  }
  return nullptr;
}

}  // namespace

void registry_init(PluginRegistry* r, std::int32_t baseSize, std::int32_t maxSize) {
  *r = PluginRegistry{baseSize, baseSize, maxSize, 0, nullptr, nullptr};
  if (tracked(r)) return;
  if (g_numRegistries == g_registryCapacity) {
    const int capacity = g_registryCapacity ? g_registryCapacity * 2 : 32;
    auto** grown = static_cast<PluginRegistry**>(
        mem_realloc(g_registries, sizeof(PluginRegistry*) * static_cast<std::size_t>(capacity)));
    if (!grown) {
      // An untracked registry could not be reset at terminate: it refuses registrations.
      error_set(0, kErrNoMemory);
      return;
    }
    g_registries = grown;
    g_registryCapacity = capacity;
  }
  g_registries[g_numRegistries++] = r;
}

bool plugin_entries_open() {
  g_entries = freelist_create(sizeof(PluginEntry), 20, alignof(PluginEntry));
  return g_entries != nullptr;
}

void plugin_entries_close() {
  // Each tracked registry is emptied back to its base size, so a later init starts with no stale
  // extensions.
  for (int i = 0; i < g_numRegistries; ++i) {
    PluginRegistry* r = g_registries[i];
    // Give the entries back one by one: in direct mode they are separate allocations.
    for (PluginEntry* e = r->first; e;) {
      PluginEntry* next = e->next;
      freelist_free(g_entries, e);
      e = next;
    }
    *r = PluginRegistry{r->baseSize, r->baseSize, r->maxSize, 0, nullptr, nullptr};
  }
  freelist_destroy(g_entries);
  g_entries = nullptr;
  mem_free(g_registries);
  g_registries = nullptr;
  g_numRegistries = 0;
  g_registryCapacity = 0;
}

std::int32_t registry_register(PluginRegistry* r, std::int32_t size, std::uint32_t id, PluginConstructor constructor,
                               PluginDestructor destructor, PluginCopy copy) {
  // Checked first: while any engine is open (openCount > 0) every registration is refused.
  if (g_lib.openCount > 0) {
    error_set(0, kErrLateRegistration);
    return -1;
  }
  if (!r || size < 0) {
    error_set(0, r ? kErrInvalidValue : kErrNullArgument);
    return -1;
  }
  // A repeated id returns its first offset and ignores the new size and callbacks.
  if (PluginEntry* e = find(r, id)) return e->offset;
  if (!g_entries || !tracked(r)) {
    error_set(0, kErrBadEngineState);
    return -1;
  }
  // Sizes round up to a multiple of 4 (5 becomes 8); the sum is taken in 64 bits so it cannot wrap
  // before the checks, and maxSize 0 means no limit.
  const std::int64_t newSize = static_cast<std::int64_t>(r->currentSize) + ((size + 3) & ~3);
  if ((r->maxSize && newSize > r->maxSize) || newSize > 0x7FFFFFFF) return -1;
  auto* e = static_cast<PluginEntry*>(freelist_alloc(g_entries));
  if (!e) return -1;
  *e = PluginEntry{};
  // Offsets are the registry size before each entry: based at 16, sizes 5 and 4 get offsets 16 and
  // 24, and the size becomes 28.
  e->offset = r->currentSize;
  e->size = size;
  e->id = id;
  e->constructor = constructor ? constructor : keep_object;
  e->destructor = destructor ? destructor : keep_object;
  e->copy = copy ? copy : keep_copy;
  e->registry = r;
  // Appending at the tail keeps registration order, which construct and copy follow and destruct
  // reverses.
  e->prev = r->last;
  if (r->last) {
    r->last->next = e;
  } else {
    r->first = e;
  }
  r->last = e;
  r->currentSize = static_cast<std::int32_t>(newSize);
  return e->offset;
}

std::int32_t registry_set_stream(PluginRegistry* r, std::uint32_t id, PluginStreamRead read, PluginStreamWrite write,
                                 PluginStreamSize getSize) {
  // This setter and the two after it only decorate an entry already registered; an unknown id
  // fails with kErrNoExtension and -1.
  PluginEntry* e = r ? find(r, id) : nullptr;
  if (!e) {
    error_set(0, kErrNoExtension);
    return -1;
  }
  e->read = read;
  e->write = write;
  e->getSize = getSize;
  return e->offset;
}

std::int32_t registry_set_always(PluginRegistry* r, std::uint32_t id, PluginAlways always) {
  PluginEntry* e = r ? find(r, id) : nullptr;
  if (!e) {
    error_set(0, kErrNoExtension);
    return -1;
  }
  e->always = always;
  return e->offset;
}

std::int32_t registry_set_rights(PluginRegistry* r, std::uint32_t id, PluginRights rights) {
  PluginEntry* e = r ? find(r, id) : nullptr;
  if (!e) {
    error_set(0, kErrNoExtension);
    return -1;
  }
  e->rights = rights;
  return e->offset;
}

std::int32_t registry_offset(const PluginRegistry* r, std::uint32_t id) {
  const PluginEntry* e = r ? find(r, id) : nullptr;
  return e ? e->offset : -1;
}

void* registry_construct(const PluginRegistry* r, void* object) {
  for (PluginEntry* e = r->first; e; e = e->next) {
    // When a constructor returns null, only the entries before it are destroyed, newest first; the
    // failing one is not.
    if (!e->constructor(object, e->offset, e->size)) {
      for (PluginEntry* u = e->prev; u; u = u->prev) u->destructor(object, u->offset, u->size);
      return nullptr;
    }
  }
  return object;
}

void registry_destruct(const PluginRegistry* r, void* object) {
  for (PluginEntry* e = r->last; e; e = e->prev) e->destructor(object, e->offset, e->size);
}

void registry_copy(const PluginRegistry* r, void* dst, const void* src) {
  for (PluginEntry* e = r->first; e; e = e->next) e->copy(dst, src, e->offset, e->size);
}

// Adds kChunkHeaderSize plus the reported size for each entry whose getSize gives more than 0;
// this becomes the outer chunk's length.
std::int32_t registry_extension_size(const PluginRegistry* r, const void* object) {
  std::int32_t total = 0;
  for (PluginEntry* e = r->first; e; e = e->next) {
    if (!e->getSize) continue;
    const std::int32_t n = e->getSize(object, e->offset, e->size);
    if (n > 0) total += n + static_cast<std::int32_t>(kChunkHeaderSize);
  }
  return total;
}

const PluginRegistry* registry_extension_write(const PluginRegistry* r, Stream* s, const void* object) {
  // The outer chunk is written even when no entry has data, with length 0.
  if (!stream_write_chunk_header(s, kChunkExtension, static_cast<std::uint32_t>(registry_extension_size(r, object)))) {
    return nullptr;
  }
  for (PluginEntry* e = r->first; e; e = e->next) {
    if (!e->getSize || !e->write) continue;
    const std::int32_t n = e->getSize(object, e->offset, e->size);
    if (n <= 0) continue;
    if (!stream_write_chunk_header(s, e->id, static_cast<std::uint32_t>(n))) return nullptr;
    const std::int64_t start = s->position;
    if (!e->write(s, n, object, e->offset, e->size)) return nullptr;
    // A writer that disagrees with its own size would corrupt every chunk after it.
    if (s->position - start != n) {
      error_set(0, kErrStreamWrite);
      return nullptr;
    }
  }
  return r;
}

const PluginRegistry* registry_extension_read(const PluginRegistry* r, Stream* s, void* object) {
  std::uint32_t length = 0;
  if (!stream_find_chunk(s, kChunkExtension, &length, nullptr)) return nullptr;
  // The outer chunk's length becomes the stream limit; a return of -2 is treated as failure.
  const std::int64_t outer = stream_push_limit(s, length);
  if (outer == -2) return nullptr;
  bool ok = true;
  std::uint32_t remaining = length;
  while (ok && remaining > 0) {
    ChunkHeaderInfo h{};
    // Each inner header must fit in what is left and its length must not exceed the rest, so a bad
    // length ends the read instead of running past the chunk.
    if (remaining < kChunkHeaderSize || !stream_read_chunk_header(s, &h) || h.length > remaining - kChunkHeaderSize) {
      error_set(kModuleStream, kErrEndOfStream);
      ok = false;
      break;
    }
    PluginEntry* e = find(r, h.type);
    // Chunks with unknown ids, or whose entry has no reader, are skipped whole.
    if (e && e->read) {
      const std::int64_t start = s->position;
      const std::int64_t inner = stream_push_limit(s, h.length);
      // The reader runs under a limit of its own chunk's length; overrun is cleared first so only
      // this reader's overrun counts.
      s->overrun = false;
      Stream* result = e->read(s, static_cast<std::int32_t>(h.length), object, e->offset, e->size);
      const bool overran = s->overrun;
      stream_pop_limit(s, inner);
      if (!result || overran) {
        if (overran) error_set(kModuleStream, kErrEndOfStream);
        ok = false;
        break;
      }
      const std::int64_t used = s->position - start;
      // A reader that consumed less than its chunk has the rest skipped, keeping the next header
      // in place.
      if (used < h.length && !stream_skip(s, static_cast<std::uint32_t>(h.length - used))) ok = false;
    } else if (!stream_skip(s, h.length)) {
      ok = false;
    }
    remaining -= h.length + kChunkHeaderSize;
  }
  stream_pop_limit(s, outer);
  if (!ok) return nullptr;
  // always callbacks run for each entry that has one, whether or not its chunk was present; the
  // first failure fails the read.
  for (PluginEntry* e = r->first; e; e = e->next) {
    if (e->always && !e->always(object, e->offset, e->size)) return nullptr;
  }
  return r;
}

// Walks the same inner headers with the same bounds checks, but skips every payload unread and
// sets no limit.
Stream* registry_extension_skip(const PluginRegistry*, Stream* s) {
  std::uint32_t length = 0;
  if (!stream_find_chunk(s, kChunkExtension, &length, nullptr)) return nullptr;
  while (length > 0) {
    ChunkHeaderInfo h{};
    if (length < kChunkHeaderSize || !stream_read_chunk_header(s, &h) || h.length > length - kChunkHeaderSize) {
      error_set(kModuleStream, kErrEndOfStream);
      return nullptr;
    }
    if (!stream_skip(s, h.length)) return nullptr;
    length -= h.length + kChunkHeaderSize;
  }
  return s;
}

bool registry_call_rights(const PluginRegistry* r, std::uint32_t id, void* object, std::uint32_t value) {
  const PluginEntry* e = r ? find(r, id) : nullptr;
  // False for an unknown id or a missing rights callback; otherwise whether the callback returned
  // nonzero.
  if (!e || !e->rights) return false;
  return e->rights(object, e->offset, e->size, value) != 0;
}

}  // namespace rw

// Engine lifecycle: initialise, open on the host's window, choose a subsystem
// and video mode and start the back end, and take it all down again.
#include "engine/engine.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "engine/arena.h"
#include "engine/error.h"
#include "engine/freelist.h"
#include "engine/guard.h"
#include "engine/memory.h"
#include "engine/modules.h"

namespace rw {
namespace {

char* str_upper(char* s) {
  for (char* p = s; *p; ++p) *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
  return s;
}
char* str_lower(char* s) {
  for (char* p = s; *p; ++p) *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
  return s;
}
// Case-insensitive: returns the difference of the lowered characters at the first mismatch, or 0
// when both strings end together.
int str_icmp(const char* a, const char* b) {
  for (;; ++a, ++b) {
    const int ca = std::tolower(static_cast<unsigned char>(*a));
    const int cb = std::tolower(static_cast<unsigned char>(*b));
    if (ca != cb || !ca) return ca - cb;
  }
}
// Like str_icmp, but stops after n characters.
int str_nicmp(const char* a, const char* b, std::size_t n) {
  for (; n; --n, ++a, ++b) {
    const int ca = std::tolower(static_cast<unsigned char>(*a));
    const int cb = std::tolower(static_cast<unsigned char>(*b));
    if (ca != cb || !ca) return ca - cb;
  }
  return 0;
}
char* str_rchr(const char* s, int c) { return const_cast<char*>(std::strrchr(s, c)); }
char* str_chr(const char* s, int c) { return const_cast<char*>(std::strchr(s, c)); }
char* str_str(const char* s, const char* t) { return const_cast<char*>(std::strstr(s, t)); }
int v_snprintf(char* b, std::size_t n, const char* f, va_list a) { return std::vsnprintf(b, n, f, a); }
int v_sscanf(const char* t, const char* f, va_list a) { return std::vsscanf(t, f, a); }

// Host paths may use "\" as a separator; on Linux it becomes "/".
std::FILE* f_open(const char* p, const char* m) {
  // Paths without a backslash go straight to fopen.
  if (!std::strchr(p, '\\')) return std::fopen(p, m);
  const std::size_t n = std::strlen(p);
  char local[512];
  // Paths under 512 characters use the stack buffer; longer ones are copied to the heap.
  char* path = n < sizeof local ? local : static_cast<char*>(std::malloc(n + 1));
  if (!path) return nullptr;
  // i runs up to n so that the terminator is copied as well.
  for (std::size_t i = 0; i <= n; ++i) path[i] = p[i] == '\\' ? '/' : p[i];
  std::FILE* f = std::fopen(path, m);
  if (path != local) std::free(path);
  return f;
}
int f_close(std::FILE* f) { return std::fclose(f); }
std::size_t f_read(void* b, std::size_t s, std::size_t n, std::FILE* f) { return std::fread(b, s, n, f); }
std::size_t f_write(const void* b, std::size_t s, std::size_t n, std::FILE* f) { return std::fwrite(b, s, n, f); }
char* f_gets(char* b, int n, std::FILE* f) { return std::fgets(b, n, f); }
int f_puts(const char* t, std::FILE* f) { return std::fputs(t, f); }
int f_eof(std::FILE* f) { return std::feof(f); }
int f_seek(std::FILE* f, long o, int w) { return std::fseek(f, o, w); }
int f_flush(std::FILE* f) { return std::fflush(f); }
long f_tell(std::FILE* f) { return std::ftell(f); }
int f_error(std::FILE* f) { return std::ferror(f); }

// Both tables are copied into the engine instance by core_initialise and by the static setup
// below.
constexpr FileFunctions kFileFunctions = {f_open, f_close, f_read, f_write, f_gets, f_puts,
                                          f_eof,  f_seek,  f_flush, f_tell, f_error};
constexpr StringFunctions kStringFunctions = {v_snprintf, v_sscanf, std::strcpy, std::strncpy, std::strcat,
                                              std::strncat, str_rchr, str_chr, str_str, std::strcmp,
                                              std::strncmp, str_icmp, std::strlen, str_upper, str_lower,
                                              str_nicmp};

// The default for every standard slot: it answers 0, so any slot the device leaves unset refuses.
int do_nothing_slot(void*, void*, std::int32_t) { return 0; }

// The instance used while none is open. rw_engine_open copies it into a larger allocation, and
// close_engine_instance copies that back.
EngineInstance g_staticEngine{};

// Reserves the module's data in the engine instance and remembers where.
bool register_module_data(const ModuleDescriptor& m) {
  // A non-core module with no data and no hooks needs no room.
  if (!m.dataSize && !m.open && !m.close && !is_core_module(m)) return true;
  // The registry returns the offset of the module's data in the instance, or a negative value on
  // failure.
  const std::int32_t offset =
      registry_register(&g_engineRegistry, m.dataSize, static_cast<std::uint32_t>(m.id), m.open, m.close, nullptr);
  if (offset < 0) return false;
  if (m.slot) m.slot->offset = offset;
  return true;
}

// Every family's engine data and object extensions, in list order; only the
// families that say so fail the init.
bool register_families() {
  for (const ModuleDescriptor* m : modules()) {
    // Core modules were registered by core_initialise, so for them only the extensions run.
    bool ok = is_core_module(*m) || register_module_data(*m);
    if (ok && m->registerExtensions) ok = m->registerExtensions();
    if (!ok && m->extensionsRequired) return false;
  }
  return true;
}

bool open_modules() {
  g_modulesOpen = true;
  // The flag is set before construction and cleared again if construction fails.
  if (registry_construct(&g_engineRegistry, g_engine)) return true;
  g_modulesOpen = false;
  return false;
}

void close_modules() {
  registry_destruct(&g_engineRegistry, g_engine);
  g_modulesOpen = false;
}

bool core_initialise(const MemoryFunctions* memory, int freeListMode) {
  if (g_staticEngine.engineState != kStateNotInitialised) {
    error_set(0, kErrBadEngineState);
    return false;
  }
  g_engine = &g_staticEngine;
  // Mode 1 selects the pooled free lists; any other value selects direct allocation.
  if (freeListMode == 1) {
    g_engine->freeListAllocate = freelist_pooled_alloc;
    g_engine->freeListFree = freelist_pooled_free;
  } else {
    g_engine->freeListAllocate = freelist_direct_alloc;
    g_engine->freeListFree = freelist_direct_free;
  }
  g_engine->arenaSize = g_lib.arenaSize;
  g_engine->string = kStringFunctions;
  // A null table means the defaults. A table missing any of the four functions is refused and the
  // defaults are restored.
  g_engine->memory = memory ? *memory : kDefaultMemoryFunctions;
  if (!g_engine->memory.allocate || !g_engine->memory.free || !g_engine->memory.reallocate ||
      !g_engine->memory.allocateZeroed) {
    // A partial table would crash on first use; refuse it.
    g_engine->memory = kDefaultMemoryFunctions;
    error_set(0, kErrNullArgument);
    return false;
  }
  // The free lists are reset only after the memory functions are settled.
  freelist_reset_all();
  g_engine->file = kFileFunctions;
  if (!plugin_entries_open()) {
    g_engine->memory = kDefaultMemoryFunctions;
    return false;
  }
  // The registry starts at the size of EngineInstance, so module data is laid out after the
  // instance's own fields.
  registry_init(&g_engineRegistry, static_cast<std::int32_t>(sizeof(EngineInstance)));
  for (const ModuleDescriptor* m : modules()) {
    if (is_core_module(*m) && !register_module_data(*m)) {
      plugin_entries_close();
      g_engine->memory = kDefaultMemoryFunctions;
      return false;
    }
  }
  g_engine->engineState = kStateInitialised;
  return true;
}

bool core_terminate() {
  // Refused while an instance is open.
  if (g_lib.openCount > 0) return false;
  plugin_entries_close();
  g_engine->engineState = kStateNotInitialised;
  return true;
}

// The device request under the fault guard; *faulted tells a raised fault
// apart from a refusal.
bool guarded_request(DeviceRequest request, void* out, void* inOut, std::int32_t n, bool* faulted) {
  bool answer = false;
  *faulted = !guarded([&] { answer = device_request(request, out, inOut, n); });
  return answer && !*faulted;
}

void fatal(const char* format, int index = -1) {
  // The format takes the subsystem name and, for some messages, an index.
  if (index < 0) {
    message(format, backend().subsystemName);
  } else {
    message(format, backend().subsystemName, index);
  }
}

void close_engine_instance() {
  // The live instance's fields go back into the static copy before the pointers into the closed
  // run are cleared. The allocation is freed unless it is the static copy.
  std::memcpy(&g_staticEngine, g_engine, sizeof(EngineInstance));
  // What pointed into the closed run (its Camera and World, its Frames, the
  // device's entries) must not reach the next instance, which copies these words.
  g_staticEngine.currentCamera = nullptr;
  g_staticEngine.currentWorld = nullptr;
  g_staticEngine.dirtyFrames = {};
  g_staticEngine.device = {};
  for (StandardFunction& slot : g_staticEngine.standards) slot = nullptr;
  EngineInstance* allocated = g_engine;
  g_engine = &g_staticEngine;
  if (allocated != &g_staticEngine) mem_free(allocated);
}

}  // namespace

EngineInstance* g_engine = &g_staticEngine;
bool g_modulesOpen = false;
PluginRegistry g_engineRegistry{};
// Initial library state: power-of-two and square texture caps and the default arena size.
LibraryState g_lib = [] {
  LibraryState s{};
  s.textureCaps = kTexCapsPowerOfTwo | kTexCapsSquare;
  s.arenaSize = kDefaultArenaSize;
  return s;
}();

// The static copy has working memory functions from library load on.
[[maybe_unused]] static const bool g_staticReady = [] {
  g_staticEngine.memory = kDefaultMemoryFunctions;
  g_staticEngine.file = kFileFunctions;
  g_staticEngine.string = kStringFunctions;
  g_staticEngine.freeListAllocate = freelist_pooled_alloc;
  g_staticEngine.freeListFree = freelist_pooled_free;
  return true;
}();

bool device_request(DeviceRequest request, void* out, void* inOut, std::int32_t n) {
  // Until Register fills the device block its system entry is null, so the back end's own entry
  // answers.
  SystemFunction f = g_engine->device.system ? g_engine->device.system : backend().system;
  return f && f(static_cast<std::int32_t>(request), out, inOut, n) != 0;
}

void fill_standard_slots(StandardFunction* out, std::int32_t n, const StandardSlots& slots) {
  // StandardSlots is read as an array of kStdNumSlots pointers. Slot 0 is skipped, and only the
  // non-null named slots overwrite out, so the defaults stay elsewhere.
  StandardFunction named[kStdNumSlots];
  std::memcpy(named, &slots, sizeof named);
  for (std::int32_t i = 1; i < n && i < kStdNumSlots; ++i) {
    if (named[i]) out[i] = named[i];
  }
}

void free_scratch_buffers() {
  for (const ModuleDescriptor* m : modules()) {
    if (m->freeScratch) m->freeScratch();
  }
}

void arena_resize_after_show(std::int32_t use) {
  g_lib.arenaLastUse = use;
  std::int32_t size = g_lib.arenaSize;
  // Grows by 1 MB when use plus 1 MB exceeds the size, and shrinks by 1 MB when the size is above
  // the default and use is more than 2 MB below it. For example, 10 MB with 9.5 MB used gives 11
  // MB, and 11 MB with 9 MB used stays. The sum is taken in 64 bits so it cannot overflow.
  if (static_cast<std::int64_t>(use) + 0x100000 > size) {
    size += 0x100000;
  } else if (size > kDefaultArenaSize && use < size - 0x200000) {
    size -= 0x100000;
  } else {
    return;
  }
  g_lib.arenaSize = size;
  g_engine->arenaSize = size;
  // Resizing destroys every cached entry.
  resource_arena_resize(size);
}

}  // namespace rw

using namespace rw;

// Answers 0 only for version 70.
RW_EXPORT int rw_init(int, int version) { return version != 70 ? 506 : 0; }

RW_EXPORT int rw_engine_init(const RwMemoryFunctions* memory, RwLogCallback log, int freeListMode) {
  if (g_lib.initialised) {
    error_set(0, kErrBadEngineState);
    return 0;
  }
  // The arena size returns to the default on every init.
  g_lib.arenaSize = kDefaultArenaSize;
  if (!core_initialise(memory, freeListMode)) return 0;
  g_lib.log = log;
  g_lib.initialised = true;
  if (backend().initMessage) message("%s", backend().initMessage);
  // A required family that fails takes the whole init down through rw_term.
  if (!register_families()) {
    rw_term();
    return 0;
  }
  return 1;
}

RW_EXPORT int rw_engine_open(void* window) {
  // The window is kept even when the call is refused; Open receives its address.
  g_lib.openRecord = window;
  if (g_engine->engineState != kStateInitialised) {
    error_set(0, kErrBadEngineState);
    return 0;
  }
  // Sized by the registry so that the module data follows the copied instance fields.
  auto* instance = static_cast<EngineInstance*>(mem_calloc(1, static_cast<std::size_t>(g_engineRegistry.currentSize)));
  if (!instance) {
    error_set(0, kErrNoMemory);
    return 0;
  }
  std::memcpy(instance, g_engine, sizeof(EngineInstance));
  g_engine = instance;
  // A refused Register is only recorded, and the open goes on.
  if (!device_request(DeviceRequest::Register, &g_engine->device, &g_engine->memory, 0)) {
    error_set(0, kErrDeviceRefused);
  }
  // A refused Open gives the instance back to the static copy.
  if (!device_request(DeviceRequest::Open, nullptr, &g_lib.openRecord, 0)) {
    error_set(0, kErrDeviceRefused);
    close_engine_instance();
    return 0;
  }
  // Every slot first gets the do-nothing default, so any slot the device leaves unset refuses.
  for (StandardFunction& slot : g_engine->standards) slot = do_nothing_slot;
  if (!device_request(DeviceRequest::Standards, g_engine->standards, nullptr, kStdNumSlots)) {
    error_set(0, kErrDeviceRefused);
  }
  ++g_lib.openCount;
  g_engine->engineState = kStateOpened;
  g_lib.opened = true;
  return 1;
}

RW_EXPORT int rw_engine_start(int subsystem, int* out) {
  if (out) *out = 0;
  if (g_engine->engineState != kStateOpened) {
    error_set(0, kErrBadEngineState);
    return 0;
  }
  bool faulted = false;
  std::int32_t n = 0;
  // If the count cannot be had, a single subsystem is assumed.
  if (!guarded_request(DeviceRequest::GetNumSubsystems, &n, nullptr, 0, &faulted)) n = 1;
  // An out-of-range request falls back to subsystem 0.
  const std::int32_t first = subsystem < 0 || subsystem >= n ? 0 : subsystem;

  std::int32_t chosenSubsystem = -1;
  std::int32_t chosenMode = -1;
  // Tries each subsystem from first onward until a mode is chosen. A refused SetSubsystem is
  // tolerated only for subsystem 0, and any fault ends the start with a message.
  for (std::int32_t s = first; s < n && chosenMode < 0; ++s) {
    if (!guarded_request(DeviceRequest::SetSubsystem, nullptr, nullptr, s, &faulted)) {
      if (faulted) {
        fatal("  Fatal error (0x070001) accessing the %s subsystem. Installing a driver may help.");
        return 0;
      }
      if (s != 0) {
        error_set(0, kErrDeviceRefused);
        continue;
      }
    }
    chosenSubsystem = s;
    std::int32_t m = 0;
    if (!guarded_request(DeviceRequest::GetNumModes, &m, nullptr, 0, &faulted)) {
      if (faulted) {
        fatal("  Fatal error (0x070002) accessing the %s subsystem. Installing a driver may help.");
        return 0;
      }
      error_set(0, kErrDeviceRefused);
      // -1 skips the mode loop, but the subsystem stays chosen.
      m = -1;
    }
    for (std::int32_t i = 0; i < m; ++i) {
      VideoModeInfo info{};
      if (!guarded_request(DeviceRequest::GetModeInfo, &info, nullptr, i, &faulted)) {
        if (faulted) {
          fatal("  Fatal error (0x070002) accessing the %s subsystem. Installing a driver may help.");
          return 0;
        }
        continue;
      }
      // Exclusive modes are skipped, and the first mode the device accepts wins.
      if (info.flags & kVideoModeExclusive) continue;
      if (guarded_request(DeviceRequest::UseMode, nullptr, nullptr, i, &faulted)) {
        chosenMode = i;
        break;
      }
      if (faulted) {
        fatal("  Fatal error (0x070003) accessing the %s subsystem. Installing a driver may help.");
        return 0;
      }
    }
  }
  if (chosenSubsystem < 0 || chosenMode < 0) {
    message("  No suitable Subrender or Videomode found. Installing a driver may help.");
    return 0;
  }

  // Set again after the search; here only a fault stops the start, and a refusal is ignored.
  guarded_request(DeviceRequest::SetSubsystem, nullptr, nullptr, chosenSubsystem, &faulted);
  if (faulted) {
    fatal("  Fatal error (0x070022) attempting to set %s subsystem #%d failed. Installing a driver may help.",
          chosenSubsystem);
    return 0;
  }
  guarded_request(DeviceRequest::UseMode, nullptr, nullptr, chosenMode, &faulted);
  if (faulted) {
    fatal("  Fatal error (0x070022) attempting to set the %s subsystem's video mode #%d failed. Installing a driver "
          "may help.",
          chosenMode);
    return 0;
  }
  const char* startFailed = "  Fatal error (0x070023) attempting to start the %s subsystem. Installing a driver may help.";
  if (!guarded_request(DeviceRequest::Start, nullptr, nullptr, 0, &faulted)) {
    if (faulted) {
      fatal(startFailed);
    } else {
      error_set(0, kErrDeviceRefused);
    }
    return 0;
  }
  // Modules are constructed only once the device has started; if that fails, the device is stopped
  // again.
  if (!open_modules()) {
    guarded_request(DeviceRequest::Stop, nullptr, nullptr, 0, &faulted);
    return 0;
  }
  for (const ModuleDescriptor* m : modules()) {
    // The started hooks receive the device block that Register filled in.
    if (m->started) m->started(g_engine->device);
  }
  guarded_request(DeviceRequest::FinalizeStart, nullptr, nullptr, 0, &faulted);
  if (faulted) {
    // Leave nothing half started: close what was opened and stop the device.
    close_modules();
    guarded_request(DeviceRequest::Stop, nullptr, nullptr, 0, &faulted);
    fatal(startFailed);
    return 0;
  }
  g_engine->engineState = kStateStarted;

  g_lib.started = true;
  // Square is dropped from the caps, and the back end may add its own bits.
  g_lib.textureCaps = kTexCapsPowerOfTwo;
  if (backend().afterStart) g_lib.textureCaps |= backend().afterStart();
  for (const ModuleDescriptor* m : modules()) {
    if (m->ready) m->ready();
  }
  // The arena is created only after the start, at the library's current size.
  resource_arena_resize(g_lib.arenaSize);
  return 1;
}

RW_EXPORT void rw_term(void) {
  // Each step runs under its own guard, so a fault in one step does not skip the later ones.
  guarded([] { free_scratch_buffers(); });

  guarded([] {
    for (const ModuleDescriptor* m : modules()) {
      if (m->destroyContent) m->destroyContent();
    }
  });

  // Teardown undoes start in reverse: stop (started to opened), close the instance (opened to
  // initialised), then terminate the core.
  if (g_lib.started) {
    guarded([] {
      bool faulted = false;
      guarded_request(DeviceRequest::InitiateStop, nullptr, nullptr, 0, &faulted);
      close_modules();
      // The engine's side is stopped whatever the device answers or raises.
      if (!guarded_request(DeviceRequest::Stop, nullptr, nullptr, 0, &faulted)) error_set(0, kErrDeviceRefused);
      g_engine->engineState = kStateOpened;
    });
    g_lib.started = false;
  }

  if (g_lib.opened) {
    guarded([] {
      // A refused or faulting close still releases the instance: otherwise
      // the library could never be initialised again in this process.
      bool faulted = false;
      if (!guarded_request(DeviceRequest::Close, nullptr, nullptr, 0, &faulted)) error_set(0, kErrDeviceRefused);
      close_engine_instance();
      g_engine->engineState = kStateInitialised;
      --g_lib.openCount;
    });
    g_lib.opened = false;
  }

  if (g_lib.initialised) {
    guarded([] { core_terminate(); });
    g_lib.initialised = false;
    g_lib.log = nullptr;
  }
  // Restores the caps a fresh library reports.
  g_lib.textureCaps = kTexCapsPowerOfTwo | kTexCapsSquare;
  for (const ModuleDescriptor* m : modules()) {
    if (m->terminated) m->terminated();
  }
}

RW_EXPORT int rw_error(void) { return error_take().code; }

RW_EXPORT int rw_engine_get_texture_caps(void) { return g_lib.textureCaps; }

RW_EXPORT int rw_engine_get_max_texture_size(void) {
  std::int32_t size = 0;
  // Answers -1 when the device refuses.
  if (!device_request(DeviceRequest::GetMaxTextureSize, &size, nullptr, 0)) {
    error_set(0, kErrDeviceRefused);
    return -1;
  }
  return size;
}

RW_EXPORT int rw_engine_get_texture_memory_size(void) {
  // Answers -1 when the back end has no texture-memory hook.
  return backend().textureMemorySize ? backend().textureMemorySize(false) : -1;
}

RW_EXPORT int rw_engine_get_free_texture_memory_size(void) {
  return backend().textureMemorySize ? backend().textureMemorySize(true) : -1;
}

RW_EXPORT int rw_video_memory_free(void) { return -1; }

RW_EXPORT void rw_engine_get_arena_stats(int* size, int* used) {
  if (size) *size = g_lib.arenaSize;
  if (used) *used = g_lib.arenaLastUse;
}

RW_EXPORT int rw_target(void) { return backend().target; }

RW_EXPORT int rw_free_list_purge_all_free_lists(void) { return freelist_purge_all(); }

RW_EXPORT void* rw_malloc(std::size_t size) { return mem_alloc(size); }
RW_EXPORT void* rw_calloc(std::size_t count, std::size_t size) { return mem_calloc(count, size); }
RW_EXPORT void* rw_realloc(void* pointer, std::size_t size) { return mem_realloc(pointer, size); }

RW_EXPORT void* rw_free(void* pointer) {
  // Returns the pointer unchanged when it is null or a module keeps it, and null once it has been
  // freed.
  if (!pointer) return pointer;
  // Buffers a module lends to the host (the immediate vertex buffers) stay the library's.
  for (const ModuleDescriptor* m : modules()) {
    if (m->keepsMemory && m->keepsMemory(pointer)) return pointer;
  }
  mem_free(pointer);
  return nullptr;
}

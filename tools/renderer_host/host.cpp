// Renderer host: loads libombra.so or liblucet.so by path with dlopen, binds
// the exports by name and drives the engine the way the browser does,
// printing every step and every message the renderer sends.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/rw.h"

namespace {

int on_message(int code, const char* text) {
  std::printf("  [renderer %d] %s\n", code, text);
  return 1;
}

template <class F>
F* bind(void* lib, const char* name) {
  void* p = dlsym(lib, name);
  if (!p) {
    std::fprintf(stderr, "rw-host: the library has no export %s\n", name);
    std::exit(2);
  }
  return reinterpret_cast<F*>(p);
}
#define BIND(name) bind<decltype(::name)>(lib, #name)

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: rw-host <path to libombra.so or liblucet.so>\n");
    return 2;
  }
  void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    std::fprintf(stderr, "rw-host: %s\n", dlerror());
    return 1;
  }
  std::printf("loaded %s\n", argv[1]);

  auto init = BIND(rw_init);
  auto engineInit = BIND(rw_engine_init);
  auto engineOpen = BIND(rw_engine_open);
  auto engineStart = BIND(rw_engine_start);
  auto term = BIND(rw_term);
  auto error = BIND(rw_error);
  auto target = BIND(rw_target);
  auto caps = BIND(rw_engine_get_texture_caps);
  auto maxTexture = BIND(rw_engine_get_max_texture_size);
  auto texMemory = BIND(rw_engine_get_texture_memory_size);
  auto arenaStats = BIND(rw_engine_get_arena_stats);
  const auto* optimus = static_cast<const std::int32_t*>(dlsym(lib, "NvOptimusEnablement"));

  std::printf("rw_target = %d, NvOptimusEnablement = %d\n", target(), optimus ? *optimus : -1);
  std::printf("rw_init(0, 70) = %d\n", init(0, 70));
  std::printf("rw_engine_init = %d\n", engineInit(nullptr, on_message, 1));
  int window = 0;  // stands in for the window handle until windows exist
  std::printf("rw_engine_open = %d\n", engineOpen(&window));
  int out = -1;
  const int started = engineStart(0, &out);
  std::printf("rw_engine_start = %d (out = %d)\n", started, out);
  if (!started) std::printf("rw_error = 0x%08X\n", static_cast<unsigned>(error()));
  int size = 0, used = 0;
  arenaStats(&size, &used);
  std::printf("texture caps = %d, max texture size = %d, texture memory = %d\n", caps(), maxTexture(), texMemory());
  std::printf("resource arena = %d bytes, %d used\n", size, used);
  term();
  std::printf("rw_term done\n");
  dlclose(lib);
  return started ? 0 : 1;
}

// The engine started on the scripted test device for the length of a benchmark.
#pragma once

#include "engine/rw.h"

namespace rwbench {

struct Engine {
  Engine() {
    static int window = 0;
    rw_engine_init(nullptr, nullptr, 1);
    rw_engine_open(&window);
    rw_engine_start(0, nullptr);
  }
  ~Engine() { rw_term(); }
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;
};

}  // namespace rwbench

// Renderer libraries in tests are loaded as the host loads them, through the
// one test loader (testing/loaded_library.h); RW_BIND binds an export with the
// type its declaration in engine/rw.h has.
#pragma once

#include "testing/loaded_library.h"

namespace rwtest {

using LoadedLibrary = ::testing::LoadedLibrary;

#define RW_BIND(lib, name) (lib).fn<decltype(::name)>(#name)

}  // namespace rwtest

// Linked into every frame-grabber test program: SDL's dummy sound driver (no
// hardware here), and the allocations that GTK, fontconfig, D-Bus and SDL
// make once for the life of a process kept out of the leak report.
#include <cstdlib>

namespace {
const int kDummyAudio = ::setenv("SDL_AUDIODRIVER", "dummy", 0);
}  // namespace

extern "C" const char* __lsan_default_suppressions() {
  return "leak:libgtk-3\nleak:libgdk-3\nleak:libglib-2\nleak:libgobject-2\nleak:libgio-2\nleak:libfontconfig\n"
         "leak:libpango\nleak:libcairo\nleak:libharfbuzz\nleak:libX11\nleak:libatk\nleak:libatk-bridge\n"
         "leak:libdbus\nleak:libSDL2\nleak:libpixman\nleak:libfreetype\n";
}

// The display-mode table of the OpenGL device: the desktop mode first, then
// every distinct full-screen mode of at least 16 bits, sorted.
#include <algorithm>
#include <cstdint>
#include <tuple>

#include "opengl/gl_device.h"

namespace rw::gl {
namespace {

bool same_mode(const platform::DisplayMode& a, const platform::DisplayMode& b) {
  return a.width == b.width && a.height == b.height && a.bitsPerPixel == b.bitsPerPixel;
}

bool mode_before(const ModeEntry& a, const ModeEntry& b) {
  auto key = [](const ModeEntry& e) {
    return std::make_tuple(static_cast<std::uint32_t>(e.mode.bitsPerPixel), static_cast<std::uint32_t>(e.mode.width),
                           static_cast<std::uint32_t>(e.mode.height));
  };
  return key(a) < key(b);
}

}  // namespace

bool build_mode_table(const MemoryFunctions* memory) {
  free_mode_table(memory);
  platform::DisplayMode desktop{};
  platform::enum_display_settings(platform::kCurrentDisplaySettings, &desktop);
  std::int32_t n = 0;
  bool desktopListed = false;
  platform::DisplayMode m{};
  for (; platform::enum_display_settings(n, &m); ++n) desktopListed |= same_mode(m, desktop);
  // The list's own count bounds the table when the desktop is one of its modes
  // (its full-screen copy gives way if every mode is distinct); otherwise the
  // desktop entry needs one more place, so no listed mode is ever dropped.
  const std::size_t slots = static_cast<std::size_t>(n) + (desktopListed ? 0 : 1);
  auto* modes = static_cast<ModeEntry*>(memory->allocate(slots * sizeof(ModeEntry)));
  if (!modes) return false;
  modes[0] = ModeEntry{0, desktop};
  std::int32_t count = 1;
  for (std::int32_t i = 0; i < n; ++i) {
    if (!platform::enum_display_settings(i, &m) || m.bitsPerPixel < 16) continue;
    const bool duplicate =
        std::any_of(modes + 1, modes + count, [&](const ModeEntry& e) { return same_mode(e.mode, m); });
    if (duplicate) continue;
    if (count == static_cast<std::int32_t>(slots)) {
      // Every listed mode is distinct: drop the desktop's full-screen copy.
      ModeEntry* copy = std::find_if(modes + 1, modes + count,
                                     [&](const ModeEntry& e) { return same_mode(e.mode, modes[0].mode); });
      if (copy == modes + count) continue;
      std::copy(copy + 1, modes + count, copy);
      --count;
    }
    modes[count++] = ModeEntry{1, m};
  }
  std::stable_sort(modes + 1, modes + count, mode_before);
  g_gl.modes = modes;
  g_gl.numModes = count;
  return true;
}

void free_mode_table(const MemoryFunctions* memory) {
  if (g_gl.modes && memory) memory->free(g_gl.modes);
  g_gl.modes = nullptr;
  g_gl.numModes = 0;
}

}  // namespace rw::gl

// Test support for programs with a progress window: finds a top-level window
// by its title on the X display and asks it to close, as a window manager's
// close button would. Linked by tests only.
#pragma once

#include <string>

namespace testing::window_probe {

bool display_available();

// Waits up to timeout_ms for a mapped window titled `title`; true when found.
bool wait_for_window(const std::string& title, int timeout_ms);

struct WindowInfo {
  int x = 0, y = 0, width = 0, height = 0;  // on the root window
  double opacity = 1.0;                      // as asked of the compositor; 1 when not asked
  int screen_width = 0, screen_height = 0;
};
bool describe(const std::string& title, WindowInfo& info);

// Sends the close request to every mapped window titled `title`; true when one was found.
bool request_close(const std::string& title);

}  // namespace testing::window_probe

// The views the program runs the flow in: the GTK progress window when there
// is a display, standard error otherwise. Both echo every text to standard
// error (once per change), so an unattended run can be followed.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "upgrade/upgrade_flow.h"

namespace upgrade {

class ProgramView : public View {
 public:
  virtual void show() = 0;
  // Ticks every 100 ms until tick returns false or the window is closed.
  virtual void run(const std::function<bool()>& tick) = 0;
};

// Set from a signal handler: the program was asked to end.
extern std::atomic<bool> g_end_requested;

// display: whether platform::ui_open() succeeded.
std::unique_ptr<ProgramView> make_program_view(bool display, const std::string& font_face, int font_pixels);

// A message box before (or without) a window.
void show_message(bool display, const std::string& text);

}  // namespace upgrade

// The upgrader's user interface over GTK 3: the progress window (two text
// lines and a bar), error message boxes, the screen resolution and the font
// face chosen among the installed fonts of a language (fontconfig).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace platform {

// Connects to the display. False when there is none (callers then write
// their texts to standard error).
bool upgrade_ui_open();

// The screen's vertical resolution in dots per inch; 96 when unknown.
double upgrade_ui_screen_dpi();

// An installed TrueType face of normal weight, not italic, covering the
// language (fontconfig's name, e.g. "ja"): "Arial" first, else the configured
// sans-serif face, else any; empty when none covers it.
std::string upgrade_ui_pick_font(const std::string& language);

// Message boxes answer themselves after ms milliseconds (0: wait for the
// user), for unattended runs and tests.
void upgrade_ui_set_auto_answer_ms(int ms);

// A modal error box without owner window; returns once answered.
void upgrade_ui_message_box(const std::string& caption, const std::string& text);

class UpgradeProgressWindow {
 public:
  UpgradeProgressWindow();
  ~UpgradeProgressWindow();
  UpgradeProgressWindow(const UpgradeProgressWindow&) = delete;
  UpgradeProgressWindow& operator=(const UpgradeProgressWindow&) = delete;

  // A topmost 500 x 180 window at (100, 100) without minimise, maximise or
  // close buttons; both lines start as three blanks.
  bool create(const std::string& title, const std::string& font_face, int font_pixels);
  void show();
  void set_line(int index, const std::string& text);  // 0 upper, 1 lower
  void set_bar(int value);                            // 0 .. 1000
  std::string line(int index) const;
  int bar() const;

  // Dispatches waiting events; false once the window was closed.
  bool pump();
  // Calls tick every interval_ms until it returns false or the window is closed.
  void run(std::uint32_t interval_ms, const std::function<bool()>& tick);
  bool closed() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform

// Window and text views.
#include "upgrade/program_view.h"

#include <cstdio>

#include "platform/clock.h"
#include "platform/ui.h"
#include "upgrade/strings.h"

namespace upgrade {

// Written by on_signal and read by both views' loops.
std::atomic<bool> g_end_requested{false};

namespace {

// Prints lines such as "upgrade: upper: text".
void echo(const char* what, const std::string& text) { std::fprintf(stderr, "upgrade: %s: %s\n", what, text.c_str()); }

// The view without a display: texts go to standard error only, the bar is ignored and pumping
// stops once an end is requested.
class TextView : public ProgramView {
 public:
  void set_upper(const std::string& t) override { set(0, "upper", t); }
  void set_lower(const std::string& t) override { set(1, "lower", t); }
  void set_bar(int) override {}
  void message_box(const std::string& t) override { echo(text(1), t); }
  bool pump() override { return !g_end_requested; }
  void show() override {}
  void run(const std::function<bool()>& tick) override {
    while (!g_end_requested) {
      platform::sleep_ms(100);
      if (!tick()) break;
    }
  }

 protected:
  // Slot 0 holds the upper line and 1 the lower. Repeating a text prints nothing; an empty text is
  // stored but never printed.
  void set(int i, const char* what, const std::string& t) {
    if (lines_[i] == t) return;
    lines_[i] = t;
    if (!t.empty()) echo(what, t);
  }

 private:
  // Start as three blanks, the window's own initial texts, so the first real text always counts as
  // a change.
  std::string lines_[2] = {"   ", "   "};
};

// A topmost 500 x 180 window at (100, 100) without minimise, maximise or
// close buttons: two framed lines (both start as three blanks) and a bar of 0-1000.
platform::ProgressWindowLayout window_layout(const std::string& face, int pixels) {
  platform::ProgressWindowLayout l;
  l.title = text(1);
  l.width = 500;
  l.height = 180;
  l.position = platform::ProgressWindowLayout::Box{100, 100, 0, 0};
  l.closable = false;
  l.icon_name = "system-software-update";
  l.font_family = face;
  l.font_pixels = pixels;
  for (int i = 0; i < 2; ++i) l.lines.push_back({{20, 17 + 40 * i, 460, 20}, {{10, 10 + 40 * i, 475, 30}}});
  l.initial_texts = {"   ", "   "};
  l.bar = {10, 90, 475, 50};
  l.bar_range = 1000;
  // Hidden until show() is called, after the flow has been set up.
  l.shown_at_start = false;
  return l;
}

// Built on TextView, so every text is still echoed to standard error before it reaches the window.
class WindowView : public TextView {
 public:
  WindowView(const std::string& face, int pixels) : window_(window_layout(face, pixels)) {}
  // When this is false, make_program_view returns null.
  bool created() { return window_.wait_until_shown(); }
  void set_upper(const std::string& t) override {
    TextView::set_upper(t);
    window_.set_text(0, t);
  }
  void set_lower(const std::string& t) override {
    TextView::set_lower(t);
    window_.set_text(1, t);
  }
  void set_bar(int value) override { window_.set_value(value); }
  void message_box(const std::string& t) override {
    TextView::message_box(t);
    platform::message_box(text(1), t);
  }
  bool pump() override { return !window_.closed() && !g_end_requested; }
  void show() override { window_.show(); }
  // The end flag is checked both before and after waiting up to 100 ms for the window to close;
  // tick runs only when neither happened.
  void run(const std::function<bool()>& tick) override {
    // A tick every 100 ms until the flow ends or the window is closed.
    while (!g_end_requested && !window_.wait_closed(100) && !g_end_requested && tick()) {
    }
  }

 private:
  platform::ProgressWindow window_;
};

}  // namespace

std::unique_ptr<ProgramView> make_program_view(bool display, const std::string& font_face, int font_pixels) {
  if (display) {
    auto view = std::make_unique<WindowView>(font_face, font_pixels);
    if (view->created()) return view;
    return nullptr;
  }
  return std::make_unique<TextView>();
}

// Always echoed; the box appears only with a display.
void show_message(bool display, const std::string& t) {
  echo(text(1), t);
  if (display) platform::message_box(text(1), t);
}

}  // namespace upgrade

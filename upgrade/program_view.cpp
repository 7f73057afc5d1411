// Window and text views.
#include "upgrade/program_view.h"

#include <cstdio>

#include "platform/clock.h"
#include "platform/upgrade_window.h"
#include "upgrade/strings.h"

namespace upgrade {

std::atomic<bool> g_end_requested{false};

namespace {

void echo(const char* what, const std::string& text) { std::fprintf(stderr, "upgrade: %s: %s\n", what, text.c_str()); }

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
  void set(int i, const char* what, const std::string& t) {
    if (lines_[i] == t) return;
    lines_[i] = t;
    if (!t.empty()) echo(what, t);
  }

 private:
  std::string lines_[2] = {"   ", "   "};
};

class WindowView : public TextView {
 public:
  bool create(const std::string& face, int pixels) { return window_.create(text(1), face, pixels); }
  void set_upper(const std::string& t) override {
    TextView::set_upper(t);
    window_.set_line(0, t);
  }
  void set_lower(const std::string& t) override {
    TextView::set_lower(t);
    window_.set_line(1, t);
  }
  void set_bar(int value) override { window_.set_bar(value); }
  void message_box(const std::string& t) override {
    TextView::message_box(t);
    platform::upgrade_ui_message_box(text(1), t);
  }
  bool pump() override { return window_.pump() && !g_end_requested; }
  void show() override { window_.show(); }
  void run(const std::function<bool()>& tick) override {
    window_.run(100, [&] { return !g_end_requested && tick(); });
  }

 private:
  platform::UpgradeProgressWindow window_;
};

}  // namespace

std::unique_ptr<ProgramView> make_program_view(bool display, const std::string& font_face, int font_pixels) {
  if (display) {
    auto view = std::make_unique<WindowView>();
    if (view->create(font_face, font_pixels)) return view;
    return nullptr;
  }
  return std::make_unique<TextView>();
}

void show_message(bool display, const std::string& t) {
  echo(text(1), t);
  if (display) platform::upgrade_ui_message_box(text(1), t);
}

}  // namespace upgrade

// orbisk: converts a panorama between cube, dome, hemisphere, mirror-ball and
// rectangular projections. This file only wires the run to the real console,
// clock, progress window, processor information and memory limits.
#include <iostream>
#include <memory>

#include "panorama/converter.h"
#include "panorama/memory_budget.h"
#include "panorama/processors.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "platform/ui.h"

namespace {

// A 360 x 180 utility window centred on the work area, at 70% opacity: the
// status line in 24-pixel "Arial" at (20, 20), the bar of 0-100 below it.
platform::ProgressWindowLayout window_layout() {
  platform::ProgressWindowLayout l;
  l.title = "orbisk";
  l.width = 360;
  l.height = 180;
  l.utility = true;
  l.opacity = 178.0 / 255.0;
  l.font_family = "Arial";
  l.font_pixels = 24;
  l.lines = {{{20, 20, 310, 40}, std::nullopt}};
  l.wrap_lines = true;
  l.initial_texts = {"Loading..."};
  l.bar = {20, 80, 310, 60};
  return l;
}

class WindowDisplay : public orbisk::StatusDisplay {
 public:
  // Closing the window ends the run at once, successfully, whatever it was doing.
  WindowDisplay() : window_(window_layout(), [] { platform::end_process_now(0); }) {}
  void show_text(const std::string& text) override { window_.set_text(0, text); }
  void show_value(int value) override { window_.set_value(value); }
  bool shown() override { return window_.wait_until_shown(); }

 private:
  platform::ProgressWindow window_;
};

}  // namespace

int main(int argc, char** argv) {
  orbisk::Environment env;
  env.out = &std::cout;
  env.err = &std::cerr;
  env.pause = [](unsigned ms) { platform::sleep_ms(ms); };
  env.open_window = [] { return std::make_unique<WindowDisplay>(); };
  env.count_processors = [](std::ostream& console) { return orbisk::count_logical_processors(console); };
  env.memory_available = [] { return orbisk::memory_available_to_process(); };
  return orbisk::run_converter(std::vector<std::string>(argv, argv + argc), env);
}

// orbisk: converts a panorama between cube, dome, hemisphere, mirror-ball and
// rectangular projections. This file only wires the run to the real console,
// clock, progress window, processor information and memory limits.
#include <iostream>
#include <memory>

#include "panorama/converter.h"
#include "panorama/memory_budget.h"
#include "panorama/processors.h"
#include "platform/clock.h"
#include "platform/progress_window.h"

namespace {

class WindowDisplay : public orbisk::StatusDisplay {
 public:
  // Closing the window ends the run at once, successfully, whatever it was doing.
  WindowDisplay() : window_("orbisk", "Loading...", [] { platform::end_process_now(0); }) {}
  void show_text(const std::string& text) override { window_.set_text(text); }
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

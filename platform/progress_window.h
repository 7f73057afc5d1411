// A small always-on-top progress window with a status line and a bar of
// 0-100, run by a thread of its own. Texts are applied synchronously, bar
// values are posted. Without a display there is no window and every call
// does nothing, so a caller behaves the same either way.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace platform {

class ProgressWindow {
 public:
  // Starts the window thread and returns at once; the window shows `text`
  // and then whatever was set before it came up. `on_close` runs on the
  // window thread when the user closes the window, after it is gone.
  ProgressWindow(const std::string& title, const std::string& text, std::function<void()> on_close);
  ~ProgressWindow();  // takes the window down and ends its thread
  ProgressWindow(const ProgressWindow&) = delete;
  ProgressWindow& operator=(const ProgressWindow&) = delete;

  void set_text(const std::string& text);  // returns once the window shows it
  void set_value(int value);               // 0-100; returns at once

  // Waits until the window is up (true) or known not to come (false).
  bool wait_until_shown();
  // What the window shows now; false without a window.
  bool read_back(std::string& text, int& value);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Ends the process at once with `code`, after flushing standard output: what
// closing the window of a running program does.
[[noreturn]] void end_process_now(int code);

}  // namespace platform

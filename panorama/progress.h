// Progress of one run as the user sees it: a status text and a bar of 0-100
// shown by some display (the progress window, or nothing), plus the counter
// the run raises as it goes. Only the run's main thread touches it.
#pragma once

#include <string>

namespace orbisk {

class StatusDisplay {
 public:
  virtual ~StatusDisplay() = default;
  virtual void show_text(const std::string& text) = 0;  // returns once the text is shown
  virtual void show_value(int value) = 0;               // may return before it is shown
  virtual bool shown() = 0;                              // whether a person can see it
};

class Progress {
 public:
  explicit Progress(StatusDisplay* display = nullptr) : display_(display) {}
  void attach(StatusDisplay* display) { display_ = display; }

  // Text (when given) always goes out; a bar value only when it differs from
  // the last one sent, and only values up to 100 reach the bar.
  void set(const char* text, unsigned value);

  unsigned counter = 0;

 private:
  StatusDisplay* display_;
  unsigned last_sent_ = 0;
};

}  // namespace orbisk

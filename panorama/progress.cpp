// Forwarding of status texts and bar values to the display.
#include "panorama/progress.h"

namespace orbisk {

void Progress::set(const char* text, unsigned value) {
  if (display_ != nullptr && text != nullptr) display_->show_text(text);
  if (value != last_sent_) {
    last_sent_ = value;
    if (display_ != nullptr && value <= 100) display_->show_value(static_cast<int>(value));
  }
}

}  // namespace orbisk

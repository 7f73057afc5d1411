// The configuration dialog as the exports open it: at most one at a time,
// modal (FramixConfigDialog's special value) or modeless above the host's
// window, shown through the platform's dialog windows and driven by
// ConfigDialogModel.
#pragma once

#include <cstdint>
#include <memory>

namespace framix {

// FramixConfigDialog: 0 when shown (or already open), the modal result for
// the special value, -2 when no dialog can be created.
std::int32_t open_config_dialog(void* parent);
// Whether a dialog exists; flashes it when asked.
bool config_dialog_open(bool flash);
// Destroys an open dialog without saving.
void close_config_dialog();

}  // namespace framix

namespace platform {
class DialogWindow;
}

namespace framix {

// The open dialog's window (null when none), for tests that press its buttons.
std::shared_ptr<platform::DialogWindow> config_dialog_window();

}  // namespace framix

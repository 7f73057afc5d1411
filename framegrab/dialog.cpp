// The open-dialog record and the glue between the model and the window. The
// record's lock is never held while waiting for the UI thread, which takes it
// itself when a window goes away.
#include "framegrab/dialog.h"

#include <memory>
#include <mutex>

#include "framegrab/config.h"
#include "framegrab/dialog_model.h"
#include "framegrab/framix.h"
#include "platform/audio.h"
#include "platform/ui.h"
#include "platform/text.h"

namespace framix {
namespace {

// Keeps at most one configuration dialog alive and connects its window to ConfigDialogModel.
// open_config_dialog records a new ConfigDialog in g_open under g_mutex before showing it. OK,
// Cancel and the window's destruction call forget, which moves the dialog to g_closed so the
// object outlives its own handler; the next open releases it. Other threads reach the dialog only
// through current() and the locked window pointer, and the capture device list is read once per
// process.
const std::vector<std::u16string>& capture_devices() {
  static const std::vector<std::u16string> names = [] {
    std::vector<std::u16string> out;
    for (const auto& n : platform::capture_device_names(16)) out.push_back(platform::utf8_to_utf16(n));
    return out;
  }();
  return names;
}

class ConfigDialog;
std::mutex g_mutex;
std::shared_ptr<ConfigDialog> g_open;
std::shared_ptr<ConfigDialog> g_closed;  // kept until the next dialog, so that no handler deletes itself

void forget(const ConfigDialog* dialog);

class ConfigDialog : public platform::DialogEvents {
 public:
  // The model keeps a reference to config_, which is declared before model_ and is therefore built
  // first.
  ConfigDialog() : model_(config_, capture_devices()) {}

  bool show(void* parent, bool modal) {
    auto window = platform::DialogWindow::create(ConfigDialogModel::layout(), parent, modal, this);
    if (!window) return false;
    {
      std::lock_guard lock(mutex_);
      // The window is published under the lock, so a request_close from another thread can destroy
      // it.
      window_ = window;
    }
    shown_ = model_.open();
    for (const auto& [id, items] : shown_.items) window_->set_items(id, items);
    for (const auto& [id, index] : shown_.selections) window_->set_selection(id, index);
    for (const auto& [id, on] : shown_.checks) window_->set_checked(id, on);
    for (const auto& [id, text] : shown_.texts) window_->set_text(id, text);
    bool close = false;
    {
      std::lock_guard lock(mutex_);
      close = close_requested_;
    }
    // A close asked for before window_ was set only raised the flag; it is carried out here once
    // the controls are filled.
    if (close) window_->destroy();  // closed while it was being built
    return true;
  }

  platform::DialogWindow* window() const { return window_.get(); }
  std::shared_ptr<platform::DialogWindow> shared_window() {
    std::lock_guard lock(mutex_);
    return window_;
  }

  // Destroys the window, or has show() do so when it is still being built.
  void request_close() {
    std::shared_ptr<platform::DialogWindow> window;
    {
      std::lock_guard lock(mutex_);
      close_requested_ = true;
      window = window_;
    }
    if (window) window->destroy();
  }

  void on_command(platform::DialogWindow& w, int id) override {
    if (id == kIdOk) {
      // The copy of what was shown supplies every control id, and only the values are replaced
      // with what the window holds now.
      DialogControls c = shown_;
      for (auto& [cid, text] : c.texts) text = w.text(cid);
      for (auto& [cid, on] : c.checks) on = w.checked(cid);
      for (auto& [cid, index] : c.selections) index = w.selection(cid);
      const DialogOutcome outcome = model_.ok(c);
      if (!outcome.close) {
        // The model may have turned these boxes off or cleared the password, so the window is
        // brought in line before the message is shown.
        w.set_checked(kIdPushEnable, c.checks[kIdPushEnable]);
        w.set_checked(kIdSaveEnable, c.checks[kIdSaveEnable]);
        if (c.texts[kIdPushPassword].empty()) w.set_text(kIdPushPassword, u"");
        w.message_box(outcome.message);
        w.focus(outcome.focus);
        return;
      }
      // The dialog is forgotten before end is called, so the object lives on in g_closed while
      // this handler returns.
      forget(this);
      w.end(1);
    } else if (id == kIdCancel) {
      model_.cancel();
      forget(this);
      w.end(2);
    } else if (id == kIdBrowse) {
      const auto chosen = w.choose_save_file(ConfigDialogModel::browse_request(w.text(kIdFile)));
      if (!chosen) return;
      const std::u16string name = ConfigDialogModel::browsed_name(*chosen);
      // The settings and the edit control both take the name, and OK later reads the control back
      // into the settings.
      config_.file = name;
      w.set_text(kIdFile, name);
    }
  }

  void on_destroyed(platform::DialogWindow&) override { forget(this); }

 private:
  CConfig config_;
  ConfigDialogModel model_;
  DialogControls shown_;
  std::mutex mutex_;  // window_ and close_requested_ against a close from another thread
  std::shared_ptr<platform::DialogWindow> window_;
  bool close_requested_ = false;
};

void forget(const ConfigDialog* dialog) {
  std::lock_guard lock(g_mutex);
  if (g_open.get() == dialog) g_closed = std::move(g_open);
}

std::shared_ptr<ConfigDialog> current() {
  std::lock_guard lock(g_mutex);
  return g_open;
}

}  // namespace

std::int32_t open_config_dialog(void* parent) {
  const bool modal = reinterpret_cast<std::uintptr_t>(parent) == kFramixModalDialog;
  // This is a quick check made without the lock. It is repeated under the lock below because
  // another thread may open a dialog in between.
  if (current()) return 0;
  auto dialog = std::make_shared<ConfigDialog>();
  std::shared_ptr<ConfigDialog> old;
  {
    std::lock_guard lock(g_mutex);
    if (g_open) return 0;
    g_open = dialog;
    old = std::move(g_closed);
  }
  // Releasing the previous dialog ends its window on the UI thread, which itself takes g_mutex
  // through forget, so this happens only after the lock is dropped.
  old.reset();  // outside the lock: its window goes on the UI thread
  if (!dialog->show(modal ? nullptr : parent, modal)) {
    forget(dialog.get());
    return -2;
  }
  if (!modal) return 0;
  // A modal dialog blocks here until OK or Cancel ends it, and the call returns the 1 or 2 those
  // handlers pass to end.
  return dialog->window()->wait_end();
}

bool config_dialog_open(bool flash) {
  auto dialog = current();
  if (!dialog) return false;
  if (flash) {
    if (auto window = dialog->shared_window()) window->flash(11, 67);
  }
  return true;
}

std::shared_ptr<platform::DialogWindow> config_dialog_window() {
  auto dialog = current();
  return dialog ? dialog->shared_window() : nullptr;
}

void close_config_dialog() {
  if (auto dialog = current()) dialog->request_close();
}

}  // namespace framix

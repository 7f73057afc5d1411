// Dialog windows built from a template of controls, in place of dialog
// resources, message boxes and the save-file dialog: the caller's logic stays
// toolkit-free and reaches the controls by id. Over GTK 3. When the host does
// not run GTK's loop, the dialogs live on a UI thread of their own; every call
// here may come from any thread and is carried out on that UI thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

enum class ControlKind { group, label, label_right, drop_list, check, edit, number_edit, password_edit, button,
                         default_button };

struct ControlTemplate {
  int id = 0;  // 0 for static controls
  ControlKind kind = ControlKind::label;
  std::u16string text;
  int x = 0, y = 0, width = 0, height = 0;  // dialog units
  int max_chars = 0;                         // edits: 0 for no limit
};

struct DialogTemplate {
  std::u16string caption;
  int width = 0, height = 0;  // dialog units
  std::vector<ControlTemplate> controls;
};

struct SaveFileRequest {
  std::u16string title;
  std::u16string filter;          // one pattern, such as "*.wmv"
  std::u16string initial_folder;  // relative to the current folder, such as "./"
  std::u16string initial_name;
  bool confirm_overwrite = true;
};

class DialogWindow;

// Called on the UI thread.
class DialogEvents {
 public:
  virtual ~DialogEvents() = default;
  // A button was pressed: its id (the window's close button, Escape: 2; Enter: 1).
  virtual void on_command(DialogWindow& dialog, int id) = 0;
  // The window is gone (destroyed by us, or its parent window went away).
  virtual void on_destroyed(DialogWindow& dialog) = 0;
};

class DialogWindow {
 public:
  // Builds the dialog and shows it: modal without a parent when `modal`, else
  // above the host window `parent` (an SDL_Window*, may be null). Null when no
  // display can be opened.
  static std::shared_ptr<DialogWindow> create(const DialogTemplate& dialog, void* parent, bool modal,
                                              DialogEvents* events);
  ~DialogWindow();

  // Waits until end() and returns its result (for modal dialogs).
  int wait_end();
  // Ends the dialog with a result and destroys its window.
  void end(int result);
  void destroy() { end(-1); }
  bool alive() const;

  std::u16string text(int id);
  void set_text(int id, const std::u16string& text);
  bool checked(int id);
  void set_checked(int id, bool on);
  void set_items(int id, const std::vector<std::u16string>& items);
  int selection(int id);  // -1: none
  void set_selection(int id, int index);
  void focus(int id);
  // A message with an OK button, modal to this dialog; returns when dismissed.
  void message_box(const std::u16string& text);
  std::optional<std::u16string> choose_save_file(const SaveFileRequest& request);
  // Draws attention: `times` changes of the urgency state, `interval_ms` apart.
  void flash(int times, int interval_ms);

  // For tests: the caption shown, and the label of a control.
  std::u16string caption();
  std::u16string control_label(int id);
  // For tests: the control holding the keyboard focus (0: none).
  int focused_control();
  // For tests: presses a button as a user would (runs on_command).
  void press(int id);

  struct Impl;
  explicit DialogWindow(std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
};

// Runs fn on the UI thread and waits for it; false when there is no UI thread.
bool run_on_ui_thread(const std::function<void()>& fn);

// For tests: answers the next message boxes and save-file dialogs instead of a
// person (a message box is dismissed, a save-file dialog returns the name).
void set_dialog_auto_answer(std::function<void(const std::u16string& message)> on_message,
                            std::function<std::optional<std::u16string>(const SaveFileRequest&)> on_save);

}  // namespace platform

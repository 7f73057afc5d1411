// The user interface in place of Win32 windows, message loops, message
// boxes, common-control progress bars and MFC dialogs, over GTK 3, with one
// policy for every window: GTK runs on one UI thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// The UI thread is the host's GTK loop (on the default main context) when the
// host already runs GTK; otherwise the layer's own thread, started on first
// use and living as long as the process. Every call here may come from any
// thread and is carried out on the UI thread. GTK never changes the process's
// locale. Without a display there are no windows, and calls that would show
// one do nothing.

// Starts the UI thread when needed and waits until it knows whether a display
// is there; false when there is none (callers then write their texts to
// standard error). Later calls answer at once.
bool ui_open();

// Runs fn on the UI thread and waits for it; false (fn not run) when there is no display.
bool run_on_ui_thread(const std::function<void()>& fn);

// Queues fn for the UI thread and returns at once, starting the thread when
// needed; when it turns out there is no display, `no_display` runs instead.
void post_to_ui_thread(std::function<void()> fn, std::function<void()> no_display = {});

// The screen's vertical resolution in dots per inch; 96 when unknown.
double ui_screen_dpi();

enum class MessageKind { error, warning };

// A modal message box with an OK button; returns once answered. A box without
// an owner window stays above the other windows.
void message_box(const std::string& caption, const std::string& text, MessageKind kind = MessageKind::error);

// Message boxes answer themselves after ms milliseconds (0: wait for the
// user), for unattended runs and tests.
void set_message_box_auto_answer_ms(int ms);

// A progress window: status lines and a bar, laid out in pixels.
struct ProgressWindowLayout {
  struct Box {
    int x = 0, y = 0, width = 0, height = 0;
  };
  struct Line {
    Box text;
    std::optional<Box> frame;  // an etched frame around the line
  };
  std::string title;
  int width = 0, height = 0;
  std::optional<Box> position;  // only x and y count; none: centred on the work area
  bool utility = false;         // a utility window without taskbar entry (else a dialog)
  bool closable = true;         // offers a close button
  std::string icon_name;
  double opacity = 1.0;         // asked of the compositor; opaque without one
  std::string font_family;      // empty: the theme's
  int font_pixels = 0;          // 0: the theme's
  std::vector<Line> lines;
  bool wrap_lines = false;      // else a long line ends in an ellipsis
  std::vector<std::string> initial_texts;
  Box bar;
  int bar_range = 100;          // bar values run 0 .. bar_range
  bool shown_at_start = true;
};

class ProgressWindow {
 public:
  // Makes the window on the UI thread and returns at once; texts and values
  // set before it is up show when it comes. `on_close` runs on the UI thread
  // when the user closes the window, after it is gone.
  ProgressWindow(ProgressWindowLayout layout, std::function<void()> on_close = {});
  ~ProgressWindow();  // takes the window down
  ProgressWindow(const ProgressWindow&) = delete;
  ProgressWindow& operator=(const ProgressWindow&) = delete;

  // Waits until the window is up (true) or known not to come (false).
  bool wait_until_shown();
  void show();  // for a window not shown at start

  void set_text(int line, const std::string& text);  // returns once the window shows it
  void set_value(int value);                         // clamped to the range; returns at once
  std::string text(int line) const;                  // what was last set
  int value() const;

  // True once the user closed the window; wait_closed waits up to timeout_ms for that.
  bool closed() const;
  bool wait_closed(std::uint32_t timeout_ms);

  // For tests: what the widgets show now; false without a window.
  bool read_back(int line, std::string& text, int& value);

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

// Dialog windows built from a template of controls, in place of dialog
// resources, the save-file dialog and MFC's data exchange: the caller's logic
// stays toolkit-free and reaches the controls by id.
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

// For tests: answers the next message boxes and save-file dialogs instead of a
// person (a message box is dismissed, a save-file dialog returns the name).
void set_dialog_auto_answer(std::function<void(const std::u16string& message)> on_message,
                            std::function<std::optional<std::u16string>(const SaveFileRequest&)> on_save);

}  // namespace platform

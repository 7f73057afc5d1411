// GTK 3 dialogs. One UI thread (ours, or the host's when it already runs GTK)
// owns every widget; calls from other threads are queued to it and waited for.
// Positions come from the template in dialog units, scaled to pixels.
#include "platform/framix_dialog.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "platform/text.h"

namespace platform {
namespace {

// Dialog units to pixels: a template 200 wide and 100 high becomes a window request of 400 by 220
// pixels.
constexpr double kScaleX = 2.0;
constexpr double kScaleY = 2.2;

// The first ensure_ui call fills this in once: started is never reset, so a failed start is not
// retried.
struct UiThread {
  std::mutex mutex;
  bool started = false;
  bool ok = false;
  bool own = false;  // our thread (else the host's GTK loop)
  std::thread::id id;
  std::thread thread;
};

UiThread& ui() {
  static auto* u = new UiThread();  // lives as long as the process: its thread never ends
  return *u;
}

// The mutex stays held while the new thread initialises GTK, so concurrent first callers block
// until the answer is known; later calls just return ok.
bool ensure_ui() {
  UiThread& u = ui();
  std::unique_lock lock(u.mutex);
  if (u.started) return u.ok;
  u.started = true;
  // A default display means GTK is already initialised in the process, so no second loop is
  // started and dialogs are served by whichever thread runs the default main context.
  if (gdk_display_get_default() != nullptr) {
    // The host runs GTK: its loop serves the default context.
    u.ok = true;
    u.own = false;
    return true;
  }
  std::promise<bool> ready;
  auto result = ready.get_future();
  // The lambda holds ready by reference; this works only because result.get() below waits for
  // set_value, and the lambda does not touch ready after that.
  u.thread = std::thread([&ready] {
    const bool ok = gtk_init_check(nullptr, nullptr);
    // The id is stored before set_value, so on_ui_thread can compare against it as soon as
    // ensure_ui returns.
    ui().id = std::this_thread::get_id();
    ready.set_value(ok);
    if (!ok) return;
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_main_loop_run(loop);  // never quits: the process's dialogs live here
  });
  u.ok = result.get();
  u.own = true;
  if (u.ok) {
    // On success the thread runs its loop forever and is detached; on failure it has already
    // returned and is joined.
    u.thread.detach();
  } else {
    u.thread.join();
  }
  return u.ok;
}

// With our own thread the answer is a thread-id comparison; with the host's loop it is whether
// this thread currently owns the default main context.
bool on_ui_thread() {
  UiThread& u = ui();
  if (u.own) return std::this_thread::get_id() == u.id;
  return g_main_context_is_owner(g_main_context_default());
}

// Lives on the caller's stack in run_on_ui_thread; run_call runs fn on the UI thread and fulfils
// done, which the caller waits for.
struct Call {
  std::function<void()> fn;
  std::promise<void> done;
};

// Returning G_SOURCE_REMOVE makes the queued call run exactly once.
gboolean run_call(gpointer data) {
  auto* call = static_cast<Call*>(data);
  call->fn();
  call->done.set_value();
  return G_SOURCE_REMOVE;
}

// When set, message_box and choose_save_file call these hooks instead of showing GTK dialogs; the
// mutex lets them be replaced from any thread.
std::mutex g_answer_mutex;
std::function<void(const std::u16string&)> g_on_message;
std::function<std::optional<std::u16string>(const SaveFileRequest&)> g_on_save;

std::string utf8(const std::u16string& s) { return utf16_to_utf8(s); }
// A null C string becomes an empty UTF-16 string.
std::u16string utf16(const char* s) { return utf8_to_utf16(s ? s : ""); }

// One provider, made on first use and shared by every widget, removes the minimum height and trims
// vertical padding of entries, buttons and combo-box buttons so they can be as short as the
// template's scaled heights.
void apply_css(GtkWidget* widget) {
  static GtkCssProvider* css = [] {
    GtkCssProvider* p = gtk_css_provider_new();
    gtk_css_provider_load_from_data(
        p, "entry, button, combobox button { min-height: 0; padding-top: 1px; padding-bottom: 1px; }", -1, nullptr);
    return p;
  }();
  gtk_style_context_add_provider(gtk_widget_get_style_context(widget), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

}  // namespace

// Returns false only when no UI thread could start. On the UI thread fn runs directly, because
// queuing it and then waiting would block the very loop that has to run it.
bool run_on_ui_thread(const std::function<void()>& fn) {
  if (!ensure_ui()) return false;
  if (on_ui_thread()) {
    fn();
    return true;
  }
  Call call{fn, {}};
  auto done = call.done.get_future();
  // A null context is the default one, which both our loop and the host's serve; the Call stays
  // valid because this function waits for done before returning.
  g_main_context_invoke(nullptr, &run_call, &call);
  done.wait();
  return true;
}

// Passing empty functions brings the real GTK dialogs back.
void set_dialog_auto_answer(std::function<void(const std::u16string&)> on_message,
                            std::function<std::optional<std::u16string>(const SaveFileRequest&)> on_save) {
  std::lock_guard lock(g_answer_mutex);
  g_on_message = std::move(on_message);
  g_on_save = std::move(on_save);
}

// Apart from ended and result, which the mutex guards, every field is used only on the UI thread.
struct DialogWindow::Impl {
  DialogWindow* owner = nullptr;
  DialogEvents* events = nullptr;
  GtkWidget* window = nullptr;
  GdkWindow* parent = nullptr;  // foreign host window
  std::map<int, GtkWidget*> controls;
  // Maps a control id to the widget whose text names it: the label placed just before it, or the
  // check box or button itself.
  std::map<int, GtkWidget*> labels;  // by the id of the control they precede
  bool alive = false;
  std::mutex mutex;
  std::condition_variable ended_cv;
  bool ended = false;
  int result = 0;
  int flashes_left = 0;
  bool urgent = false;
  guint flash_source = 0;
  // GLib source ids; 0 means nothing is pending.
  guint close_source = 0;

  GtkWidget* control(int id) {
    auto it = controls.find(id);
    return it == controls.end() ? nullptr : it->second;
  }

  // The first result wins: later calls change nothing, and every waiter in wait_end is woken once.
  void finish(int r) {
    {
      std::lock_guard lock(mutex);
      if (ended) return;
      ended = true;
      result = r;
    }
    ended_cv.notify_all();
  }

  // On the UI thread.
  void tear_down() {
    // Timers are removed first so neither flash_tick nor the parent-close idle can run against a
    // torn-down window.
    if (flash_source) g_source_remove(flash_source);
    if (close_source) g_source_remove(close_source);
    flash_source = close_source = 0;
    // Returns here on a second call, which makes tear_down safe to reach from end, the destructor
    // and the parent-close path alike.
    if (!window) return;
    if (parent) {
      // The filter is removed before the parent is released so it cannot fire again with this
      // Impl.
      gdk_window_remove_filter(parent, &Impl::parent_filter, this);
      g_object_unref(parent);
      parent = nullptr;
    }
    GtkWidget* w = window;
    // The window pointer is cleared before the widget is destroyed, so handlers run during
    // destruction see the dialog as gone; on_destroyed is reported last.
    window = nullptr;
    alive = false;
    controls.clear();
    labels.clear();
    gtk_widget_destroy(w);
    if (events) events->on_destroyed(*owner);
  }

  static void clicked(GtkButton* button, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    const int id = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(button), "control-id"));
    if (self->events) self->events->on_command(*self->owner, id);
  }

  // The close box is reported as command 2, the same as Escape; returning TRUE keeps the window
  // open and leaves ending it to the event handler.
  static gboolean delete_event(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (self->events) self->events->on_command(*self->owner, 2);
    return TRUE;  // the handler decides
  }

  static gboolean key_press(GtkWidget*, GdkEventKey* event, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (event->keyval == GDK_KEY_Escape) {
      if (self->events) self->events->on_command(*self->owner, 2);
      return TRUE;
    }
    return FALSE;
  }

  static GdkFilterReturn parent_filter(GdkXEvent* xevent, GdkEvent*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    // A DestroyNotify of the foreign parent schedules, at most once, an idle call that ends the
    // dialog with -1 and tears it down; tear_down removes this same filter, so that work waits
    // until the filter has returned.
    if (static_cast<XEvent*>(xevent)->type == DestroyNotify && !self->close_source) {
      self->close_source = g_idle_add(
          [](gpointer d) -> gboolean {
            auto* s = static_cast<Impl*>(d);
            s->close_source = 0;
            s->finish(-1);
            s->tear_down();
            return G_SOURCE_REMOVE;
          },
          self);
    }
    return GDK_FILTER_CONTINUE;
  }

  // Each tick toggles the urgency hint and counts down: times 4 gives on, off, on, off, and the
  // fifth tick clears the hint and removes the timer; a vanished window ends it early.
  static gboolean flash_tick(gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (!self->window || self->flashes_left <= 0) {
      if (self->window) gtk_window_set_urgency_hint(GTK_WINDOW(self->window), FALSE);
      self->flash_source = 0;
      return G_SOURCE_REMOVE;
    }
    self->urgent = !self->urgent;
    gtk_window_set_urgency_hint(GTK_WINDOW(self->window), self->urgent);
    --self->flashes_left;
    return G_SOURCE_CONTINUE;
  }

  void build(const DialogTemplate& t, unsigned long parent_xid, bool modal) {
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), utf8(t.caption).c_str());
    gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
    gtk_window_set_type_hint(GTK_WINDOW(window), GDK_WINDOW_TYPE_HINT_DIALOG);
    gtk_window_set_modal(GTK_WINDOW(window), modal);
    // Both the window and each control take their template size and position through the same
    // scale factors.
    gtk_widget_set_size_request(window, static_cast<int>(t.width * kScaleX), static_cast<int>(t.height * kScaleY));
    GtkWidget* fixed = gtk_fixed_new();
    gtk_container_add(GTK_CONTAINER(window), fixed);
    GtkWidget* default_button = nullptr;
    std::vector<GtkWidget*> entries;
    GtkWidget* pending_label = nullptr;
    for (const auto& c : t.controls) {
      GtkWidget* w = nullptr;
      const std::string text = utf8(c.text);
      switch (c.kind) {
        case ControlKind::group:
          w = gtk_frame_new(text.c_str());
          break;
        case ControlKind::label:
        case ControlKind::label_right:
          w = gtk_label_new(text.c_str());
          // label is left-aligned and label_right right-aligned.
          gtk_label_set_xalign(GTK_LABEL(w), c.kind == ControlKind::label ? 0.0f : 1.0f);
          break;
        case ControlKind::drop_list:
          w = gtk_combo_box_text_new();
          break;
        case ControlKind::check:
          w = gtk_check_button_new_with_label(text.c_str());
          break;
        case ControlKind::edit:
        case ControlKind::number_edit:
        case ControlKind::password_edit:
          w = gtk_entry_new();
          // A max_chars of 0 or less leaves the length unlimited.
          if (c.max_chars > 0) gtk_entry_set_max_length(GTK_ENTRY(w), c.max_chars);
          if (c.kind == ControlKind::number_edit) gtk_entry_set_input_purpose(GTK_ENTRY(w), GTK_INPUT_PURPOSE_DIGITS);
          if (c.kind == ControlKind::password_edit) {
            gtk_entry_set_visibility(GTK_ENTRY(w), FALSE);
            gtk_entry_set_input_purpose(GTK_ENTRY(w), GTK_INPUT_PURPOSE_PASSWORD);
          }
          // One character of natural width keeps the entry from asking to be wider than its scaled
          // template width.
          gtk_entry_set_width_chars(GTK_ENTRY(w), 1);
          // Enter in any entry activates the default button, if the template has one.
          gtk_entry_set_activates_default(GTK_ENTRY(w), TRUE);
          entries.push_back(w);
          break;
        case ControlKind::button:
        case ControlKind::default_button:
          w = gtk_button_new_with_label(text.c_str());
          g_signal_connect(w, "clicked", G_CALLBACK(&Impl::clicked), this);
          if (c.kind == ControlKind::default_button) default_button = w;
          break;
      }
      apply_css(w);
      g_object_set_data(G_OBJECT(w), "control-id", GINT_TO_POINTER(c.id));
      // A drop-down list's height counts its opened list; closed it is one line.
      const int height = c.kind == ControlKind::drop_list ? std::min(c.height, 14) : c.height;
      gtk_widget_set_size_request(w, static_cast<int>(c.width * kScaleX), static_cast<int>(height * kScaleY));
      gtk_fixed_put(GTK_FIXED(fixed), w, static_cast<int>(c.x * kScaleX), static_cast<int>(c.y * kScaleY));
      // A label is held and given to the next control with a non-zero id; controls with id 0 are
      // not stored and leave the pending label for the one after. A repeated id replaces the
      // earlier entry.
      if (c.kind == ControlKind::label || c.kind == ControlKind::label_right) {
        pending_label = w;
      } else if (c.id != 0) {
        controls[c.id] = w;
        if (pending_label) labels[c.id] = pending_label;
        pending_label = nullptr;
        // Checks and buttons carry their own text, so they replace any label that preceded them.
        if (c.kind == ControlKind::check || c.kind == ControlKind::button || c.kind == ControlKind::default_button) {
          labels[c.id] = w;
        }
      }
    }
    if (default_button) {
      gtk_widget_set_can_default(default_button, TRUE);
      gtk_window_set_default(GTK_WINDOW(window), default_button);
    }
    g_signal_connect(window, "delete-event", G_CALLBACK(&Impl::delete_event), this);
    g_signal_connect(window, "key-press-event", G_CALLBACK(&Impl::key_press), this);
    // Showing the window realises it, so gtk_widget_get_window returns a GdkWindow that can be
    // made transient below.
    gtk_widget_show_all(window);
    // A parent is only followed on X11: the structure mask is what delivers the parent's
    // DestroyNotify to parent_filter.
    if (parent_xid != 0) {
      GdkDisplay* display = gtk_widget_get_display(window);
      if (GDK_IS_X11_DISPLAY(display)) {
        parent = gdk_x11_window_foreign_new_for_display(display, parent_xid);
        if (parent) {
          gdk_window_set_transient_for(gtk_widget_get_window(window), parent);
          gdk_window_set_events(parent, static_cast<GdkEventMask>(gdk_window_get_events(parent) | GDK_STRUCTURE_MASK));
          gdk_window_add_filter(parent, &Impl::parent_filter, this);
        }
      }
    }
    alive = true;
  }
};

DialogWindow::DialogWindow(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) { impl_->owner = this; }

// Events are dropped first so tearing down during destruction does not report on_destroyed for an
// object already being destroyed.
DialogWindow::~DialogWindow() {
  if (impl_) {
    run_on_ui_thread([&] {
      impl_->events = nullptr;
      impl_->tear_down();
    });
  }
}

// A parent is used only for non-modal dialogs, and only when SDL reports an X11 window for it;
// null is returned when no UI thread could start.
std::shared_ptr<DialogWindow> DialogWindow::create(const DialogTemplate& dialog, void* parent, bool modal,
                                                   DialogEvents* events) {
  if (!ensure_ui()) return nullptr;
  unsigned long xid = 0;
  if (parent && !modal) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(static_cast<SDL_Window*>(parent), &info) && info.subsystem == SDL_SYSWM_X11) {
      xid = info.info.x11.window;
    }
  }
  auto impl = std::make_unique<Impl>();
  impl->events = events;
  auto window = std::make_shared<DialogWindow>(std::move(impl));
  // The dialog is fully built and shown before create returns; capturing by reference is fine
  // because run_on_ui_thread waits.
  run_on_ui_thread([&] { window->impl_->build(dialog, xid, modal); });
  return window;
}

int DialogWindow::wait_end() {
  // On the UI thread a blocking wait would stop the loop that delivers the end, so this loop turns
  // the main context itself until finish has run.
  if (on_ui_thread()) {
    // The host's own GTK thread: keep its loop turning until the end.
    while (true) {
      {
        std::lock_guard lock(impl_->mutex);
        if (impl_->ended) return impl_->result;
      }
      g_main_context_iteration(nullptr, TRUE);
    }
  }
  // Any other thread sleeps until finish notifies; the result is whatever finish stored first, -1
  // when the parent window was destroyed.
  std::unique_lock lock(impl_->mutex);
  impl_->ended_cv.wait(lock, [&] { return impl_->ended; });
  return impl_->result;
}

// Sets the result and then destroys the window; a second call keeps the first result.
void DialogWindow::end(int result) {
  run_on_ui_thread([&] {
    impl_->finish(result);
    impl_->tear_down();
  });
}

bool DialogWindow::alive() const {
  bool a = false;
  run_on_ui_thread([&] { a = impl_->alive; });
  return a;
}

// Reads an entry's text, a drop list's selected text, or a button's label; an unknown id, another
// kind of control, or a drop list with nothing selected gives an empty string.
std::u16string DialogWindow::text(int id) {
  std::u16string out;
  run_on_ui_thread([&] {
    GtkWidget* w = impl_->control(id);
    if (!w) return;
    if (GTK_IS_ENTRY(w)) {
      out = utf16(gtk_entry_get_text(GTK_ENTRY(w)));
    } else if (GTK_IS_COMBO_BOX_TEXT(w)) {
      gchar* t = gtk_combo_box_text_get_active_text(GTK_COMBO_BOX_TEXT(w));
      out = utf16(t);
      g_free(t);
    } else if (GTK_IS_BUTTON(w)) {
      out = utf16(gtk_button_get_label(GTK_BUTTON(w)));
    }
  });
  return out;
}

// Only entries take text; other controls and unknown ids are ignored.
void DialogWindow::set_text(int id, const std::u16string& text) {
  run_on_ui_thread([&] {
    GtkWidget* w = impl_->control(id);
    if (w && GTK_IS_ENTRY(w)) gtk_entry_set_text(GTK_ENTRY(w), utf8(text).c_str());
  });
}

bool DialogWindow::checked(int id) {
  bool on = false;
  run_on_ui_thread([&] {
    GtkWidget* w = impl_->control(id);
    // Check boxes are toggle buttons; anything else reads as unchecked.
    if (w && GTK_IS_TOGGLE_BUTTON(w)) on = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(w));
  });
  return on;
}

void DialogWindow::set_checked(int id, bool on) {
  run_on_ui_thread([&] {
    GtkWidget* w = impl_->control(id);
    if (w && GTK_IS_TOGGLE_BUTTON(w)) gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(w), on);
  });
}

void DialogWindow::set_items(int id, const std::vector<std::u16string>& items) {
  run_on_ui_thread([&] {
    GtkWidget* w = impl_->control(id);
    if (!w || !GTK_IS_COMBO_BOX_TEXT(w)) return;
    // The old items are removed before the new ones are appended in order.
    gtk_combo_box_text_remove_all(GTK_COMBO_BOX_TEXT(w));
    for (const auto& item : items) gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(w), utf8(item).c_str());
  });
}

// -1 means no selection, an unknown id or a control that is not a drop list.
int DialogWindow::selection(int id) {
  int index = -1;
  run_on_ui_thread([&] {
    GtkWidget* w = impl_->control(id);
    if (w && GTK_IS_COMBO_BOX(w)) index = gtk_combo_box_get_active(GTK_COMBO_BOX(w));
  });
  return index;
}

void DialogWindow::set_selection(int id, int index) {
  run_on_ui_thread([&] {
    GtkWidget* w = impl_->control(id);
    if (w && GTK_IS_COMBO_BOX(w)) gtk_combo_box_set_active(GTK_COMBO_BOX(w), index);
  });
}

void DialogWindow::focus(int id) {
  run_on_ui_thread([&] {
    GtkWidget* w = impl_->control(id);
    if (w) gtk_widget_grab_focus(w);
  });
}

// The hook is copied under the lock and called outside it, so it may itself call
// set_dialog_auto_answer without deadlock.
void DialogWindow::message_box(const std::u16string& text) {
  std::function<void(const std::u16string&)> answer;
  {
    std::lock_guard lock(g_answer_mutex);
    answer = g_on_message;
  }
  if (answer) {
    answer(text);
    return;
  }
  run_on_ui_thread([&] {
    // A modal warning with one OK button, titled like the dialog; "%s" keeps the text from being
    // read as a format string, and gtk_dialog_run blocks the caller until it is dismissed.
    GtkWidget* box = gtk_message_dialog_new(impl_->window ? GTK_WINDOW(impl_->window) : nullptr, GTK_DIALOG_MODAL,
                                            GTK_MESSAGE_WARNING, GTK_BUTTONS_OK, "%s", utf8(text).c_str());
    gtk_window_set_title(GTK_WINDOW(box), impl_->window ? gtk_window_get_title(GTK_WINDOW(impl_->window)) : "");
    gtk_dialog_run(GTK_DIALOG(box));
    gtk_widget_destroy(box);
  });
}

std::optional<std::u16string> DialogWindow::choose_save_file(const SaveFileRequest& request) {
  std::function<std::optional<std::u16string>(const SaveFileRequest&)> answer;
  {
    std::lock_guard lock(g_answer_mutex);
    answer = g_on_save;
  }
  // With a hook set its answer is returned as it is and no chooser appears.
  if (answer) return answer(request);
  std::optional<std::u16string> chosen;
  run_on_ui_thread([&] {
    GtkWidget* chooser = gtk_file_chooser_dialog_new(
        utf8(request.title).c_str(), impl_->window ? GTK_WINDOW(impl_->window) : nullptr,
        GTK_FILE_CHOOSER_ACTION_SAVE, "_Cancel", GTK_RESPONSE_CANCEL, "_Save", GTK_RESPONSE_ACCEPT, nullptr);
    GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
    gtk_file_chooser_set_do_overwrite_confirmation(fc, request.confirm_overwrite);
    gtk_file_chooser_set_local_only(fc, TRUE);
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, utf8(request.filter).c_str());
    // The filter text serves both as the filter's visible name and as its glob pattern, such as
    // *.txt.
    gtk_file_filter_add_pattern(filter, utf8(request.filter).c_str());
    gtk_file_chooser_add_filter(fc, filter);
    // A relative initial folder is made absolute against the current folder before the chooser
    // gets it.
    gchar* folder = g_canonicalize_filename(utf8(request.initial_folder).c_str(), nullptr);
    gtk_file_chooser_set_current_folder(fc, folder);
    g_free(folder);
    gtk_file_chooser_set_current_name(fc, utf8(request.initial_name).c_str());
    // Anything but Save, or a choice without a local filename, leaves the result empty.
    if (gtk_dialog_run(GTK_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
      gchar* name = gtk_file_chooser_get_filename(fc);
      if (name) chosen = utf16(name);
      g_free(name);
    }
    gtk_widget_destroy(chooser);
  });
  return chosen;
}

// Restarts any flash in progress; times of 0 or less makes the first tick just clear the hint and
// stop.
void DialogWindow::flash(int times, int interval_ms) {
  run_on_ui_thread([&] {
    if (!impl_->window) return;
    impl_->flashes_left = times;
    if (impl_->flash_source) g_source_remove(impl_->flash_source);
    impl_->flash_source = g_timeout_add(static_cast<guint>(interval_ms), &Impl::flash_tick, impl_.get());
  });
}

std::u16string DialogWindow::caption() {
  std::u16string out;
  run_on_ui_thread([&] {
    if (impl_->window) out = utf16(gtk_window_get_title(GTK_WINDOW(impl_->window)));
  });
  return out;
}

std::u16string DialogWindow::control_label(int id) {
  std::u16string out;
  run_on_ui_thread([&] {
    auto it = impl_->labels.find(id);
    if (it == impl_->labels.end()) return;
    GtkWidget* w = it->second;
    // Gives a label's text, or the label of a check box or button; ids with no label give an empty
    // string.
    if (GTK_IS_LABEL(w)) out = utf16(gtk_label_get_text(GTK_LABEL(w)));
    if (GTK_IS_BUTTON(w)) out = utf16(gtk_button_get_label(GTK_BUTTON(w)));
  });
  return out;
}

int DialogWindow::focused_control() {
  int id = 0;
  run_on_ui_thread([&] {
    if (!impl_->window) return;
    GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(impl_->window));
    for (const auto& [cid, w] : impl_->controls) {
      // A control counts when it has the focus or contains the focused widget, such as the inner
      // button of a drop list; if several match, the highest id wins, and 0 means none.
      if (w == focus || (focus && gtk_widget_is_ancestor(focus, w))) id = cid;
    }
  });
  return id;
}

void DialogWindow::press(int id) {
  run_on_ui_thread([&] {
    GtkWidget* w = impl_->control(id);
    // Emits clicked, which reaches on_command just as a real click would.
    if (w && GTK_IS_BUTTON(w)) gtk_button_clicked(GTK_BUTTON(w));
  });
}

}  // namespace platform

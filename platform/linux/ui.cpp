// GTK 3 behind the user interface. One UI thread owns every widget: ours,
// started on first use, or the host's when it already runs GTK; calls from
// other threads are queued to it and waited for. Progress windows and dialogs
// are laid out on a GtkFixed in pixels (dialogs: template units scaled).
#include "platform/ui.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "platform/text.h"

namespace platform {
namespace {

// Dialog template units to pixels, with fractions dropped by the int casts. Example: a width of
// 100 becomes 200 px and a height of 10 becomes 22 px.
constexpr double kScaleX = 2.0;
constexpr double kScaleY = 2.2;

// starting lasts only while our own thread opens the display. ready and no_display are final.
enum class UiState { not_started, starting, ready, no_display };

struct UiThread {
  std::mutex mutex;
  std::condition_variable changed;
  UiState state = UiState::not_started;
  bool own = false;  // our thread (else the host's GTK loop)
  // Set only for our own thread. With the host's GTK loop, on_ui_thread checks context ownership
  // instead.
  std::thread::id id;
};

UiThread& ui() {
  static auto* u = new UiThread();  // lives as long as the process: its thread never ends
  return *u;
}

// An X server answers a burst of new connections with EAGAIN now and then;
// a display that is set deserves a few more tries before going on without one.
bool open_display() {
  // Gives up at once when DISPLAY is unset or empty. Otherwise it makes up to five tries, sleeping
  // 20, 40, 60 and 80 ms between them.
  for (int attempt = 1;; ++attempt) {
    if (gtk_init_check(nullptr, nullptr)) return true;
    const char* display = g_getenv("DISPLAY");
    if (display == nullptr || *display == '\0' || attempt == 5) return false;
    g_usleep(20000 * attempt);
  }
}

void ui_thread_main() {
  UiThread& u = ui();
  // Owned from the start, so that nothing queued for it ever runs elsewhere.
  g_main_context_acquire(g_main_context_default());
  // A library in someone else's process, and programs with number formats
  // of their own, must not find their locale changed.
  gtk_disable_setlocale();
  // The outcome is published under the mutex and announced, so threads blocked in ui_open wake up.
  const bool ok = open_display();
  {
    std::lock_guard lock(u.mutex);
    u.id = std::this_thread::get_id();
    u.state = ok ? UiState::ready : UiState::no_display;
  }
  u.changed.notify_all();
  // Turns without a display too: queued calls learn there is none.
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop);
}

// The first call decides who serves the UI, and later calls return at once. A GTK display that
// already exists means the host runs GTK, so no thread is started.
void start_ui() {
  UiThread& u = ui();
  std::lock_guard lock(u.mutex);
  if (u.state != UiState::not_started) return;
  if (gdk_display_get_default() != nullptr) {
    // The host runs GTK: its loop serves the default context.
    u.state = UiState::ready;
    return;
  }
  u.state = UiState::starting;
  u.own = true;
  std::thread(ui_thread_main).detach();
}

// True on the thread that runs posted work, where calls must run inline rather than wait on
// themselves.
bool on_ui_thread() {
  UiThread& u = ui();
  std::lock_guard lock(u.mutex);
  if (u.own) return std::this_thread::get_id() == u.id;
  return g_main_context_is_owner(g_main_context_default());
}

// fn runs when the display is ready. Otherwise no_display runs instead, so a waiting caller is
// still released.
struct Posted {
  std::function<void()> fn;
  std::function<void()> no_display;
};

UiState ui_state() {
  std::lock_guard lock(ui().mutex);
  return ui().state;
}

// Takes ownership and deletes the Posted afterwards. The state is checked when the call runs,
// because posts made while starting are queued before the display's fate is known.
gboolean run_posted(gpointer data) {
  std::unique_ptr<Posted> posted(static_cast<Posted*>(data));
  if (ui_state() == UiState::ready) {
    posted->fn();
  } else if (posted->no_display) {
    posted->no_display();
  }
  return G_SOURCE_REMOVE;
}

// 0 turns it off. A positive value makes each message box answer OK by itself after that many
// milliseconds.
std::atomic<int> g_auto_answer_ms{0};

struct AutoAnswer {
  GtkWidget* dialog;
  bool fired;
};

gboolean answer_dialog(gpointer data) {
  auto* answer = static_cast<AutoAnswer*>(data);
  // Marks that GLib has already dropped the timer through G_SOURCE_REMOVE, so show_message must
  // not remove it again.
  answer->fired = true;
  gtk_dialog_response(GTK_DIALOG(answer->dialog), GTK_RESPONSE_OK);
  return G_SOURCE_REMOVE;
}

// On the UI thread: the one message box of the layer.
void show_message(GtkWindow* owner, const std::string& caption, const std::string& text, GtkMessageType type) {
  GtkWidget* dialog = gtk_message_dialog_new(owner, GTK_DIALOG_MODAL, type, GTK_BUTTONS_OK, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), caption.c_str());
  if (!owner) gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  // Lives on this stack frame. An unfired timer is removed before returning, so the callback never
  // reaches it afterwards.
  AutoAnswer answer{dialog, false};
  guint timer = 0;
  if (g_auto_answer_ms > 0) timer = g_timeout_add(static_cast<guint>(g_auto_answer_ms.load()), answer_dialog, &answer);
  // Runs a nested main loop until answered, so work posted to this thread keeps running meanwhile.
  gtk_dialog_run(GTK_DIALOG(dialog));
  if (timer != 0 && !answer.fired) g_source_remove(timer);
  gtk_widget_destroy(dialog);
  // Gone from the screen once answered, as the caller goes on.
  gdk_display_sync(gdk_display_get_default());
}

// Guards the two hooks set by set_dialog_auto_answer. When a hook is set,
// DialogWindow::message_box or choose_save_file calls it instead of showing GTK windows.
std::mutex g_answer_mutex;
std::function<void(const std::u16string&)> g_on_message;
std::function<std::optional<std::u16string>(const SaveFileRequest&)> g_on_save;

std::string utf8(const std::u16string& s) { return utf16_to_utf8(s); }
// A null string becomes empty.
std::u16string utf16(const char* s) { return utf8_to_utf16(s ? s : ""); }

void apply_css(GtkWidget* widget) {
  // Built once, on first use on the UI thread, and kept for the process; each widget gets the same
  // provider. Zero minimum height lets entries and buttons take the small pixel heights the
  // template gives.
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

bool ui_open() {
  start_ui();
  UiThread& u = ui();
  std::unique_lock lock(u.mutex);
  u.changed.wait(lock, [&] { return u.state != UiState::starting; });
  return u.state == UiState::ready;
}

bool run_on_ui_thread(const std::function<void()>& fn) {
  if (!ui_open()) return false;
  if (on_ui_thread()) {
    fn();
    return true;
  }
  std::promise<void> done;
  auto finished = done.get_future();
  post_to_ui_thread([&] {
    fn();
    done.set_value();
  }, [&] { done.set_value(); });
  finished.wait();
  return true;
}

void post_to_ui_thread(std::function<void()> fn, std::function<void()> no_display) {
  start_ui();
  if (ui_state() == UiState::no_display) {
    if (no_display) no_display();
    return;
  }
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new Posted{std::move(fn), std::move(no_display)}, nullptr);
}

double ui_screen_dpi() {
  double dpi = 0;
  run_on_ui_thread([&] { dpi = gdk_screen_get_resolution(gdk_screen_get_default()); });
  return dpi > 0 ? dpi : 96.0;
}

void set_message_box_auto_answer_ms(int ms) { g_auto_answer_ms = ms; }

void message_box(const std::string& caption, const std::string& text, MessageKind kind) {
  run_on_ui_thread(
      [&] { show_message(nullptr, caption, text, kind == MessageKind::error ? GTK_MESSAGE_ERROR : GTK_MESSAGE_WARNING); });
}

// ---- Progress windows

struct ProgressWindow::Impl : std::enable_shared_from_this<ProgressWindow::Impl> {
  // starting holds until the first build attempt ends. no_window means no display; ended means the
  // user closed the window or it was destroyed.
  enum class State { starting, shown, no_window, ended };

  ProgressWindowLayout layout;
  std::function<void()> on_close;

  mutable std::mutex mutex;
  std::condition_variable changed;
  State state = State::starting;
  std::vector<std::string> texts;  // latest texts and value, also for a window not up yet
  // Kept within [0, layout.bar_range].
  int value = 0;
  // True while a set_value update is queued and not yet run.
  bool value_posted = false;
  // Set only when the user closes the window through the window manager.
  bool closed = false;

  // UI thread only.
  GtkWidget* window = nullptr;
  std::vector<GtkWidget*> labels;
  GtkWidget* bar = nullptr;

  void build();
  void take_down();
  // Wakes every thread waiting on changed, such as the destructor or wait_until_shown.
  void finish(State final_state) {
    {
      std::lock_guard lock(mutex);
      state = final_state;
    }
    changed.notify_all();
  }
  void move_into_place();

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    // Called with the Impl given in build. It destroys the window itself and returns TRUE, so GTK
    // does no default handling on a destroyed window. on_close runs on the UI thread after the
    // waiters are released.
    auto* impl = static_cast<Impl*>(data);
    impl->take_down();
    {
      std::lock_guard lock(impl->mutex);
      impl->closed = true;
      impl->state = State::ended;
    }
    impl->changed.notify_all();
    if (impl->on_close) impl->on_close();
    return TRUE;
  }
};

namespace {

// The bar fills its box: the theme's bar is a thin line otherwise.
void style_bar(GtkWidget* bar, int height) {
  // The static set is touched only on the UI thread. One screen-wide provider is added per
  // distinct height, keyed by widget name. Example: height 18 gives `#progress-window-bar-18
  // trough, ... progress { min-height: 18px; }`.
  static std::set<int> styled;
  const std::string name = "progress-window-bar-" + std::to_string(height);
  gtk_widget_set_name(bar, name.c_str());
  if (!styled.insert(height).second) return;
  const std::string css = "#" + name + " trough, #" + name + " progress { min-height: " + std::to_string(height) +
                          "px; }";
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr);
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(provider),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  // The screen keeps its own reference to the provider, so the local one is dropped.
  g_object_unref(provider);
}

}  // namespace

// A fixed position from the layout wins. Otherwise the window is centered in the work area of the
// primary monitor, or of the first one. Example: area 0,0 1920x1080 and window 400x120 give
// 760,480. With no monitor the area stays the window's own rectangle, placing it at 0,0.
void ProgressWindow::Impl::move_into_place() {
  const int w = layout.width, h = layout.height;
  if (layout.position) {
    gtk_window_move(GTK_WINDOW(window), layout.position->x, layout.position->y);
    return;
  }
  GdkRectangle area{0, 0, w, h};
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (monitor != nullptr) gdk_monitor_get_workarea(monitor, &area);
  gtk_window_move(GTK_WINDOW(window), area.x + area.width / 2 - w / 2, area.y + area.height / 2 - h / 2);
}

// Runs on the UI thread from the constructor's post; the window stays hidden until
// gtk_widget_show_all.
void ProgressWindow::Impl::build() {
  window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), layout.title.c_str());
  if (!layout.icon_name.empty()) gtk_window_set_icon_name(GTK_WINDOW(window), layout.icon_name.c_str());
  gtk_window_set_type_hint(GTK_WINDOW(window), layout.utility ? GDK_WINDOW_TYPE_HINT_UTILITY : GDK_WINDOW_TYPE_HINT_DIALOG);
  gtk_window_set_keep_above(GTK_WINDOW(window), TRUE);
  if (layout.utility) gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), TRUE);
  gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
  if (!layout.closable) gtk_window_set_deletable(GTK_WINDOW(window), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(window), layout.width, layout.height);
  gtk_widget_set_size_request(window, layout.width, layout.height);
  move_into_place();

  GtkWidget* fixed = gtk_fixed_new();
  gtk_container_add(GTK_CONTAINER(window), fixed);
  // Frames are put first, so the bar and labels added later sit above them in the GtkFixed.
  for (const auto& line : layout.lines) {
    if (!line.frame) continue;
    GtkWidget* frame = gtk_frame_new(nullptr);
    gtk_frame_set_shadow_type(GTK_FRAME(frame), GTK_SHADOW_ETCHED_IN);
    gtk_widget_set_size_request(frame, line.frame->width, line.frame->height);
    gtk_fixed_put(GTK_FIXED(fixed), frame, line.frame->x, line.frame->y);
  }

  // Held to the end of build, because set_text, set_value and read_back read the texts, value,
  // labels and bar under this mutex.
  std::lock_guard lock(mutex);
  bar = gtk_progress_bar_new();
  style_bar(bar, layout.bar.height);
  gtk_widget_set_size_request(bar, layout.bar.width, layout.bar.height);
  // The constructor raises bar_range to at least 1, so this never divides by zero.
  gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(bar), static_cast<double>(value) / layout.bar_range);
  gtk_fixed_put(GTK_FIXED(fixed), bar, layout.bar.x, layout.bar.y);

  PangoAttrList* attrs = pango_attr_list_new();
  if (!layout.font_family.empty()) pango_attr_list_insert(attrs, pango_attr_family_new(layout.font_family.c_str()));
  // Absolute pixel size, scaled into Pango units.
  if (layout.font_pixels > 0) pango_attr_list_insert(attrs, pango_attr_size_new_absolute(layout.font_pixels * PANGO_SCALE));
  for (std::size_t i = 0; i < layout.lines.size(); ++i) {
    const auto& box = layout.lines[i].text;
    // texts was resized to one entry per line in the constructor, so this index is always valid.
    GtkWidget* label = gtk_label_new(texts[i].c_str());
    gtk_label_set_attributes(GTK_LABEL(label), attrs);
    gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
    gtk_label_set_yalign(GTK_LABEL(label), 0.0f);
    if (layout.wrap_lines) {
      gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    } else {
      gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
    }
    gtk_widget_set_size_request(label, box.width, box.height);
    gtk_fixed_put(GTK_FIXED(fixed), label, box.x, box.y);
    labels.push_back(label);
  }
  // Each label keeps its own reference to the attribute list.
  pango_attr_list_unref(attrs);

  // Gets a raw this. The Impl stays alive through the shared_ptr held by ProgressWindow and by
  // each queued call.
  g_signal_connect(window, "delete-event", G_CALLBACK(&Impl::on_delete), this);
  if (layout.shown_at_start) {
    gtk_widget_show_all(window);
    // Asked of the compositor once the window exists; without one it stays opaque.
    if (layout.opacity < 1.0) gtk_widget_set_opacity(window, layout.opacity);
  } else {
    // Only the children are shown; the window itself waits for show().
    gtk_widget_show_all(fixed);
  }
}

// Does nothing if already taken down. Members are cleared under the lock before the destroy, so
// other threads find no widgets to update. The display sync lets the window leave the screen
// before the caller goes on.
void ProgressWindow::Impl::take_down() {
  if (window == nullptr) return;
  GtkWidget* w = window;
  {
    std::lock_guard lock(mutex);
    window = nullptr;
    labels.clear();
    bar = nullptr;
  }
  gtk_widget_hide(w);
  gtk_widget_destroy(w);
  gdk_display_sync(gdk_display_get_default());
}

// texts is padded or cut to one entry per line, and bar_range raised to at least 1. The build is
// posted without waiting, so the constructor returns at once; wait_until_shown tells how it ended.
ProgressWindow::ProgressWindow(ProgressWindowLayout layout, std::function<void()> on_close)
    : impl_(std::make_shared<Impl>()) {
  impl_->texts = layout.initial_texts;
  impl_->texts.resize(layout.lines.size());
  if (layout.bar_range < 1) layout.bar_range = 1;
  impl_->layout = std::move(layout);
  impl_->on_close = std::move(on_close);
  post_to_ui_thread(
      [impl = impl_] {
        impl->build();
        // Let the first frame be drawn before callers are told the window is up.
        while (gtk_events_pending()) gtk_main_iteration();
        // shown only if a window still exists after the events were pumped.
        impl->finish(impl->window ? Impl::State::shown : Impl::State::ended);
      },
      [impl = impl_] { impl->finish(Impl::State::no_window); });
}

// Waits for the build attempt, so a queued build never runs after destruction. A shown window is
// destroyed on the UI thread before returning. on_close is dropped first, so it never runs once
// the owner is gone.
ProgressWindow::~ProgressWindow() {
  std::unique_lock lock(impl_->mutex);
  impl_->changed.wait(lock, [this] { return impl_->state != Impl::State::starting; });
  const bool shown = impl_->state == Impl::State::shown;
  lock.unlock();
  if (shown) {
    run_on_ui_thread([impl = impl_] {
      impl->on_close = nullptr;
      impl->take_down();
      impl->finish(Impl::State::ended);
    });
  }
}

// Blocks until the build attempt ends. True only while the window is up; false after a close, with
// no display, or once ended.
bool ProgressWindow::wait_until_shown() {
  std::unique_lock lock(impl_->mutex);
  impl_->changed.wait(lock, [this] { return impl_->state != Impl::State::starting; });
  return impl_->state == Impl::State::shown;
}

// For windows built hidden. Opacity is set again because it only applies to a window that exists,
// and the window is placed again now that it is shown.
void ProgressWindow::show() {
  if (!wait_until_shown()) return;
  run_on_ui_thread([impl = impl_] {
    if (impl->window == nullptr) return;
    gtk_widget_show(impl->window);
    if (impl->layout.opacity < 1.0) gtk_widget_set_opacity(impl->window, impl->layout.opacity);
    impl->move_into_place();
  });
}

// Out-of-range lines are ignored. The text is always stored; when shown, it is also pushed on the
// UI thread, and the call waits for that.
void ProgressWindow::set_text(int line, const std::string& text) {
  {
    std::lock_guard lock(impl_->mutex);
    if (line < 0 || static_cast<std::size_t>(line) >= impl_->texts.size()) return;
    impl_->texts[line] = text;
    // A window still coming up takes the latest texts.
    if (impl_->state != Impl::State::shown) return;
  }
  // texts[line] is read when this runs, so the label gets the latest text for that line.
  run_on_ui_thread([impl = impl_, line] {
    std::lock_guard lock(impl->mutex);
    if (static_cast<std::size_t>(line) < impl->labels.size())
      gtk_label_set_text(GTK_LABEL(impl->labels[line]), impl->texts[line].c_str());
  });
}

// Clamped, e.g. with bar_range 100, 150 becomes 100 and -5 becomes 0. At most one update is
// queued: later values only overwrite value, and the queued call shows the latest. It is posted
// rather than run inline because this thread holds the mutex that the update locks.
void ProgressWindow::set_value(int value) {
  std::lock_guard lock(impl_->mutex);
  impl_->value = std::clamp(value, 0, impl_->layout.bar_range);
  if (impl_->state != Impl::State::shown || impl_->value_posted) return;
  impl_->value_posted = true;
  post_to_ui_thread([impl = impl_] {
    std::lock_guard lock(impl->mutex);
    impl->value_posted = false;
    if (impl->bar != nullptr)
      gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(impl->bar), static_cast<double>(impl->value) / impl->layout.bar_range);
  });
}

// Returns the stored text, not what the widget shows; empty for a line out of range.
std::string ProgressWindow::text(int line) const {
  std::lock_guard lock(impl_->mutex);
  return line >= 0 && static_cast<std::size_t>(line) < impl_->texts.size() ? impl_->texts[line] : std::string();
}

int ProgressWindow::value() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->value;
}

bool ProgressWindow::closed() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->closed;
}

// True if the user closed the window within the time-out. A window that never appeared only times
// out.
bool ProgressWindow::wait_closed(std::uint32_t timeout_ms) {
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] { return impl_->closed; });
}

// Reads what the widgets actually show. The value is rounded back from the fraction: with
// bar_range 3 and value 1, 0.333 × 3 + 0.5 truncates to 1.
bool ProgressWindow::read_back(int line, std::string& text, int& value) {
  if (!wait_until_shown()) return false;
  bool found = false;
  run_on_ui_thread([&, impl = impl_] {
    std::lock_guard lock(impl->mutex);
    if (line < 0 || static_cast<std::size_t>(line) >= impl->labels.size() || impl->bar == nullptr) return;
    text = gtk_label_get_text(GTK_LABEL(impl->labels[line]));
    value = static_cast<int>(gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(impl->bar)) * impl->layout.bar_range + 0.5);
    found = true;
  });
  return found;
}

// ---- Dialogs

void set_dialog_auto_answer(std::function<void(const std::u16string&)> on_message,
                            std::function<std::optional<std::u16string>(const SaveFileRequest&)> on_save) {
  // Either hook may be empty, which brings back the GTK window for that kind of prompt.
  std::lock_guard lock(g_answer_mutex);
  g_on_message = std::move(on_message);
  g_on_save = std::move(on_save);
}

// One per DialogWindow. Widget members are touched only on the UI thread; mutex guards just ended
// and result.
struct DialogWindow::Impl {
  DialogWindow* owner = nullptr;
  DialogEvents* events = nullptr;
  GtkWidget* window = nullptr;
  GdkWindow* parent = nullptr;  // foreign host window
  // Holds only controls with a nonzero template id.
  std::map<int, GtkWidget*> controls;
  std::map<int, GtkWidget*> labels;  // by the id of the control they precede
  // True from the end of build until tear_down.
  bool alive = false;
  std::mutex mutex;
  std::condition_variable ended_cv;
  bool ended = false;
  // -1 when the host window was destroyed.
  int result = 0;
  // Urgency toggles left in the current flash.
  int flashes_left = 0;
  bool urgent = false;
  guint flash_source = 0;
  // Idle callback queued by parent_filter, or 0 when none is queued.
  guint close_source = 0;

  // nullptr for an unknown id, and for every id after tear_down.
  GtkWidget* control(int id) {
    auto it = controls.find(id);
    return it == controls.end() ? nullptr : it->second;
  }

  // The first result wins. For example, once the host window is gone and -1 is stored, a later
  // end(1) leaves -1.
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
    // Both sources carry a raw Impl pointer, so they are removed before anything is freed.
    // tear_down does not set a result; that is up to finish.
    if (flash_source) g_source_remove(flash_source);
    if (close_source) g_source_remove(close_source);
    flash_source = close_source = 0;
    if (!window) return;
    if (parent) {
      gdk_window_remove_filter(parent, &Impl::parent_filter, this);
      g_object_unref(parent);
      parent = nullptr;
    }
    GtkWidget* w = window;
    window = nullptr;
    alive = false;
    controls.clear();
    labels.clear();
    gtk_widget_destroy(w);
    // Called after the widgets are gone. The destructor clears events first, so this never fires
    // during destruction.
    if (events) events->on_destroyed(*owner);
  }

  static void clicked(GtkButton* button, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    // The id was attached to the widget in build.
    const int id = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(button), "control-id"));
    if (self->events) self->events->on_command(*self->owner, id);
  }

  static gboolean delete_event(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    // The close button sends the same command id, 2, as Escape in key_press. The window stays
    // until the handler ends the dialog.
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
    // Acts only on destruction of the host window; close_source keeps a second DestroyNotify from
    // queuing again.
    if (static_cast<XEvent*>(xevent)->type == DestroyNotify && !self->close_source) {
      // Deferred to an idle callback, so the filter is not removed and the window not destroyed
      // while this filter is still running.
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
    // The event still goes on to GDK.
    return GDK_FILTER_CONTINUE;
  }

  // Each tick flips the urgency hint until the count runs out, then clears it and stops. Example:
  // flash(4, 500) gives on, off, on, off over 2 s, and the fifth tick ends it.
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

  // Runs on the UI thread from create. Every size and position is in template units times kScaleX
  // or kScaleY.
  void build(const DialogTemplate& t, unsigned long parent_xid, bool modal) {
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), utf8(t.caption).c_str());
    gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
    gtk_window_set_type_hint(GTK_WINDOW(window), GDK_WINDOW_TYPE_HINT_DIALOG);
    gtk_window_set_modal(GTK_WINDOW(window), modal);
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
          // A one-character natural width keeps the size request below in charge of the entry's
          // width.
          gtk_entry_set_width_chars(GTK_ENTRY(w), 1);
          // Enter in an entry presses the default button.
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
      // Example: a drop list 60 units high is capped to 14, which gives 30 px.
      gtk_widget_set_size_request(w, static_cast<int>(c.width * kScaleX), static_cast<int>(height * kScaleY));
      gtk_fixed_put(GTK_FIXED(fixed), w, static_cast<int>(c.x * kScaleX), static_cast<int>(c.y * kScaleY));
      // Labels are never registered as controls. A label waits for the next control with a nonzero
      // id; controls with id 0 pass it along.
      if (c.kind == ControlKind::label || c.kind == ControlKind::label_right) {
        pending_label = w;
      } else if (c.id != 0) {
        controls[c.id] = w;
        if (pending_label) labels[c.id] = pending_label;
        pending_label = nullptr;
        // Checks and buttons use their own text as their label, replacing any label before them.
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
    gtk_widget_show_all(window);
    // Only on X11. The transient link keeps the dialog with its host, and the structure mask makes
    // the host's destroy events reach parent_filter. tear_down removes the filter and drops the
    // reference.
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

// The back-pointer is what event callbacks receive as the dialog.
DialogWindow::DialogWindow(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) { impl_->owner = this; }

DialogWindow::~DialogWindow() {
  if (impl_) {
    // Runs on the UI thread and waits for it, so the Impl is not freed while widgets still point
    // at it.
    run_on_ui_thread([&] {
      impl_->events = nullptr;
      impl_->tear_down();
    });
  }
}

// Returns nullptr when there is no display. A host window is linked only for non-modal dialogs
// whose SDL window reports X11. The dialog is built before this returns, so its controls can be
// used at once.
std::shared_ptr<DialogWindow> DialogWindow::create(const DialogTemplate& dialog, void* parent, bool modal,
                                                   DialogEvents* events) {
  if (!ui_open()) return nullptr;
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
  run_on_ui_thread([&] { window->impl_->build(dialog, xid, modal); });
  return window;
}

// On the UI thread, blocking on ended_cv would stop the very loop that handles input and end(), so
// the loop is turned by hand instead. Elsewhere the thread sleeps until finish.
int DialogWindow::wait_end() {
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
  std::unique_lock lock(impl_->mutex);
  impl_->ended_cv.wait(lock, [&] { return impl_->ended; });
  return impl_->result;
}

// finish comes before tear_down, so waiters get this result. If the dialog had already ended, the
// earlier result stays.
void DialogWindow::end(int result) {
  run_on_ui_thread([&] {
    impl_->finish(result);
    impl_->tear_down();
  });
}

// alive is written only on the UI thread, so it is read there too.
bool DialogWindow::alive() const {
  bool a = false;
  run_on_ui_thread([&] { a = impl_->alive; });
  return a;
}

// Empty for an unknown id, for other widget kinds, and for a drop list with nothing selected.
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

void DialogWindow::set_text(int id, const std::u16string& text) {
  run_on_ui_thread([&] {
    GtkWidget* w = impl_->control(id);
    // Only entries take new text; other controls ignore it.
    if (w && GTK_IS_ENTRY(w)) gtk_entry_set_text(GTK_ENTRY(w), utf8(text).c_str());
  });
}

// Check boxes are toggle buttons. Any other control reads as false.
bool DialogWindow::checked(int id) {
  bool on = false;
  run_on_ui_thread([&] {
    GtkWidget* w = impl_->control(id);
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
    gtk_combo_box_text_remove_all(GTK_COMBO_BOX_TEXT(w));
    for (const auto& item : items) gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(w), utf8(item).c_str());
  });
}

// -1 when nothing is selected or the id is not a drop list.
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

// An installed hook is called on the calling thread. It is copied under the lock and called
// outside it, so the hook may itself call set_dialog_auto_answer. Otherwise a modal warning
// appears, owned by the dialog and titled with its caption.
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
    GtkWindow* owner = impl_->window ? GTK_WINDOW(impl_->window) : nullptr;
    show_message(owner, owner ? gtk_window_get_title(owner) : "", utf8(text), GTK_MESSAGE_WARNING);
  });
}

// An installed hook's answer is returned as is. Otherwise the result is empty on cancel or when no
// local file name comes back.
std::optional<std::u16string> DialogWindow::choose_save_file(const SaveFileRequest& request) {
  std::function<std::optional<std::u16string>(const SaveFileRequest&)> answer;
  {
    std::lock_guard lock(g_answer_mutex);
    answer = g_on_save;
  }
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
    // The same filter string serves as both the filter's name and its glob pattern.
    gtk_file_filter_add_pattern(filter, utf8(request.filter).c_str());
    gtk_file_chooser_add_filter(fc, filter);
    // g_canonicalize_filename resolves a relative folder against the current directory.
    gchar* folder = g_canonicalize_filename(utf8(request.initial_folder).c_str(), nullptr);
    gtk_file_chooser_set_current_folder(fc, folder);
    g_free(folder);
    gtk_file_chooser_set_current_name(fc, utf8(request.initial_name).c_str());
    if (gtk_dialog_run(GTK_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
      gchar* name = gtk_file_chooser_get_filename(fc);
      if (name) chosen = utf16(name);
      g_free(name);
    }
    gtk_widget_destroy(chooser);
  });
  return chosen;
}

// Replaces any flash already running; times counts urgency toggles, as traced in flash_tick.
// tear_down stops the timer, so it never outlives the Impl.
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

// Returns the preceding label's text, or a check's or button's own text; empty when the id has
// none.
std::u16string DialogWindow::control_label(int id) {
  std::u16string out;
  run_on_ui_thread([&] {
    auto it = impl_->labels.find(id);
    if (it == impl_->labels.end()) return;
    GtkWidget* w = it->second;
    if (GTK_IS_LABEL(w)) out = utf16(gtk_label_get_text(GTK_LABEL(w)));
    if (GTK_IS_BUTTON(w)) out = utf16(gtk_button_get_label(GTK_BUTTON(w)));
  });
  return out;
}

// Focus on a widget inside a control, such as a drop list's inner button, counts for that control.
// Returns 0 when no registered control has focus.
int DialogWindow::focused_control() {
  int id = 0;
  run_on_ui_thread([&] {
    if (!impl_->window) return;
    GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(impl_->window));
    for (const auto& [cid, w] : impl_->controls) {
      if (w == focus || (focus && gtk_widget_is_ancestor(focus, w))) id = cid;
    }
  });
  return id;
}

// Emits clicked synchronously, so on_command runs before press returns.
void DialogWindow::press(int id) {
  run_on_ui_thread([&] {
    GtkWidget* w = impl_->control(id);
    if (w && GTK_IS_BUTTON(w)) gtk_button_clicked(GTK_BUTTON(w));
  });
}

}  // namespace platform

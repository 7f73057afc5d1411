// The progress window over GTK 3. GTK is used from the window thread only:
// other threads hand work to it through idle callbacks on the default main
// context. Layout: a 360 x 180 utility window centred on the work area, the
// status line at (20, 20) in 24-pixel "Arial", the bar at (20, 80), 310 x 60;
// 70% opacity where a compositor can show it, opaque elsewhere.
#include "platform/progress_window.h"

#include <gtk/gtk.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace platform {

// Impl is shared by caller threads and the window thread. state, text, value and the serials are
// guarded by mutex. changed wakes every waiter on each change, and state moves from Starting to
// Shown or NoWindow, and from Shown to Ended.
struct ProgressWindow::Impl {
  enum class State { Starting, Shown, NoWindow, Ended };

  std::string title;
  std::function<void()> on_close;

  std::mutex mutex;
  std::condition_variable changed;
  State state = State::Starting;
  std::string text;  // latest text and value, for a window that is not up yet
  int value = 0;
  // At most one apply_value is queued at a time; when it runs it uses the latest value, so rapid
  // set_value calls merge.
  bool value_posted = false;
  // text_serial counts set_text calls, and text_shown is the serial the label last reflected;
  // set_text waits until text_shown reaches its own serial.
  unsigned text_serial = 0, text_shown = 0;

  // Window thread only.
  GtkWidget* window = nullptr;
  GtkWidget* label = nullptr;
  GtkWidget* bar = nullptr;

  std::thread thread;

  void run();
  void build();
  // Every state change goes through here, so waiters in the destructor, set_text, wait_until_shown
  // and read_back re-check their conditions.
  void finish(State final_state) {
    std::lock_guard lock(mutex);
    state = final_state;
    changed.notify_all();
  }
};

namespace {

constexpr int kWidth = 360, kHeight = 180;
constexpr double kOpacity = 178.0 / 255.0;

const char kCss[] =
    "#orbisk-status { font-family: Arial; font-size: 24px; }\n"
    "#orbisk-bar trough { min-height: 60px; }\n"
    "#orbisk-bar progress { min-height: 60px; }\n";

// Runs on the window thread through g_idle_add. It shows the latest text and marks every serial so
// far as shown, releasing all waiting setters at once.
gboolean apply_text(gpointer data) {
  auto* impl = static_cast<ProgressWindow::Impl*>(data);
  std::unique_lock lock(impl->mutex);
  if (impl->label != nullptr) gtk_label_set_text(GTK_LABEL(impl->label), impl->text.c_str());
  impl->text_shown = impl->text_serial;
  impl->changed.notify_all();
  return G_SOURCE_REMOVE;
}

gboolean apply_value(gpointer data) {
  auto* impl = static_cast<ProgressWindow::Impl*>(data);
  std::unique_lock lock(impl->mutex);
  // Cleared before the bar is updated, so a set_value arriving after this point queues a fresh
  // callback.
  impl->value_posted = false;
  // value is taken as a percentage: 50 becomes fraction 0.5.
  if (impl->bar != nullptr) gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(impl->bar), impl->value / 100.0);
  return G_SOURCE_REMOVE;
}

gboolean take_down(gpointer data) {
  auto* impl = static_cast<ProgressWindow::Impl*>(data);
  if (impl->window != nullptr) {
    // The pointers are cleared first, so idle callbacks running after the window is gone skip the
    // widgets.
    impl->label = impl->bar = nullptr;
    gtk_widget_destroy(impl->window);
    impl->window = nullptr;
  }
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

// Runs when the user closes the window. The widget pointers are cleared under the lock, the window
// is destroyed, and on_close runs on the window thread before the main loop ends. Returning TRUE
// stops GTK's default handling of the already-destroyed window.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* impl = static_cast<ProgressWindow::Impl*>(data);
  {
    std::lock_guard lock(impl->mutex);
    impl->label = impl->bar = nullptr;
  }
  gtk_widget_hide(impl->window);
  gtk_widget_destroy(impl->window);
  impl->window = nullptr;
  if (impl->on_close) impl->on_close();
  gtk_main_quit();
  return TRUE;
}

// An X server answers a burst of new connections with EAGAIN now and then;
// a display that is set deserves a few more tries before the run goes on
// without a window.
bool open_display() {
  // Five tries with waits of 20, 40, 60 and 80 ms between them; an unset or empty DISPLAY fails at
  // once.
  for (int attempt = 1;; ++attempt) {
    if (gtk_init_check(nullptr, nullptr)) return true;
    const char* display = g_getenv("DISPLAY");
    if (display == nullptr || *display == '\0' || attempt == 5) return false;
    g_usleep(20000 * attempt);
  }
}

}  // namespace

void ProgressWindow::Impl::build() {
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, kCss, -1, nullptr);
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);

  window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), title.c_str());
  gtk_window_set_type_hint(GTK_WINDOW(window), GDK_WINDOW_TYPE_HINT_UTILITY);
  gtk_window_set_keep_above(GTK_WINDOW(window), TRUE);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), TRUE);
  gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(window), kWidth, kHeight);
  gtk_widget_set_size_request(window, kWidth, kHeight);

  GdkRectangle area{0, 0, kWidth, kHeight};
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (monitor != nullptr) gdk_monitor_get_workarea(monitor, &area);
  // A work area of 0, 0, 1920 x 1040 gives position (780, 430). With no monitor, area stays 360 x
  // 180 at the origin, giving (0, 0).
  gtk_window_move(GTK_WINDOW(window), area.x + area.width / 2 - kWidth / 2, area.y + area.height / 2 - kHeight / 2);

  GtkWidget* fixed = gtk_fixed_new();
  gtk_container_add(GTK_CONTAINER(window), fixed);

  // Held to the end of build, so the text and value read here and the new label and bar pointers
  // are seen together by other threads.
  std::lock_guard lock(mutex);
  label = gtk_label_new(text.c_str());
  gtk_widget_set_name(label, "orbisk-status");
  gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
  gtk_label_set_yalign(GTK_LABEL(label), 0.0f);
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_widget_set_size_request(label, 310, 40);
  gtk_fixed_put(GTK_FIXED(fixed), label, 20, 20);

  bar = gtk_progress_bar_new();
  gtk_widget_set_name(bar, "orbisk-bar");
  gtk_widget_set_size_request(bar, 310, 60);
  gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(bar), value / 100.0);
  gtk_fixed_put(GTK_FIXED(fixed), bar, 20, 80);

  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), this);
  gtk_widget_show_all(window);
  // Asked of the compositor once the window exists; without one it stays opaque.
  gtk_widget_set_opacity(window, kOpacity);
  // The label was built from the latest text, so set_text calls made while Starting count as
  // shown.
  text_shown = text_serial;
}

// Runs on the window thread. It opens the display, builds the window and drains events before
// reporting Shown. Once gtk_main returns it drains again and reports Ended.
void ProgressWindow::Impl::run() {
  // The caller's number formats must not change under it.
  static std::once_flag locale_once;
  // gtk_disable_setlocale only matters before GTK's first initialisation, so later windows skip
  // it.
  std::call_once(locale_once, [] { gtk_disable_setlocale(); });
  if (!open_display()) {
    finish(State::NoWindow);
    return;
  }
  build();
  // Let the first frame be drawn before callers are told the window is up.
  while (gtk_events_pending()) gtk_main_iteration();
  finish(State::Shown);
  gtk_main();
  while (gtk_events_pending()) gtk_main_iteration();
  finish(State::Ended);
}

ProgressWindow::ProgressWindow(const std::string& title, const std::string& text, std::function<void()> on_close)
    : impl_(std::make_unique<Impl>()) {
  impl_->title = title;
  impl_->text = text;
  impl_->on_close = std::move(on_close);
  try {
    // The thread holds a raw Impl pointer; the destructor joins it before impl_ is released.
    impl_->thread = std::thread([impl = impl_.get()] { impl->run(); });
  } catch (const std::system_error&) {
    // With no thread, no one would ever leave Starting, so NoWindow is set directly to keep
    // waiters from blocking.
    impl_->state = Impl::State::NoWindow;
  }
}

// Waits for run to leave Starting, so a window still being built is not missed. Only a Shown
// window gets take_down queued, and the join then waits for the window thread to end.
ProgressWindow::~ProgressWindow() {
  {
    std::unique_lock lock(impl_->mutex);
    impl_->changed.wait(lock, [this] { return impl_->state != Impl::State::Starting; });
    if (impl_->state == Impl::State::Shown) g_idle_add(take_down, impl_.get());
  }
  if (impl_->thread.joinable()) impl_->thread.join();
}

// Before the window is up, only the text is stored. Once Shown, set_text blocks until the label
// shows this text or the window stops being Shown.
void ProgressWindow::set_text(const std::string& text) {
  std::unique_lock lock(impl_->mutex);
  impl_->text = text;
  const unsigned serial = ++impl_->text_serial;
  if (impl_->state != Impl::State::Shown) return;  // a window still coming up takes the latest text
  g_idle_add(apply_text, impl_.get());
  impl_->changed.wait(lock, [&] { return impl_->text_shown >= serial || impl_->state != Impl::State::Shown; });
}

// Unlike set_text, set_value never waits for the bar to change.
void ProgressWindow::set_value(int value) {
  std::lock_guard lock(impl_->mutex);
  impl_->value = value;
  if (impl_->state != Impl::State::Shown || impl_->value_posted) return;
  impl_->value_posted = true;
  g_idle_add(apply_value, impl_.get());
}

// Blocks until run reports. Returns false when no display opened or the thread could not start.
bool ProgressWindow::wait_until_shown() {
  std::unique_lock lock(impl_->mutex);
  impl_->changed.wait(lock, [this] { return impl_->state != Impl::State::Starting; });
  return impl_->state == Impl::State::Shown;
}

namespace {
// value stays -1 when the widgets are already gone, which read_back reports as false.
struct ReadBack {
  ProgressWindow::Impl* impl = nullptr;
  std::string text;
  int value = -1;
  bool done = false;
};

gboolean read_widgets(gpointer data) {
  auto* request = static_cast<ReadBack*>(data);
  auto* impl = request->impl;
  std::lock_guard lock(impl->mutex);
  if (impl->label != nullptr) {
    request->text = gtk_label_get_text(GTK_LABEL(impl->label));
    // The fraction becomes a rounded percentage: 0.426 gives 43.
    request->value = static_cast<int>(gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(impl->bar)) * 100.0 + 0.5);
  }
  request->done = true;
  impl->changed.notify_all();
  return G_SOURCE_REMOVE;
}
}  // namespace

// Returns the text and percentage as the window currently shows them, read on the window thread;
// false when the window is not Shown.
bool ProgressWindow::read_back(std::string& text, int& value) {
  std::unique_lock lock(impl_->mutex);
  if (impl_->state != Impl::State::Shown) return false;
  ReadBack request;
  request.impl = impl_.get();
  g_idle_add(read_widgets, &request);
  impl_->changed.wait(lock, [&] { return request.done || impl_->state != Impl::State::Shown; });
  if (!request.done || request.value < 0) return false;
  text = request.text;
  value = request.value;
  return true;
}

// Flushes every C stdio stream, then _exit skips atexit handlers and static destructors, so no
// window thread is joined.
void end_process_now(int code) {
  std::fflush(nullptr);
  _exit(code);
}

}  // namespace platform

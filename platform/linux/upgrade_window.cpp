// GTK 3 widgets laid out on a GtkFixed at the window's pixel positions; fonts
// set as Pango attributes in absolute pixels; fontconfig for font choice.
#include "platform/upgrade_window.h"

#include <fontconfig/fontconfig.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <atomic>
#include <set>

namespace platform {
namespace {

// Runs the upgrade user interface on GTK 3: a one-time toolkit start, screen DPI and font queries,
// a blocking error dialog, and a small progress window. Module state records whether GTK started,
// and every window and dialog call is meant to come after upgrade_ui_open has succeeded. The
// progress window keeps two text lines and a bar value in its Impl, so callers can set and read
// them before or after the widgets exist. Its run method spins a private main loop that calls the
// caller's tick at a fixed interval until the tick returns false or the user closes the window.
std::atomic<int> g_auto_answer_ms{0};
bool g_open = false;

struct AutoAnswer {
  GtkWidget* dialog;
  bool fired;
};

gboolean answer_dialog(gpointer data) {
  auto* answer = static_cast<AutoAnswer*>(data);
  answer->fired = true;
  gtk_dialog_response(GTK_DIALOG(answer->dialog), GTK_RESPONSE_OK);
  return G_SOURCE_REMOVE;
}

std::string family_of(FcPattern* p) {
  FcChar8* family = nullptr;
  if (FcPatternGetString(p, FC_FAMILY, 0, &family) != FcResultMatch || !family) return {};
  return reinterpret_cast<const char*>(family);
}

}  // namespace

bool upgrade_ui_open() {
  // Initialisation is retried on each call until it succeeds once; after that the stored true is
  // returned without calling GTK again.
  if (!g_open) g_open = gtk_init_check(nullptr, nullptr);
  return g_open;
}

double upgrade_ui_screen_dpi() {
  if (!g_open) return 96.0;
  const double dpi = gdk_screen_get_resolution(gdk_screen_get_default());
  // A resolution that is not positive (unset) falls back to the conventional 96 DPI, the same
  // value used before GTK is open.
  return dpi > 0 ? dpi : 96.0;
}

// Lists regular, upright TrueType families that cover the language. It prefers Arial, then the
// configured sans-serif match if that family is in the list, then the alphabetically first family,
// because std::set keeps names sorted. For example, with {"DejaVu Sans", "Noto Sans"} and a
// sans-serif match of "Noto Sans", the result is "Noto Sans". It returns an empty string when
// fontconfig fails or nothing matches.
std::string upgrade_ui_pick_font(const std::string& language) {
  if (!FcInit()) return {};
  FcPattern* pattern = FcPatternCreate();
  FcPatternAddString(pattern, FC_LANG, reinterpret_cast<const FcChar8*>(language.c_str()));
  FcPatternAddInteger(pattern, FC_WEIGHT, FC_WEIGHT_REGULAR);
  FcPatternAddInteger(pattern, FC_SLANT, FC_SLANT_ROMAN);
  FcPatternAddString(pattern, FC_FONTFORMAT, reinterpret_cast<const FcChar8*>("TrueType"));
  FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, nullptr);
  FcFontSet* list = FcFontList(nullptr, pattern, objects);
  std::set<std::string> families;
  for (int i = 0; list && i < list->nfont; ++i) {
    const std::string f = family_of(list->fonts[i]);
    if (!f.empty()) families.insert(f);
  }
  if (list) FcFontSetDestroy(list);
  FcObjectSetDestroy(objects);
  FcPatternDestroy(pattern);
  if (families.empty()) return {};
  if (families.count("Arial")) return "Arial";

  // The sans-serif family the system configures, when it is among them.
  FcPattern* sans = FcNameParse(reinterpret_cast<const FcChar8*>("sans-serif"));
  FcPatternAddString(sans, FC_LANG, reinterpret_cast<const FcChar8*>(language.c_str()));
  FcConfigSubstitute(nullptr, sans, FcMatchPattern);
  FcDefaultSubstitute(sans);
  FcResult result;
  FcPattern* match = FcFontMatch(nullptr, sans, &result);
  std::string chosen;
  if (match) {
    const std::string f = family_of(match);
    if (families.count(f)) chosen = f;
    FcPatternDestroy(match);
  }
  FcPatternDestroy(sans);
  return chosen.empty() ? *families.begin() : chosen;
}

void upgrade_ui_set_auto_answer_ms(int ms) { g_auto_answer_ms = ms; }

void upgrade_ui_message_box(const std::string& caption, const std::string& text) {
  GtkWidget* dialog =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), caption.c_str());
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  AutoAnswer answer{dialog, false};
  guint timer = 0;
  // With a positive auto-answer delay, a timer presses OK so the modal run returns without a user.
  if (g_auto_answer_ms > 0) timer = g_timeout_add(static_cast<guint>(g_auto_answer_ms.load()), answer_dialog, &answer);
  gtk_dialog_run(GTK_DIALOG(dialog));
  // A timer that has fired has already removed itself by returning G_SOURCE_REMOVE, so only a
  // pending timer is removed here.
  if (timer != 0 && !answer.fired) g_source_remove(timer);
  gtk_widget_destroy(dialog);
  while (gtk_events_pending()) gtk_main_iteration();
}

struct UpgradeProgressWindow::Impl {
  GtkWidget* window = nullptr;
  GtkWidget* labels[2] = {};
  GtkWidget* bar = nullptr;
  // Both lines start as three spaces so the labels are created with visible, non-empty text;
  // set_line may replace them before create.
  std::string lines[2] = {"   ", "   "};
  int bar_value = 0;
  bool closed = false;
  GMainLoop* loop = nullptr;
  // Points at the caller's function only while run is active; it is reset to null when run
  // returns.
  const std::function<bool()>* tick = nullptr;
  bool ticking = false;

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self) {
    auto* impl = static_cast<Impl*>(self);
    impl->closed = true;
    if (impl->loop) g_main_loop_quit(impl->loop);
    // Returning TRUE blocks the default destroy, so the window survives and only the closed flag
    // and loop exit record the close.
    return TRUE;
  }
  static gboolean on_tick(gpointer self) {
    auto* impl = static_cast<Impl*>(self);
    // The closed flag is checked again after the tick returns, so a close that arrives while the
    // tick runs also ends the loop.
    if (impl->closed || !(*impl->tick)() || impl->closed) {
      impl->ticking = false;
      g_main_loop_quit(impl->loop);
      return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
  }
};

UpgradeProgressWindow::UpgradeProgressWindow() : impl_(std::make_unique<Impl>()) {}

UpgradeProgressWindow::~UpgradeProgressWindow() {
  if (impl_->window) gtk_widget_destroy(impl_->window);
}

bool UpgradeProgressWindow::create(const std::string& title, const std::string& font_face, int font_pixels) {
  if (!g_open) return false;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (!window) return false;
  impl_->window = window;
  gtk_window_set_title(GTK_WINDOW(window), title.c_str());
  gtk_window_set_icon_name(GTK_WINDOW(window), "system-software-update");
  gtk_window_set_type_hint(GTK_WINDOW(window), GDK_WINDOW_TYPE_HINT_DIALOG);
  gtk_window_set_keep_above(GTK_WINDOW(window), TRUE);
  gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
  gtk_window_set_deletable(GTK_WINDOW(window), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(window), 500, 180);
  gtk_widget_set_size_request(window, 500, 180);
  gtk_window_move(GTK_WINDOW(window), 100, 100);
  g_signal_connect(window, "delete-event", G_CALLBACK(Impl::on_delete), impl_.get());

  GtkWidget* fixed = gtk_fixed_new();
  gtk_container_add(GTK_CONTAINER(window), fixed);
  // Two etched frames 475×30 at y = 10 and y = 50; the labels below sit 10 px right and 7 px down
  // inside them (x = 20, y = 17 and 57).
  for (int i = 0; i < 2; ++i) {
    GtkWidget* frame = gtk_frame_new(nullptr);
    gtk_frame_set_shadow_type(GTK_FRAME(frame), GTK_SHADOW_ETCHED_IN);
    gtk_widget_set_size_request(frame, 475, 30);
    gtk_fixed_put(GTK_FIXED(fixed), frame, 10, 10 + 40 * i);
  }
  impl_->bar = gtk_progress_bar_new();
  gtk_widget_set_size_request(impl_->bar, 475, 50);
  gtk_fixed_put(GTK_FIXED(fixed), impl_->bar, 10, 90);

  PangoAttrList* attrs = pango_attr_list_new();
  if (!font_face.empty()) pango_attr_list_insert(attrs, pango_attr_family_new(font_face.c_str()));
  // The size is absolute in device pixels, converted to Pango units; for example, 14 px becomes 14
  // × PANGO_SCALE.
  pango_attr_list_insert(attrs, pango_attr_size_new_absolute(font_pixels * PANGO_SCALE));
  for (int i = 0; i < 2; ++i) {
    GtkWidget* label = gtk_label_new(impl_->lines[i].c_str());
    gtk_label_set_attributes(GTK_LABEL(label), attrs);
    gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
    gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
    gtk_widget_set_size_request(label, 460, 20);
    gtk_fixed_put(GTK_FIXED(fixed), label, 20, 17 + 40 * i);
    impl_->labels[i] = label;
  }
  // Each label holds its own reference to the list, so dropping this one leaves their fonts
  // intact.
  pango_attr_list_unref(attrs);
  gtk_widget_show_all(fixed);
  return true;
}

void UpgradeProgressWindow::show() {
  if (!impl_->window) return;
  gtk_widget_show(impl_->window);
  gtk_window_move(GTK_WINDOW(impl_->window), 100, 100);
}

void UpgradeProgressWindow::set_line(int index, const std::string& text) {
  if (index < 0 || index > 1) return;
  impl_->lines[index] = text;
  if (impl_->labels[index]) gtk_label_set_text(GTK_LABEL(impl_->labels[index]), text.c_str());
}

void UpgradeProgressWindow::set_bar(int value) {
  // The bar holds a value in thousandths: 250 shows a quarter, and 1500 is clamped to 1000, which
  // is full.
  impl_->bar_value = std::clamp(value, 0, 1000);
  if (impl_->bar) gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(impl_->bar), impl_->bar_value / 1000.0);
}

std::string UpgradeProgressWindow::line(int index) const {
  return index >= 0 && index <= 1 ? impl_->lines[index] : std::string();
}

int UpgradeProgressWindow::bar() const { return impl_->bar_value; }

// The return value is false once the user has tried to close the window.
bool UpgradeProgressWindow::pump() {
  while (g_open && gtk_events_pending()) gtk_main_iteration();
  return !impl_->closed;
}

void UpgradeProgressWindow::run(std::uint32_t interval_ms, const std::function<bool()>& tick) {
  if (impl_->closed) return;
  impl_->loop = g_main_loop_new(nullptr, FALSE);
  impl_->tick = &tick;
  impl_->ticking = true;
  const guint source = g_timeout_add(interval_ms, Impl::on_tick, impl_.get());
  g_main_loop_run(impl_->loop);
  // When the loop ended through on_delete rather than on_tick, the timer is still installed and
  // must be removed so it cannot call into a cleared tick.
  if (impl_->ticking) g_source_remove(source);
  impl_->ticking = false;
  g_main_loop_unref(impl_->loop);
  impl_->loop = nullptr;
  impl_->tick = nullptr;
}

bool UpgradeProgressWindow::closed() const { return impl_->closed; }

}  // namespace platform

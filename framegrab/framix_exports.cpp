// The library's exports: one recording per process, guarded by one lock that
// FramixImage only tries, so that a frame call never waits for a start or
// stop running on another thread.
#include "framegrab/framix.h"

#include <memory>
#include <mutex>

#include "framegrab/config.h"
#include "framegrab/dialog.h"
#include "framegrab/wm_writer.h"

namespace {

std::mutex g_mutex;
std::unique_ptr<framix::CwmWriter> g_writer;
bool g_exists = false;  // a recording state exists (possibly an empty one)

// Ends the recording; one whose encoder thread hangs is left to it.
void end_recording() {
  if (g_writer && !g_writer->stop()) (void)g_writer.release();
  g_writer.reset();
}

}  // namespace

FRAMIX_EXPORT double FramixGetVersion() { return 1.5; }

FRAMIX_EXPORT std::int32_t FramixStart() {
  std::lock_guard lock(g_mutex);
  end_recording();
  g_writer = std::make_unique<framix::CwmWriter>();
  g_exists = true;
  framix::CConfig config;
  const std::int32_t rc = g_writer->start(config);
  if (rc != 0 && rc != framix::kNoOutputEnabled) {
    g_writer.reset();
    g_exists = false;
  }
  return rc;
}

FRAMIX_EXPORT std::int32_t FramixStop() {
  std::lock_guard lock(g_mutex);
  if (!g_exists) return -1;
  end_recording();
  g_exists = false;
  return 0;
}

FRAMIX_EXPORT std::int32_t FramixImage(const void* pixels, std::uint32_t width, std::uint32_t height,
                                       std::uint32_t bits_per_pixel, std::uint32_t flags) {
  std::unique_lock lock(g_mutex, std::try_to_lock);
  if (!lock.owns_lock() || !g_writer) return framix::kNotStarted;
  return g_writer->image(static_cast<const std::uint8_t*>(pixels), width, height, bits_per_pixel, flags);
}

FRAMIX_EXPORT std::uint32_t FramixGetWidth() {
  std::lock_guard lock(g_mutex);
  return g_writer ? g_writer->width() : 0;
}

FRAMIX_EXPORT std::uint32_t FramixGetHeight() {
  std::lock_guard lock(g_mutex);
  return g_writer ? g_writer->height() : 0;
}

FRAMIX_EXPORT std::uint32_t FramixGetDepth() {
  std::lock_guard lock(g_mutex);
  return g_writer ? g_writer->depth() : 0;
}

FRAMIX_EXPORT std::uint32_t FramixGetFrameTimeMS() {
  std::lock_guard lock(g_mutex);
  return g_writer ? g_writer->frame_ms() : 0;
}

FRAMIX_EXPORT std::int32_t FramixConfigDialog(void* parent) { return framix::open_config_dialog(parent); }

FRAMIX_EXPORT std::int32_t FramixIsDialogOpen(std::int32_t flash) { return framix::config_dialog_open(flash != 0) ? 1 : 0; }

FRAMIX_EXPORT std::int32_t FramixDialogClose() {
  framix::close_config_dialog();
  return 0;
}

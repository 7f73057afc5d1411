// The library's exports: one recording per process, guarded by one lock that
// FramixImage only tries, so that a frame call never waits for a start or
// stop running on another thread. No exception leaves an export.
#include "framegrab/framix.h"

#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>

#include "framegrab/config.h"
#include "framegrab/dialog.h"
#include "framegrab/wm_writer.h"

namespace {

std::mutex g_mutex;
std::unique_ptr<framix::CwmWriter> g_writer;
std::atomic<bool> g_exists{false};  // a recording state exists (possibly an empty one)

// Runs an export's body; whatever it throws becomes the export's failure answer.
template <typename Result, typename Body>
Result guarded(Result failure, Body body) noexcept {
  try {
    return body();
  } catch (...) {
    return failure;
  }
}

// Ends the recording; one whose encoder thread hangs is left to it.
void end_recording() {
  if (g_writer && !g_writer->stop()) (void)g_writer.release();
  g_writer.reset();
}

}  // namespace

FRAMIX_EXPORT double FramixGetVersion() { return 1.5; }

FRAMIX_EXPORT std::int32_t FramixStart() {
  return guarded<std::int32_t>(-ENOMEM, [] {
    std::lock_guard lock(g_mutex);
    // A recording that is replaced counts as existing throughout: frames meanwhile are only dropped.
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
  });
}

FRAMIX_EXPORT std::int32_t FramixStop() {
  return guarded<std::int32_t>(-1, [] {
    std::lock_guard lock(g_mutex);
    if (!g_exists) return -1;
    end_recording();
    g_exists = false;
    return 0;
  });
}

FRAMIX_EXPORT std::int32_t FramixImage(const void* pixels, std::uint32_t width, std::uint32_t height,
                                       std::uint32_t bits_per_pixel, std::uint32_t flags) {
  return guarded<std::int32_t>(framix::kQueueBusy, [&] {
    std::unique_lock lock(g_mutex, std::try_to_lock);
    // A getter or a start holding the lock for a moment is no reason to call the recording gone.
    if (!lock.owns_lock()) return g_exists ? std::int32_t{framix::kQueueBusy} : std::int32_t{framix::kNotStarted};
    if (!g_writer) return std::int32_t{framix::kNotStarted};
    return std::int32_t{g_writer->image(static_cast<const std::uint8_t*>(pixels), width, height, bits_per_pixel, flags)};
  });
}

namespace {

template <typename Getter>
std::uint32_t picture_value(Getter get) {
  return guarded<std::uint32_t>(0, [&] {
    std::lock_guard lock(g_mutex);
    return g_writer ? get(*g_writer) : 0u;
  });
}

}  // namespace

FRAMIX_EXPORT std::uint32_t FramixGetWidth() { return picture_value([](auto& w) { return w.width(); }); }
FRAMIX_EXPORT std::uint32_t FramixGetHeight() { return picture_value([](auto& w) { return w.height(); }); }
FRAMIX_EXPORT std::uint32_t FramixGetDepth() { return picture_value([](auto& w) { return w.depth(); }); }
FRAMIX_EXPORT std::uint32_t FramixGetFrameTimeMS() { return picture_value([](auto& w) { return w.frame_ms(); }); }

FRAMIX_EXPORT std::int32_t FramixConfigDialog(void* parent) {
  return guarded<std::int32_t>(0, [&] { return framix::open_config_dialog(parent); });
}

FRAMIX_EXPORT std::int32_t FramixIsDialogOpen(std::int32_t flash) {
  return guarded<std::int32_t>(0, [&] { return framix::config_dialog_open(flash != 0) ? 1 : 0; });
}

FRAMIX_EXPORT std::int32_t FramixDialogClose() {
  return guarded<std::int32_t>(0, [] {
    framix::close_config_dialog();
    return 0;
  });
}

// Events as the player's threads use them: a manual-reset event stays set
// until reset, an auto-reset one lets one waiter through and clears itself.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace vidara {

class Event {
 public:
  explicit Event(bool manualReset) : manualReset_(manualReset) {}

  void set() {
    {
      std::lock_guard lock(mutex_);
      set_ = true;
    }
    if (manualReset_) {
      changed_.notify_all();
    } else {
      changed_.notify_one();
    }
  }

  void reset() {
    std::lock_guard lock(mutex_);
    set_ = false;
  }

  // True when the event was set within the time.
  bool wait(std::uint32_t timeoutMs) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return set_; })) return false;
    if (!manualReset_) set_ = false;
    return true;
  }

  bool isSet() {
    std::lock_guard lock(mutex_);
    return set_;
  }

 private:
  const bool manualReset_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool set_ = false;
};

}  // namespace vidara

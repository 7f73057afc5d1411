// The media service: reads its command line, watches the browser, and once
// every tick opens, serves, closes and frees the player slots listed in the
// browser's control block, until the browser goes away.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "blocks.h"
#include "mx_player.h"
#include "platform/shm.h"
#include "platform/process.h"

namespace vidara {

// The cache age from the command line: 0 means seven days, 1-119 become 120.
std::int32_t cacheAgeFromArgument(std::int32_t seconds);

// What one tick does with a `commands` word: exactly one of close, stop and
// open (in that precedence), then each of the others that is set.
struct CommandPlan {
  enum class Main { None, Close, Stop, Open } main = Main::None;
  bool pause = false;
  bool resume = false;
  bool volume = false;
  bool pan = false;
};
CommandPlan planCommands(std::uint32_t commands);

// One open player block.
struct PlayerSlot {
  ~PlayerSlot() { player.reset(); }  // the player asks the mapping for its size until it is gone
  std::unique_ptr<mxPlayer> player;
  platform::SharedMemory mapping;
  char name[kNameSize] = {};
  std::int32_t tag = 0;
  PlayerBlock* view = nullptr;
  bool shrunk = false;  // the block lost its picture's room: the player was stopped and told
};

class MediaService {
 public:
  MediaService();
  ~MediaService();

  // Reads the arguments (program first) and opens the browser's control
  // block: 0, or the negative code that `run` returns.
  int start(const std::vector<std::u16string>& arguments);

  // The main loop and the shutdown. Returns when the service has ended;
  // true when every slot could be freed (no playback thread still runs).
  bool serve();

  std::int32_t cacheMaxAge() const { return cacheMaxAge_; }

 private:
  bool tick();
  int openSlot(PlayerSlot& slot, const char* name, std::int32_t tag);
  void processCommands(PlayerSlot& slot);
  bool blockStillFits(PlayerSlot& slot);
  void givePixelArea(PlayerSlot& slot);
  void closeSlot(PlayerSlot* slot);
  bool isOpenOn(const char* name) const;
  bool isListed(const char* name) const;
  void freeRetired(std::uint32_t nowMs);
  void shutdown();

  platform::WatchedProcess browser_;
  platform::SharedMemory control_;
  std::unique_ptr<MediaControlBlock> copy_;
  int listed_ = 0;  // entries of copy_ before the first empty name
  std::vector<std::unique_ptr<PlayerSlot>> active_;
  std::vector<std::unique_ptr<PlayerSlot>> retired_;
  std::array<int, kMaxPlayers> lastOpenError_{};  // per entry, to report each failure once
  std::int32_t cacheMaxAge_ = 604800;
};

}  // namespace vidara

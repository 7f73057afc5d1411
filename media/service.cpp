// The service's start, main loop, slot bookkeeping, command dispatch and shutdown.
#include "service.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "debug_output.h"
#include "platform/clock.h"
#include "platform/text.h"

namespace vidara {
namespace {

constexpr std::uint32_t kTickMs = 33;
constexpr std::uint32_t kDrainMs = 6000;
constexpr std::size_t kArgumentBytes = 63;  // what fits the 64-byte buffers, with the terminator

// The text after `key` in `argument`, as UTF-8 no longer than the buffer it
// is read into; a longer text does not fit and gives nothing.
bool textAfter(const std::u16string& argument, std::u16string_view key, std::string& out, bool& empty) {
  const auto at = argument.find(key);
  if (at == std::u16string::npos) return false;
  const std::u16string_view rest = std::u16string_view(argument).substr(at + key.size());
  empty = rest.empty();
  out = platform::utf16_to_utf8(rest);
  if (out.size() > kArgumentBytes) out.clear();
  return true;
}

// A name from the control block: at most 63 bytes even when the browser left no terminator.
void copyName(char (&to)[kNameSize], const char* from) {
  std::memset(to, 0, kNameSize);
  std::memcpy(to, from, strnlen(from, kNameSize - 1));
}

// "Local\!mediaCtl!%x!" with a non-zero process id and nothing after it.
bool wellFormedName(const std::string& name) {
  unsigned int pid = 0;
  int end = 0;
  return std::sscanf(name.c_str(), "Local\\!mediaCtl!%x!%n", &pid, &end) == 1 && pid != 0 && end > 0 &&
         static_cast<std::size_t>(end) == name.size();
}

}  // namespace

std::int32_t cacheAgeFromArgument(std::int32_t seconds) {
  if (seconds == 0) return 604800;
  if (seconds >= 1 && seconds <= 119) return 120;
  return seconds;
}

CommandPlan planCommands(std::uint32_t commands) {
  CommandPlan plan;
  if (commands & CMD_CLOSE) {
    plan.main = CommandPlan::Main::Close;
  } else if (commands & CMD_STOP) {
    plan.main = CommandPlan::Main::Stop;
  } else if (commands & CMD_OPEN) {
    plan.main = CommandPlan::Main::Open;
  }
  plan.pause = commands & CMD_PAUSE;
  plan.resume = commands & CMD_RESUME;
  plan.volume = commands & CMD_VOLUME;
  plan.pan = commands & CMD_PAN;
  return plan;
}

MediaService::MediaService() : copy_(std::make_unique<MediaControlBlock>()) {}

MediaService::~MediaService() = default;

int MediaService::start(const std::vector<std::u16string>& arguments) {
  if (arguments.size() < 4) return -97;
  for (int i = 0; i < 4; ++i)
    if (arguments[i].empty()) return -1;

  const std::u16string& shmArgument = arguments[2];
  std::string name;
  bool empty = false;
  // The length rule stands for a well-formed name; a browser whose process id
  // is below 0x100 (usual in containers) has a shorter one.
  if (shmArgument.size() < 32 && !(textAfter(shmArgument, u"--shMemName=", name, empty) && wellFormedName(name)))
    return -2;
  if (!textAfter(shmArgument, u"--shMemName=", name, empty)) return -3;
  if (empty) return -4;
  unsigned int pid = 0;
  if (std::sscanf(name.c_str(), "Local\\!mediaCtl!%x!", &pid) != 1) pid = 0;
  if (name.empty() || pid == 0) return -5;

  if (!browser_.open(static_cast<int>(pid)) || !browser_.running()) {
    browser_.close();
    return -6;
  }

  std::string age;
  if (!textAfter(arguments[3], u"--cacheMaxAge=", age, empty)) {
    browser_.close();
    return -7;
  }
  if (empty) {
    browser_.close();
    return -8;
  }
  int seconds = 0;
  if (std::sscanf(age.c_str(), "%d", &seconds) != 1) seconds = 0;
  cacheMaxAge_ = cacheAgeFromArgument(seconds);

  if (!control_.open(name)) {
    browser_.close();
    return -10;
  }
  // A block smaller than the record would be read past its end every tick.
  if (!control_.map() || control_.size() < sizeof(MediaControlBlock) ||
      sharedLoad(static_cast<MediaControlBlock*>(control_.data())->magic) != MEDIA_CONTROL_MAGIC) {
    control_.close();
    browser_.close();
    return -11;
  }
  control_.guard_against_shrinking();
  return 0;
}

bool MediaService::serve() {
  bool clean = true;
  try {
    while (tick()) platform::sleep_ms(kTickMs);
    shutdown();
    clean = active_.empty() && retired_.empty();
  } catch (...) {
    clean = false;
  }
  browser_.close();
  control_.close();
  return clean;
}

bool MediaService::tick() {
  auto* control = static_cast<MediaControlBlock*>(control_.data());
  // A control block that shrank under the mapping can no longer be read.
  if (!control || control_.current_size() < sizeof(MediaControlBlock)) {
    debugOutput("vidara: the control block shrank; the service ends\n");
    return false;
  }
  if (sharedLoad(control->magic) != MEDIA_CONTROL_MAGIC || !browser_.running()) return false;
  std::memcpy(copy_.get(), control, sizeof(MediaControlBlock));  // torn reads are mended next tick

  listed_ = 0;
  while (listed_ < kMaxPlayers && copy_->names[listed_][0] != '\0') ++listed_;

  for (int i = 0; i < listed_; ++i) {
    char name[kNameSize];
    copyName(name, copy_->names[i]);
    if (isOpenOn(name)) continue;
    auto slot = std::make_unique<PlayerSlot>();
    const int error = openSlot(*slot, name, copy_->tags[i]);
    if (error != 0) {
      if (error != lastOpenError_[i]) debugOutput("vidara: player block \"%s\" not opened (%d)\n", name, error);
      retired_.push_back(std::move(slot));
    } else {
      active_.push_back(std::move(slot));
    }
    lastOpenError_[i] = error;
  }

  for (std::size_t k = 0; k < active_.size();) {
    PlayerSlot& slot = *active_[k];
    if (slot.view && blockStillFits(slot) && sharedLoad(slot.view->active) != 0 && isListed(slot.name)) {
      processCommands(slot);
      ++k;
    } else {
      closeSlot(&slot);
    }
  }

  freeRetired(platform::tick_count_ms());
  return true;
}

bool MediaService::isOpenOn(const char* name) const {
  return std::any_of(active_.begin(), active_.end(), [name](const auto& slot) {
    return slot->view && slot->name[0] && slot->tag != 0 && std::memcmp(slot->name, name, kNameSize) == 0;
  });
}

bool MediaService::isListed(const char* name) const {
  for (int i = 0; i < listed_; ++i) {
    char listed[kNameSize];
    copyName(listed, copy_->names[i]);
    if (std::memcmp(listed, name, kNameSize) == 0) return true;
  }
  return false;
}

int MediaService::openSlot(PlayerSlot& slot, const char* name, std::int32_t tag) {
  if (active_.size() >= static_cast<std::size_t>(kMaxPlayers)) return -1001;
  if (name[0] == '\0' || tag == 0) return -1002;
  std::memcpy(slot.name, name, kNameSize);
  slot.tag = tag;
  if (!slot.mapping.open(name)) {
    slot.name[0] = '\0';
    slot.tag = 0;
    return -1003;
  }
  // A block too small for its own header cannot be served.
  if (!slot.mapping.map() || slot.mapping.size() < kPixelAreaOffset) {
    slot.name[0] = '\0';
    slot.tag = 0;
    slot.mapping.close();
    return -1004;
  }
  // The browser may shrink the block under us (a Windows section cannot shrink).
  slot.mapping.guard_against_shrinking();
  slot.view = static_cast<PlayerBlock*>(slot.mapping.data());
  PlayerSettings& s = slot.view->settings;
  slot.player = std::make_unique<mxPlayer>();
  slot.player->setBlockOptions(sharedLoad(s.snap) != 0, sharedLoad(s.square) != 0, sharedLoad(s.swapRedBlue) != 0,
                               sharedLoad(s.maxDimension));
  givePixelArea(slot);
  slot.player->setBlockSizeProbe([mapping = &slot.mapping] { return mapping->current_size(); });
  slot.player->setCacheMaxAge(cacheMaxAge_);
  return 0;
}

// The browser can shrink a block under the mapping: without its header the
// slot closes; without room for the picture the player stops and says so.
bool MediaService::blockStillFits(PlayerSlot& slot) {
  const std::size_t real = slot.mapping.current_size();
  if (real < kPixelAreaOffset) {
    debugOutput("vidara: player block \"%s\" shrank below its header\n", slot.name);
    return false;
  }
  PlayerSettings& s = slot.view->settings;
  const std::uint64_t picture = playerBlockBytes(sharedLoad(s.width), sharedLoad(s.height));
  // A block made too small from the start only goes without pixels.
  if (real < slot.mapping.size() && picture > real && !slot.shrunk && slot.player) {
    slot.shrunk = true;
    debugOutput("vidara: player block \"%s\" shrank below its picture\n", slot.name);
    slot.player->stopWithStatus(E_BLOCK_TOO_SMALL);
    sharedStore(s.status, E_BLOCK_TOO_SMALL);  // also when the player has no settings yet
  }
  return true;
}

void MediaService::givePixelArea(PlayerSlot& slot) {
  slot.player->setPixelArea(static_cast<std::uint8_t*>(slot.mapping.data()) + kPixelAreaOffset,
                            slot.mapping.size() - kPixelAreaOffset);
}

void MediaService::processCommands(PlayerSlot& slot) {
  PlayerSettings& s = slot.view->settings;
  if (!slot.player || sharedLoad(s.status) != 0) return;  // pending until the browser clears status
  mxPlayer& player = *slot.player;
  // Exchanged, not read and then cleared, so that a bit set in between is not lost.
  const CommandPlan plan = planCommands(sharedExchange(s.commands, 0u));
  player.setFreeze(sharedLoad(s.freeze) != 0);

  switch (plan.main) {
    case CommandPlan::Main::Close:
      player.close();
      break;
    case CommandPlan::Main::Stop:
      player.stop();
      break;
    case CommandPlan::Main::Open: {
      player.setSettings(&s);
      givePixelArea(slot);  // a close took it away; an open after it plays in full
      std::size_t length = 0;
      while (length < std::size(s.url) && s.url[length]) ++length;
      const std::u16string url(s.url, length);
      sharedStore(s.status, player.open(url));
      break;
    }
    case CommandPlan::Main::None:
      break;
  }
  if (plan.pause) player.pause();
  if (plan.resume) player.resume();
  if (plan.volume) player.setVolume(sharedLoad(s.volume));
  if (plan.pan) player.setPan(sharedLoad(s.pan));
  sharedStore(s.frameStamp, player.frameStamp());
}

void MediaService::closeSlot(PlayerSlot* slot) {
  if (slot->player) {
    slot->player->close();
    slot->player->setPixelArea(nullptr, 0);
  }
  auto it = std::find_if(active_.begin(), active_.end(), [slot](const auto& p) { return p.get() == slot; });
  if (it != active_.end()) {
    retired_.push_back(std::move(*it));
    active_.erase(it);
  }
  if (slot->mapping.is_open()) {
    // The browser then sees active 0, no commands and no status.
    std::memset(slot->mapping.data(), 0, std::min({kClearedOnClose, slot->mapping.size(), slot->mapping.current_size()}));
    // A playback thread that would not end may still read its settings: the
    // view stays mapped until the slot is freed.
    if (!slot->player || !slot->player->threadRunning()) {
      if (slot->player) slot->player->setSettings(nullptr);
      slot->mapping.close();
    }
  }
  slot->view = nullptr;
}

void MediaService::freeRetired(std::uint32_t nowMs) {
  for (std::size_t k = 0; k < retired_.size();) {
    PlayerSlot& slot = *retired_[k];
    if (!slot.player || slot.player->canBeFreed(nowMs)) {
      if (slot.player) slot.player->close();
      retired_.erase(retired_.begin() + static_cast<std::ptrdiff_t>(k));
    } else {
      ++k;
    }
  }
}

void MediaService::shutdown() {
  while (!active_.empty()) closeSlot(active_.front().get());
  const std::uint32_t start = platform::tick_count_ms();
  for (;;) {
    const std::uint32_t now = platform::tick_count_ms();
    freeRetired(now);
    if (retired_.empty() || now - start >= kDrainMs) break;
    platform::sleep_ms(10);
  }
}

}  // namespace vidara

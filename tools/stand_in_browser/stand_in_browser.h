// What the browser does with the media service, for tests and by-hand use:
// creates the control block and player blocks, starts vidara-host, sends
// commands and reads status, frame stamp and pixels back.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "blocks.h"
#include "platform/shm.h"
#include "platform/process.h"

namespace stand_in {

struct PlayerOptions {
  std::int32_t maxDimension = 256;
  std::size_t bytes = 0;  // size of the mapping; 0: room for a maxDimension x maxDimension picture
  std::int32_t size = 0;
  bool snap = false;
  bool square = false;
  bool swapRedBlue = false;
  bool overlay = false;
  bool hold = false;
  std::int32_t info = 0;
  std::uint32_t options = 0;
  std::int32_t repeatCount = 0;
  std::int32_t volume = 0;  // hundredths of a decibel
  std::int32_t pan = 0;
  std::uint32_t textColour = 0x00FFFFFF;
  std::uint32_t backColour = 0x00000000;
  std::u16string caption;
  std::u16string url;
};

// One player block the browser made.
class Player {
 public:
  Player(std::string name, platform::SharedMemory mapping);
  const std::string& name() const { return name_; }
  vidara::PlayerBlock& block() const { return *static_cast<vidara::PlayerBlock*>(mapping_.data()); }
  vidara::PlayerSettings& settings() const { return block().settings; }
  std::uint8_t* bytes() const { return static_cast<std::uint8_t*>(mapping_.data()); }
  std::size_t size() const { return mapping_.size(); }
  std::uint8_t* pixels() const { return bytes() + vidara::kPixelAreaOffset; }

  void send(std::uint32_t commands);  // ORs the bits into `commands`
  std::uint32_t commands() const { return vidara::sharedLoad(settings().commands); }
  std::uint32_t status() const { return vidara::sharedLoad(settings().status); }
  std::uint32_t frameStamp() const { return vidara::sharedLoad(settings().frameStamp); }
  int width() const { return static_cast<int>(vidara::sharedLoad(settings().width)); }
  int height() const { return static_cast<int>(vidara::sharedLoad(settings().height)); }
  bool active() const { return vidara::sharedLoad(block().active) != 0; }
  void setActive(bool on) { vidara::sharedStore(block().active, on ? 1 : 0); }
  void setStatus(std::uint32_t value) { vidara::sharedStore(settings().status, value); }

  // The picture as B, G, R, A pixels (swapped back when the block asks for
  // R, G, B), or nothing when there is none or it does not fit the block.
  std::optional<std::vector<std::uint8_t>> picture() const;
  bool savePng(const std::string& path) const;

 private:
  std::string name_;
  platform::SharedMemory mapping_;
};

class StandInBrowser {
 public:
  // Names the control block after `browserPid` (by default this process).
  explicit StandInBrowser(int browserPid = platform::own_pid());
  ~StandInBrowser();

  bool ok() const { return control_.data() != nullptr; }
  const std::string& controlName() const { return controlName_; }
  vidara::MediaControlBlock& control() const { return *static_cast<vidara::MediaControlBlock*>(control_.data()); }

  // A unique block name for this browser.
  std::string playerName(const std::string& suffix) const;
  // Creates and fills a player block with `active` set; it is not listed yet.
  Player* addPlayer(const std::string& suffix, const PlayerOptions& options);
  void list(int index, const std::string& name, std::int32_t tag = 1);
  void unlist(int index);

  // Starts vidara-host with the four arguments the browser passes; with
  // `outputPath`, the host's standard output and error go to that file.
  bool startService(const std::string& hostPath, const std::string& cacheArgument = "--cacheMaxAge=3600",
                    const std::string& outputPath = {});
  platform::ChildProcess& service() { return service_; }
  // Asks the service to end (magic 0) and waits for its exit code.
  std::optional<int> stopService(std::uint32_t timeoutMs);

 private:
  std::string controlName_;
  platform::SharedMemory control_;
  std::vector<std::unique_ptr<Player>> players_;
  platform::ChildProcess service_;
};

// Polls `condition` every millisecond until it holds; false on time-out.
bool waitUntil(const std::function<bool()>& condition, std::uint32_t timeoutMs);

}  // namespace stand_in

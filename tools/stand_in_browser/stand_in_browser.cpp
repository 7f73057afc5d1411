// The browser's side of the media service's shared memory, and starting the service.
#include "stand_in_browser.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "platform/canvas.h"

namespace stand_in {

Player::Player(std::string name, platform::SharedMemory mapping) : name_(std::move(name)), mapping_(std::move(mapping)) {}

// fetch_or through atomic_ref keeps any command bits still pending in commands. It sets the new
// bits in one atomic step, even while the service reads the same word.
void Player::send(std::uint32_t bits) { std::atomic_ref<std::uint32_t>(settings().commands).fetch_or(bits); }

std::optional<std::vector<std::uint8_t>> Player::picture() const {
  const std::size_t w = static_cast<std::size_t>(width()), h = static_cast<std::size_t>(height());
  // Returns nothing when either side is 0, or when the block is smaller than playerBlockBytes for
  // that size. A picture that does not fit in the mapping is therefore never read.
  if (w == 0 || h == 0 || vidara::playerBlockBytes(w, h) > size()) return std::nullopt;
  // Copies w * h * 4 bytes packed, so rows are exactly w * 4 bytes apart.
  std::vector<std::uint8_t> out(pixels(), pixels() + w * h * 4);
  if (settings().swapRedBlue)
    for (std::size_t i = 0; i < out.size(); i += 4) std::swap(out[i], out[i + 2]);
  return out;
}

bool Player::savePng(const std::string& path) const {
  auto p = picture();
  // The row stride is width * 4 because picture() returns packed rows.
  return p && platform::write_png(path, p->data(), width(), height(), width() * 4);
}

StandInBrowser::StandInBrowser(int browserPid) {
  char name[64];
  // The control block's name carries the browser's process id in hex. The magic value is stored
  // only when the block was actually created.
  std::snprintf(name, sizeof name, "Local\\!mediaCtl!%x!", static_cast<unsigned>(browserPid));
  controlName_ = name;
  if (control_.create(controlName_, sizeof(vidara::MediaControlBlock)))
    vidara::sharedStore(control().magic, vidara::MEDIA_CONTROL_MAGIC);
}

StandInBrowser::~StandInBrowser() {
  // Stops a running service when the browser object goes away, waiting up to 10 s.
  if (service_.pid() > 0) stopService(10000);
}

std::string StandInBrowser::playerName(const std::string& suffix) const {
  char name[64];
  // Player names use this process's own id, not browserPid, with the suffix added at the end.
  std::snprintf(name, sizeof name, "Local\\!mediaPlr!%x!%s", static_cast<unsigned>(platform::own_pid()),
                suffix.c_str());
  return name;
}

Player* StandInBrowser::addPlayer(const std::string& suffix, const PlayerOptions& o) {
  const std::string name = playerName(suffix);
  // The size is o.bytes if that is nonzero; otherwise it is a block for a maxDimension by
  // maxDimension picture, and a maxDimension of 0 or less counts as 0.
  const std::size_t side = static_cast<std::size_t>(o.maxDimension > 0 ? o.maxDimension : 0);
  const std::size_t bytes = o.bytes ? o.bytes : vidara::playerBlockBytes(side, side);
  platform::SharedMemory mapping;
  if (!mapping.create(name, bytes)) return nullptr;
  auto player = std::make_unique<Player>(name, std::move(mapping));
  vidara::PlayerSettings& s = player->settings();
  s.textColour = o.textColour;
  s.backColour = o.backColour;
  s.hold = o.hold;
  s.size = o.size;
  s.overlay = o.overlay;
  s.info = o.info;
  s.options = o.options;
  s.repeatCount = o.repeatCount;
  s.volume = o.volume;
  s.pan = o.pan;
  // Text is copied in 2-byte units, at most size - 1 of them, so the copy never writes the last
  // unit of the field.
  std::memcpy(s.caption, o.caption.data(), std::min(o.caption.size(), std::size(s.caption) - 1) * 2);
  std::memcpy(s.url, o.url.data(), std::min(o.url.size(), std::size(s.url) - 1) * 2);
  s.snap = o.snap;
  s.square = o.square;
  s.swapRedBlue = o.swapRedBlue;
  s.maxDimension = o.maxDimension;
  // The block is marked active only after all its settings have been written.
  player->setActive(true);
  players_.push_back(std::move(player));
  return players_.back().get();
}

void StandInBrowser::list(int index, const std::string& name, std::int32_t tag) {
  char entry[vidara::kNameSize] = {};
  // The name goes into a zero-filled buffer cut to kNameSize - 1 bytes, so the entry always ends
  // with a zero byte. All kNameSize bytes then replace the old entry.
  std::memcpy(entry, name.data(), std::min(name.size(), vidara::kNameSize - 1));
  std::memcpy(control().names[index], entry, sizeof entry);
  vidara::sharedStore(control().tags[index], tag);
}

void StandInBrowser::unlist(int index) {
  // This undoes list in the reverse order: the tag is cleared first, then the name.
  vidara::sharedStore(control().tags[index], 0);
  std::memset(control().names[index], 0, vidara::kNameSize);
}

bool StandInBrowser::startService(const std::string& hostPath, const std::string& cacheArgument,
                                  const std::string& outputPath) {
  // The service wants argument 2 at least 32 characters long, and a small
  // process id makes it shorter; text before the key is not read.
  std::string shm = "--shMemName=" + controlName_;
  // Dots are added at the front. For example, with process id 1 the argument
  // "--shMemName=Local\!mediaCtl!1!" has 30 characters and gets two dots.
  if (shm.size() < 32) shm.insert(0, 32 - shm.size(), '.');
  platform::SpawnOptions output;
  // Output goes to a file only when a path is given. stderr is merged into that file, which is
  // created with mode 0600.
  if (!outputPath.empty()) {
    output.stdout_file = outputPath;
    output.stderr_to_stdout = true;
    output.file_mode = 0600;
  }
  return service_.start(hostPath, {hostPath, "tessel", shm, cacheArgument}, output);
}

std::optional<int> StandInBrowser::stopService(std::uint32_t timeoutMs) {
  // The magic value is cleared before waiting, and only if the control block exists.
  if (ok()) vidara::sharedStore(control().magic, 0);
  return service_.wait(timeoutMs);
}

// Checks the condition about once a millisecond and returns true as soon as it holds. It returns
// false once the deadline passes, and with a timeout of 0 it still checks once.
bool waitUntil(const std::function<bool()>& condition, std::uint32_t timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace stand_in

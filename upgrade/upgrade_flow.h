// The upgrade flow after start-up: the 100 ms timer's state machine over the
// download (progress, rate and remaining time), the wait for the browser,
// writing and unpacking the archive, restarting the browser, and every
// failure's message and settings. Toolkit-free: it drives a View and reaches
// the system through FlowSystem, so tests run it with fakes or real parts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "upgrade/unpack.h"

namespace upgrade {

// The download address from the program's command line text (its arguments,
// each followed by one blank): two words, each ended by a blank, joined by a
// slash. nullopt when either blank is missing or a word is empty.
std::optional<std::string> download_address(std::string_view command_line);

class View {
 public:
  virtual ~View() = default;
  virtual void set_upper(const std::string& text) = 0;
  virtual void set_lower(const std::string& text) = 0;
  virtual void set_bar(int value) = 0;  // 0 .. 1000
  // Caption "Orvane Download", error icon, no owner; returns once answered.
  virtual void message_box(const std::string& text) = 0;
  // Dispatches waiting events; false once the window was closed.
  virtual bool pump() = 0;
};

struct DownloadStatus {
  int state = 1;
  std::uint64_t received = 0;
  std::uint64_t total = 0;  // announced length, or received when none was announced
  int system_error = 0;     // why the archive file could not be written (state 5)
};

// The detached signature fetched beside the archive (its address plus
// ".minisig") when a public key is configured.
struct SignatureFetch {
  std::string address;
  int state = 1;          // as a download's
  std::string_view text;  // whole once the state is 0
};

// The archive's download, written to "upgrade.rtp" in the folder as it arrives.
class DownloadSource {
 public:
  virtual ~DownloadSource() = default;
  virtual void watch() = 0;
  virtual DownloadStatus status() const = 0;
  virtual SignatureFetch signature() const = 0;
  virtual void close() = 0;
};

class FlowSystem {
 public:
  virtual ~FlowSystem() = default;
  virtual std::uint64_t now_ms() = 0;
  virtual void sleep_ms(std::uint32_t ms) = 0;
  virtual bool program_running(const std::filesystem::path& program) = 0;
  virtual bool exists(const std::filesystem::path& path) = 0;
  virtual bool readable(const std::filesystem::path& path) = 0;
  virtual bool start_program(const std::filesystem::path& program) = 0;
  virtual int unpack_7z(const std::string& archive, const Reporter& report) = 0;
  virtual int unpack_zip(const std::string& archive, const Reporter& report) = 0;
  virtual void log(const std::string& line) = 0;  // to "upgrade.log"
};

class UpgradeFlow {
 public:
  // folder: the program's folder (also the current directory). public_key:
  // [Upgrade] PublicKey; when set, nothing is installed unless the archive's
  // signature is valid for that key.
  UpgradeFlow(std::filesystem::path folder, View& view, DownloadSource& download, FlowSystem& system,
              std::string public_key = {});

  // One timer tick. Does nothing once the flow has finished or while a
  // previous tick still runs.
  void tick();
  bool finished() const { return finished_; }
  // Whether the flow ended without installing the new version (for the exit code).
  bool failed() const { return failed_; }

  // The program to wait for: [Launch] Exec (".exe" dropped), "tessel" when empty.
  std::filesystem::path program_to_wait_for() const;

  // Text of the lower line for a rate and a remaining time.
  static std::string remaining_text(std::uint64_t rate, std::uint64_t seconds_left);

  static constexpr int kLockedTicksAllowed = 201;

 private:
  enum class Check { pending, passed, refused };

  void progress(const DownloadStatus& s);
  void complete();
  Check check_signature();
  Check refuse(const std::string& reason);
  void install();
  void fail(const DownloadStatus& s);
  void write_failure_settings();
  bool on_report(int kind, const std::string& text, int system_error);
  void finish() { finished_ = true; }

  std::filesystem::path folder_;
  std::u16string settings_;
  View& view_;
  DownloadSource& download_;
  FlowSystem& system_;
  std::string public_key_;
  bool signature_checked_ = false;

  bool in_tick_ = false;
  bool finished_ = false;
  bool failed_ = false;
  bool closed_ = false;
  std::string unpack_error_;  // the last error the unpackers reported
  int locked_ticks_ = 0;

  // Progress and rate.
  bool receiving_ = false;
  std::uint64_t first_data_ms_ = 0;
  std::uint64_t last_received_ = 0;
  std::uint64_t last_rate_ms_ = 0;
  struct Slot {
    std::uint64_t bytes = 0;
    std::uint64_t ms = 0;
  };
  Slot slots_[2];
  int slot_ = 0;
  std::uint64_t rate_ = 0;
  std::string last_name_;
};

}  // namespace upgrade

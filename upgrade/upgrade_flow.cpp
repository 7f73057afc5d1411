// Timer tick: the download engine's watch first, then one step by the
// record's state. The rate is smoothed over two one-second slots; the time
// left uses the average since the first data.
#include "upgrade/upgrade_flow.h"

#include <cstdio>
#include <cstring>

#include "platform/profile.h"
#include "platform/text.h"
#include "upgrade/download_engine.h"
#include "upgrade/signature.h"
#include "upgrade/strings.h"

namespace upgrade {

namespace fs = std::filesystem;

namespace {

// Formats with printf rules into a 512-byte buffer; snprintf cuts longer output to 511 characters
// and always terminates it, so the returned string never exceeds that length.
std::string format(const char* f, auto... args) {
  char buf[512];
  std::snprintf(buf, sizeof buf, f, args...);
  return buf;
}

}  // namespace

// Only the first two blank-ended words count: "host/dir file.7z rest " gives "host/dir/file.7z",
// while "host/dir file.7z" (no closing blank) or " file.7z " (empty first word) give nullopt.
std::optional<std::string> download_address(std::string_view command_line) {
  const auto first = command_line.find(' ');
  if (first == std::string_view::npos) return std::nullopt;
  const auto second = command_line.find(' ', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const auto a = command_line.substr(0, first);
  const auto b = command_line.substr(first + 1, second - first - 1);
  if (a.empty() || b.empty()) return std::nullopt;
  return std::string(a) + "/" + std::string(b);
}

// settings_ holds the UTF-16 path of the settings file inside the folder, and every profile read
// and write below uses it.
UpgradeFlow::UpgradeFlow(fs::path folder, View& view, DownloadSource& download, FlowSystem& system,
                         std::string public_key)
    : folder_(std::move(folder)),
      settings_(platform::utf8_to_utf16((folder_ / kSettingsFile).string())),
      view_(view),
      download_(download),
      system_(system),
      public_key_(std::move(public_key)) {}

fs::path UpgradeFlow::program_to_wait_for() const {
  std::string exec = platform::utf16_to_utf8(platform::get_private_profile_string(u"Launch", u"Exec", u"", settings_));
  if (exec.empty()) exec = "tessel.exe";
  // The suffix test ignores case, so "Tessel.EXE" becomes folder/"Tessel"; an empty or missing
  // entry falls back to "tessel.exe", which ends up as "tessel".
  if (platform::ends_with_nocase(exec, ".exe")) exec.resize(exec.size() - 4);
  return folder_ / exec;
}

std::string UpgradeFlow::remaining_text(std::uint64_t rate, std::uint64_t seconds_left) {
  // A zero rate means no one-second slot has closed yet, so no estimate is shown whatever
  // seconds_left says.
  if (rate == 0) return kWaitingForData;
  const double kib = static_cast<double>(rate) / 1024.0;
  if (seconds_left >= 60) {
    // Whole minutes come from integer division, so 119 seconds shows "about 1 minute" and 120
    // shows "2 minutes"; the rate is shown in KiB, so 1536 bytes per second reads 1.5.
    const auto minutes = static_cast<int>(seconds_left / 60);
    return minutes == 1
               ? format("The estimated remaining time is about %d minute  at  %.1f KiB / sec", minutes, kib)
               : format("The estimated remaining time is about %d minutes  at  %.1f KiB / sec", minutes, kib);
  }
  return format("The estimated time remaining is less than a minute  at  %.1f KiB / sec", kib);
}

void UpgradeFlow::tick() {
  // in_tick_ stops a tick from running inside another, for instance one delivered while View::pump
  // dispatches events from on_report during unpacking; finished_ turns every tick after the end
  // into a no-op.
  if (in_tick_ || finished_) return;
  in_tick_ = true;
  download_.watch();
  const DownloadStatus s = download_.status();
  // States 1 and 2 mean the download is still going and 0 that it is whole; any other state ends
  // the flow through fail.
  if (s.state == 1 || s.state == 2) {
    progress(s);
  } else if (s.state == 0) {
    complete();
  } else {
    fail(s);
  }
  in_tick_ = false;
}

void UpgradeFlow::progress(const DownloadStatus& s) {
  const std::uint64_t now = system_.now_ms();
  if (s.received == 0) {
    view_.set_upper(kConnecting);
    view_.set_bar(0);
    return;
  }
  // The first tick with data starts both clocks and the byte counter but computes no rate, so the
  // first second is measured from here.
  if (!receiving_) {
    receiving_ = true;
    first_data_ms_ = last_rate_ms_ = now;
    last_received_ = s.received;
    view_.set_upper(format("Receiving upgrade %.02f MiB", static_cast<double>(s.total) / 1024.0 / 1024.0));
    view_.set_bar(0);
    return;
  }
  if (s.received > last_received_) {
    // Bytes gained since the last tick go into the current slot; the bar is in per mille of total,
    // so 50 MiB of 200 MiB gives 250.
    slots_[slot_].bytes += s.received - last_received_;
    last_received_ = s.received;
    view_.set_bar(s.total > 0 ? static_cast<int>(s.received * 1000 / s.total) : 0);
  }
  // The rate is recomputed only once a full second has passed; that elapsed time closes the
  // current slot.
  if (now - last_rate_ms_ < 1000) return;
  slots_[slot_].ms = now - last_rate_ms_;
  last_rate_ms_ = now;
  const std::uint64_t bytes = slots_[0].bytes + slots_[1].bytes;
  const std::uint64_t ms = slots_[0].ms + slots_[1].ms;
  // The rate spans both slots: slot 0 with 1 MiB in 1000 ms and slot 1 with 3 MiB in 1000 ms give
  // 4 MiB / 2 s = 2 MiB/s.
  rate_ = ms > 0 ? static_cast<std::uint64_t>(static_cast<double>(bytes) / (static_cast<double>(ms) / 1000.0)) : 0;
  // When slot 1 closes, the result is folded into slot 0 as one second at that rate and slot 1
  // starts empty, so each later rate averages the previous smoothed second with the newest one.
  if (++slot_ == 2) {
    slots_[0] = {rate_, 1000};
    slots_[1] = {};
    slot_ = 1;
  }
  // Time left uses the mean since the first data, not rate_: 100 MiB received in 50 s is 2 MiB/s,
  // and 100 MiB still to come gives 50 s, shown as "less than a minute".
  const std::uint64_t since_first = now - first_data_ms_;
  const double average = since_first > 0 ? static_cast<double>(s.received) * 1000.0 / static_cast<double>(since_first) : 0;
  const double left = s.total > s.received && average > 0 ? static_cast<double>(s.total - s.received) / average : 0;
  view_.set_lower(remaining_text(rate_, static_cast<std::uint64_t>(left)));
}

void UpgradeFlow::complete() {
  // Checked as soon as the archive is whole, before the browser is waited
  // for and before anything in the installation is touched.
  if (!signature_checked_) {
    // A pending check leaves signature_checked_ false, so the next tick asks again; a refused
    // check has already reported and cleaned up, so the flow only ends.
    const Check check = check_signature();
    if (check == Check::pending) return;
    if (check == Check::refused) {
      finish();
      return;
    }
    // Set once the check passes, so the later ticks spent waiting for the program skip it.
    signature_checked_ = true;
  }
  const fs::path program = program_to_wait_for();
  if (system_.program_running(program)) {
    view_.set_upper(kWaitingForApplication);
    view_.set_lower("");
    return;
  }
  // An existing file that cannot be read is retried on each tick after an 8 ms sleep; after
  // kLockedTicksAllowed such ticks the flow gives up with the failure settings written.
  if (system_.exists(program) && !system_.readable(program)) {
    system_.sleep_ms(8);
    if (++locked_ticks_ >= kLockedTicksAllowed) {
      failed_ = true;
      write_failure_settings();
      view_.message_box(kUnableToAccess);
      finish();
    }
    return;
  }
  install();
  finish();
}

UpgradeFlow::Check UpgradeFlow::check_signature() {
  // With no key configured the archive is accepted, and only a log line records that it was not
  // checked.
  if (public_key_.empty()) {
    system_.log("The archive was not signed: no public key is configured ([Upgrade] PublicKey in tessel.ini).\n");
    return Check::passed;
  }
  const auto key = parse_public_key(public_key_);
  if (!key) return refuse("the public key in tessel.ini ([Upgrade] PublicKey) is not a valid key");
  const SignatureFetch signature = download_.signature();
  // A signature that is still queued or running keeps the check pending; any other state except
  // complete refuses and names the address and the state.
  if (signature.state == kQueued || signature.state == kRunning) {
    view_.set_upper(kCheckingSignature);
    return Check::pending;
  }
  if (signature.state != kComplete) {
    return refuse(format("no signature could be fetched from %s (state %d)", signature.address.c_str(),
                         signature.state));
  }
  const SignatureVerdict verdict = verify_signature(folder_ / kArchiveFile, signature.text, *key);
  if (!verdict.valid) return refuse(verdict.reason);
  system_.log("The archive's signature is valid (key id " + key_id_text(key->id) +
              ", trusted comment: " + verdict.trusted_comment + ").\n");
  return Check::passed;
}

// Deletes the archive, resets the ask settings, and gives the same "not installed: reason." text
// to the log and the message box, with the reason also on the lower line.
UpgradeFlow::Check UpgradeFlow::refuse(const std::string& reason) {
  failed_ = true;
  std::error_code ec;
  fs::remove(folder_ / kArchiveFile, ec);
  write_failure_settings();
  const std::string message = std::string(kNotInstalled) + ": " + reason + ".";
  system_.log(message + "\n");
  view_.set_upper(kInstallationFailed);
  view_.set_lower(reason);
  view_.message_box(message);
  return Check::refused;
}

void UpgradeFlow::install() {
  // The archive is already in place: the download wrote it as it arrived.
  view_.set_upper(kFinalizeDownload);
  const fs::path archive = folder_ / kArchiveFile;
  download_.close();
  view_.set_upper(kInstallingFiles);
  // The reporter forwards the unpackers' events to on_report; its false return stops the unpacker
  // once the window has been closed.
  const Reporter report = [this](int kind, const std::string& text, int error) {
    return on_report(kind, text, error);
  };
  int result = system_.unpack_7z(kArchiveFile, report);
  // A zip attempt follows only when 7z fails and the window is still open.
  if (result != 0 && !closed_) {
    unpack_error_.clear();  // the archive is tried as zip: only that attempt's error counts
    result = system_.unpack_zip(kArchiveFile, report);
  }
  std::error_code ec;
  // The archive is removed whatever the result, including after a closed window.
  fs::remove(archive, ec);
  if (closed_) {
    failed_ = true;
    return;
  }
  if (result != 0) {
    // The unpackers put the old files back: say why, and bring the old version back up.
    failed_ = true;
    view_.set_upper(kInstallationFailed);
    const std::string reason =
        !unpack_error_.empty() ? unpack_error_ : format("the archive could not be unpacked (error %d)", result);
    view_.set_lower(reason);
    // on_report has already shown any error an unpacker reported, so a box appears here only when
    // none was reported; this path writes no failure settings.
    if (unpack_error_.empty()) view_.message_box(std::string(kInstallationFailed) + ": " + reason + ".");
    system_.start_program(folder_ / "tessel");
    return;
  }
  // After a successful unpack, a failed start still counts as a failure and writes the failure
  // settings.
  if (!system_.start_program(folder_ / "tessel")) {
    failed_ = true;
    write_failure_settings();
    view_.message_box(kUnableToStart);
  }
}

// Every report ends with a pump of the view; once pump returns false, closed_ stays set and this
// and every later report return false.
bool UpgradeFlow::on_report(int kind, const std::string& text, int system_error) {
  switch (kind) {
    case kReportStart:
      view_.set_lower(upgrade::text(2));
      break;
    case kReportName:
      // Repeated names are skipped, so the lower line changes only when a new file starts.
      if (text != last_name_) {
        last_name_ = text;
        view_.set_lower("Updating " + text);
      }
      break;
    case kReportProgress:
      view_.set_bar(std::atoi(text.c_str()) * 1000 / kProgressScale);
      break;
    case kReportError:
      // The last error wins; a nonzero system error is appended as "(reason N)".
      unpack_error_ = system_error != 0 ? format("%s (reason %d)", text.c_str(), system_error) : text;
      view_.message_box(unpack_error_);
      break;
    default:
      break;
  }
  if (!view_.pump()) closed_ = true;
  return !closed_;
}

void UpgradeFlow::fail(const DownloadStatus& s) {
  // The failure settings are written before any message box is shown.
  failed_ = true;
  write_failure_settings();
  // The tests give state 11 as kNotAvailable and state 3 as kTimedOut; any other state is
  // formatted into text(3), for example as "reason 1404".
  if (s.state == 11) {
    view_.message_box(text(5));
  } else if (s.state == 3) {
    view_.message_box(text(10));
  } else if (s.state == kCannotWrite) {
    // Nothing was touched: name the folder's problem.
    const std::string reason =
        format("cannot write %s (%s)", (folder_ / kArchiveFile).c_str(), std::strerror(s.system_error));
    view_.set_upper(kInstallationFailed);
    view_.set_lower(reason);
    view_.message_box(std::string(kInstallationFailed) + ": " + reason + ".");
  } else {
    view_.message_box(format(text(3), s.state));
  }
  finish();
}

void UpgradeFlow::write_failure_settings() {
  // Both ask flags become "0". fail, refuse, the locked program and a failed start call this,
  // while a failed unpack and a closed window do not.
  platform::write_private_profile_string(u"General", u"upgrade_do_not_ask", u"0", settings_.c_str());
  platform::write_private_profile_string(u"General", u"upgrade_never_ask", u"0", settings_.c_str());
}

}  // namespace upgrade

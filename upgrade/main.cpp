// upgrade: started by the browser with the address of a new version; prepares
// its settings, downloads the archive, waits for the browser to exit, unpacks
// the archive over the installation and starts the browser again.
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "platform/clock.h"
#include "platform/process.h"
#include "platform/profile.h"
#include "platform/text.h"
#include "platform/fonts.h"
#include "platform/http_download.h"
#include "platform/ui.h"
#include "upgrade/download_engine.h"
#include "upgrade/program_view.h"
#include "upgrade/settings_prep.h"
#include "upgrade/strings.h"
#include "upgrade/uninstall.h"
#include "upgrade/upgrade_flow.h"
#include "upgrade/file_replacer.h"
#include "upgrade/upgrade_log.h"
#include "upgrade/window_fonts.h"

namespace upgrade {
namespace {

namespace fs = std::filesystem;

// A signature file is a few lines; anything much larger is not one.
constexpr std::uint64_t kSignatureLimit = 65536;

// Adapts the engine and its two records to the interface the flow polls. It keeps only a reference
// to the engine, so the engine must outlive it; in run the engine is declared first in the same
// scope.
class EngineSource : public DownloadSource {
 public:
  EngineSource(DownloadEngine& engine, std::shared_ptr<DownloadRecord> record,
               std::shared_ptr<DownloadRecord> signature, std::string signature_address)
      : engine_(engine),
        record_(std::move(record)),
        signature_(std::move(signature)),
        signature_address_(std::move(signature_address)) {}
  void watch() override { engine_.watch(); }
  // Read afresh from the archive record on every call, so each poll sees the current state, byte
  // counts and write error.
  DownloadStatus status() const override {
    return {record_->state(), record_->received(), record_->total(), record_->write_error()};
  }
  SignatureFetch signature() const override {
    // No record: the address was refused (too long with the suffix).
    if (!signature_) return {signature_address_, kInvalidAddressState, {}};
    return {signature_address_, signature_->state(), signature_->data()};
  }
  void close() override { engine_.close(); }

 private:
  // Reported in place of a download state when no signature record exists.
  static constexpr int kInvalidAddressState = platform::inet_error::invalid_url;
  DownloadEngine& engine_;
  std::shared_ptr<DownloadRecord> record_;
  std::shared_ptr<DownloadRecord> signature_;
  std::string signature_address_;
};

// Carries out every side effect the flow asks for, all relative to folder_, the folder of the
// running executable.
class RealSystem : public FlowSystem {
 public:
  explicit RealSystem(fs::path folder) : folder_(std::move(folder)) {}
  std::uint64_t now_ms() override { return platform::monotonic_ms(); }
  void sleep_ms(std::uint32_t ms) override { platform::sleep_ms(ms); }
  void log(const std::string& line) override {
    // Each line opens a new UpgradeLog on the log file and its older companion, so no log stays
    // open between calls.
    UpgradeLog(folder_ / kLogFile, folder_ / kOldLogFile).log("%s", line.c_str());
  }
  // A program counts as running while any process runs that executable.
  bool program_running(const fs::path& p) override { return !platform::find_processes_by_executable(p).empty(); }
  bool exists(const fs::path& p) override {
    std::error_code ec;
    return fs::exists(p, ec);
  }
  // Tested by actually opening the file for reading rather than by its permission bits; the file
  // is closed again at once.
  bool readable(const fs::path& p) override {
    std::FILE* f = std::fopen(p.c_str(), "rb");
    if (f) std::fclose(f);
    return f != nullptr;
  }
  // Started detached, with no arguments and the installation folder as working directory. Success
  // means spawn_detached returned a positive process id.
  bool start_program(const fs::path& p) override {
    platform::SpawnOptions options;
    options.working_directory = folder_;
    return platform::spawn_detached(p, {}, options) > 0;
  }
  int unpack_7z(const std::string& archive, const Reporter& report) override { return unpack(archive, report, true); }
  int unpack_zip(const std::string& archive, const Reporter& report) override {
    return unpack(archive, report, false);
  }

 private:
  // Both formats get one context of a fresh log, the flow's reporter and the folder; the
  // unpacker's result goes back to the flow unchanged.
  int unpack(const std::string& archive, const Reporter& report, bool seven_zip) {
    UpgradeLog log(folder_ / kLogFile, folder_ / kOldLogFile);
    UnpackContext context{log, report, folder_};
    return seven_zip ? upgrade::unpack_7z(archive, context) : upgrade::unpack_zip(archive, context);
  }
  fs::path folder_;
};

// Only sets the flag; both views' loops poll it and stop.
void on_signal(int) { g_end_requested = true; }

// An unset or empty variable gives fallback. Otherwise strtoul parses leading digits, so "250"
// gives 250 and "abc" gives 0.
std::uint32_t env_ms(const char* name, std::uint32_t fallback) {
  const char* v = std::getenv(name);
  return v && *v ? static_cast<std::uint32_t>(std::strtoul(v, nullptr, 10)) : fallback;
}

int run(int argc, char** argv) {
  std::signal(SIGTERM, on_signal);
  std::signal(SIGINT, on_signal);
  std::signal(SIGHUP, on_signal);
  // The user's locale for everything the program formats; the window layer leaves it alone.
  std::setlocale(LC_ALL, "");
  const bool display = platform::ui_open();
  platform::set_message_box_auto_answer_ms(static_cast<int>(env_ms("UPGRADE_AUTO_ANSWER_MS", 0)));

  const fs::path folder = platform::current_executable().parent_path();
  std::error_code ec;
  // The comma expression changes into the folder first and then tests its error, so an empty
  // folder or a failed directory change both stop with text(6).
  if (folder.empty() || (fs::current_path(folder, ec), ec)) {
    show_message(display, text(6));
    return 1;
  }

  // An unpack that was killed part-way is finished or undone before anything else.
  if (const auto r = FileReplacer::recover(folder); r != FileReplacer::Recovery::none) {
    // Logged only when recovery found an interrupted unpack and acted on it.
    UpgradeLog(folder / kLogFile, folder / kOldLogFile)
        .log("%s\n", r == FileReplacer::Recovery::finished ? "Interrupted installation finished."
                                                            : "Interrupted installation undone: the old files are back.");
  }

  // Every argument is followed by one space: arguments "a" and "b" give "a b ", from which the
  // download address is taken later.
  std::string command_line;
  bool uninstall_mode = false;
  for (int i = 1; i < argc; ++i) {
    command_line += std::string(argv[i]) + " ";
    // Only a word of its own: an address that happens to contain it must not wipe the folder.
    uninstall_mode = uninstall_mode || std::strcmp(argv[i], "-uninstall") == 0;
  }
  // Uninstalling returns before the settings are prepared or anything is downloaded.
  if (uninstall_mode) {
    if (!uninstall(folder, registry_file())) {
      show_message(display, "Refusing to delete the contents of " + folder.string() + ".");
      return 1;
    }
    return 0;
  }

  // False when tessel.ini is not a regular file, among other failures.
  if (!prepare_settings(folder)) {
    show_message(display, text(6));
    return 1;
  }
  const std::string settings = (folder / kSettingsFile).string();
  // Every setting read here comes from tessel.ini as prepared above, with an empty string when the
  // key is missing.
  auto get = [&](const char* section, const char* key) {
    return platform::get_private_profile_string(std::string_view(section), key, "", settings);
  };

  auto rows = code_page_table();
  // Font lookups only happen with a display; without one each charset gets an empty face.
  settle_faces(
      rows, [&](const std::string& key) { return get("international", key.c_str()); },
      [&](int charset) { return display ? platform::font_for_language(language_for_charset(charset)) : ""; });
  // The first non-empty of LC_ALL, LC_CTYPE and LANG picks the code page; an empty string is used
  // when none is set.
  const char* locale = std::getenv("LC_ALL");
  if (!locale || !*locale) locale = std::getenv("LC_CTYPE");
  if (!locale || !*locale) locale = std::getenv("LANG");
  const auto& row = row_for(rows, ansi_code_page_for_locale(locale ? locale : ""));
  const auto fonts = window_fonts(row.face, platform::ui_screen_dpi());

  DownloadOptions options;
  options.proxy_auth = get("connection", "proxy_auth");
  options.proxy_address = get("proxy", "address");
  // Port 8080 when the proxy section has no port.
  options.proxy_port = platform::get_private_profile_int("proxy", "port", 8080, settings.c_str());
  if (const char* ca = std::getenv("CURL_CA_BUNDLE")) options.ca_file = ca;
  // One value serves as both watchdog and receive timeout: 30000 ms unless UPGRADE_TIMEOUT_MS is
  // set.
  options.watchdog_ms = options.receive_timeout_ms = env_ms("UPGRADE_TIMEOUT_MS", 30000);
  DownloadEngine engine;
  engine.open(options);

  // Null when the window could not be created; the program then ends with 1 and no message.
  auto view = make_program_view(display, fonts[2].face, fonts[2].pixel_height);
  if (!view) return 1;

  const auto address = download_address(command_line);
  if (!address) {
    view->message_box(text(4));
    return 1;
  }
  auto record = engine.create(*address, 0, folder / kArchiveFile);
  // The engine gives no record for an address it refuses.
  if (!record) {
    view->message_box(kInvalidAddress);
    return 1;
  }
  // With a key configured the signature is fetched beside the archive, by the second worker.
  const std::string public_key = get("Upgrade", "PublicKey");
  const std::string signature_address = *address + kSignatureSuffix;
  // Without a public key no signature record is made and the source gets a null pointer.
  auto signature = public_key.empty() ? nullptr : engine.create(signature_address, kSignatureLimit);
  // Only an explicit 1 is copied; the default -1 means a missing key never matches.
  if (platform::get_private_profile_int("General", "upgrade_never_ask", -1, settings.c_str()) == 1) {
    platform::write_private_profile_string("General", "upgrade_never_ask_tmp", "1", settings.c_str());
  }

  EngineSource source(engine, record, signature, signature_address);
  RealSystem system(folder);
  UpgradeFlow flow(folder, *view, source, system, public_key);
  view->show();
  // The flow advances one tick per loop pass; returning false ends run.
  view->run([&] {
    flow.tick();
    return !flow.finished();
  });
  engine.close();
  // The exit code is 1 only when the flow failed, whether it finished or the loop ended early.
  return flow.failed() ? 1 : 0;
}

}  // namespace
}  // namespace upgrade

int main(int argc, char** argv) { return upgrade::run(argc, argv); }

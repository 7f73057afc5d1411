// The service process the browser starts: loads libvidara.so from beside
// this program, gets the interface record and runs the service. The library
// reads the four arguments from this process's own command line.
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "media_interface.h"
#include "platform/module.h"

#if defined(__SANITIZE_ADDRESS__)
// Fontconfig, used by the library's text, loses a few bytes while it parses
// its configuration; the leak checker must not fail the service for them.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
#endif

int main() {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  const std::string library = (self.parent_path() / "libvidara.so").string();
  // Never unmapped: the library's threads and state live until the process ends.
  platform::Module module;
  if (!module.open(library, {.keep_mapped = true})) {
    std::fprintf(stderr, "vidara-host: %s\n", module.error().c_str());
    return 1;
  }
  vidara::GetMediaInterfaceFunction getInterface = nullptr;
  module.bind_to(getInterface, "getMediaInterface");
  vidara::MediaInterface media{};
  media.size = sizeof media;
  const int got = getInterface ? getInterface(0, vidara::kInterfaceVersion, &media) : -1;
  if (got != 0 || !media.run) {
    std::fprintf(stderr, "vidara-host: no media interface (%d)\n", got);
    return 2;
  }
  // run returns only when the service could not start; the exit code carries
  // its negative result in one byte (-6 exits with 250).
  const int result = media.run();
  std::fprintf(stderr, "vidara-host: the service did not start (%d)\n", result);
  return result & 0xFF;
}

// The library's export: fills the interface record; its run function starts
// the service from the process's command line and ends the process when the
// service ends.
#include "media_interface.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/process.h"
#include "service.h"

namespace vidara {
namespace {

std::int32_t getVersion() { return kInterfaceVersion; }

std::int32_t run() {
  static std::atomic<bool> argumentsRead{false};
  if (argumentsRead.exchange(true)) return -100;
  auto arguments = platform::own_arguments_utf16();
  if (!arguments) return -99;
  if (arguments->size() < 4) return -97;

  auto service = std::make_unique<MediaService>();
  const int started = service->start(*arguments);
  if (started != 0) return started;
  const bool clean = service->serve();
  std::fflush(nullptr);
  if (!clean) std::_Exit(0);  // a playback thread still runs: no static destructors under its feet
  service.reset();
  std::exit(0);
}

}  // namespace
}  // namespace vidara

extern "C" int getMediaInterface(std::uintptr_t, std::int32_t hostVersion, vidara::MediaInterface* record) {
  if (!record || record->size != sizeof(vidara::MediaInterface)) return -1;
  std::memset(record, 0, sizeof(vidara::MediaInterface));
  if (hostVersion > vidara::kInterfaceVersion) return -2;
  record->size = sizeof(vidara::MediaInterface);
  record->getVersion = vidara::getVersion;
  record->run = vidara::run;
  return 0;
}

// The library's one export and the record it fills: how the service host
// reaches the media service.
#pragma once

#include <cstdint>

namespace vidara {

inline constexpr std::int32_t kInterfaceVersion = 1431;

struct MediaInterface {
  std::uint32_t size;  // sizeof(MediaInterface) on entry; set again on success
  std::int32_t (*getVersion)();
  std::int32_t (*run)();  // returns only when the service could not start
};

using GetMediaInterfaceFunction = int (*)(std::uintptr_t reserved, std::int32_t hostVersion, MediaInterface* record);

}  // namespace vidara

extern "C" __attribute__((visibility("default"))) int getMediaInterface(std::uintptr_t reserved,
                                                                         std::int32_t hostVersion,
                                                                         vidara::MediaInterface* record);

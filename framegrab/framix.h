// The exports of libFramix.so, as the browser calls them.
#pragma once

#include <cstdint>

#define FRAMIX_EXPORT extern "C" __attribute__((visibility("default")))

// FramixConfigDialog's argument for a modal dialog without a parent.
constexpr std::uintptr_t kFramixModalDialog = 0xD0110DA1u;

FRAMIX_EXPORT double FramixGetVersion();
// parent: an SDL_Window* of the host, or kFramixModalDialog.
FRAMIX_EXPORT std::int32_t FramixConfigDialog(void* parent);
FRAMIX_EXPORT std::int32_t FramixIsDialogOpen(std::int32_t flash);
FRAMIX_EXPORT std::int32_t FramixDialogClose();
FRAMIX_EXPORT std::int32_t FramixStart();
FRAMIX_EXPORT std::int32_t FramixStop();
FRAMIX_EXPORT std::int32_t FramixImage(const void* pixels, std::uint32_t width, std::uint32_t height,
                                       std::uint32_t bits_per_pixel, std::uint32_t flags);
FRAMIX_EXPORT std::uint32_t FramixGetWidth();
FRAMIX_EXPORT std::uint32_t FramixGetHeight();
FRAMIX_EXPORT std::uint32_t FramixGetDepth();
FRAMIX_EXPORT std::uint32_t FramixGetFrameTimeMS();

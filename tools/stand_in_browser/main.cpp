// stand-in-browser: plays the browser's part against a real vidara-host.
// Makes the control block and one player block, starts the service, opens a
// location (a file or a stream), waits for a result, prints what the block
// reports and can save the picture as a PNG, at the end or a given time after
// the open; then ends the service and prints its exit code.
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>

#include "platform/text.h"
#include "stand_in_browser.h"

namespace {

// Printed for an unknown option or an option missing its value; the caller then exits with 2.
void usage() {
  std::fprintf(stderr,
               "usage: stand-in-browser [--host PATH] [--url TEXT] [--caption TEXT] [--size N] [--max N]\n"
               "         [--snap] [--square] [--swap] [--overlay] [--status-only] [--info] [--hold]\n"
               "         [--text-colour 0xBBGGRR] [--back-colour 0xBBGGRR] [--cache-age N] [--wait MS] [--png FILE]\n"
               "         [--png-after MS] [--repeat N] [--volume HUNDREDTHS_DB] [--pan HUNDREDTHS_DB]\n");
}

}  // namespace

int main(int argc, char** argv) {
  // cacheAge stays as text because it is passed on as it is, in the form "--cacheMaxAge=" plus the
  // value.
  std::string host = VIDARA_HOST, png, url = "no-such-media.mp4", caption = "Stand-in browser", cacheAge = "3600";
  stand_in::PlayerOptions o;
  o.overlay = false;
  o.textColour = 0x00FFFFFF;
  o.backColour = 0x00603010;
  unsigned waitMs = 5000;
  long pngAfterMs = -1;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Returns the next argument and moves i past it. An option at the very end that needs a value
    // exits with 2 from inside the loop.
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) {
        usage();
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--host") host = value();
    else if (a == "--url") url = value();
    else if (a == "--caption") caption = value();
    else if (a == "--size") o.size = std::atoi(value());
    else if (a == "--max") o.maxDimension = std::atoi(value());
    else if (a == "--snap") o.snap = true;
    else if (a == "--square") o.square = true;
    else if (a == "--swap") o.swapRedBlue = true;
    else if (a == "--overlay") o.overlay = true;
    else if (a == "--status-only") o.options |= vidara::OPT_STATUS_ONLY;
    else if (a == "--info") o.info = 1;
    else if (a == "--hold") o.hold = true;
    else if (a == "--text-colour") o.textColour = static_cast<std::uint32_t>(std::strtoul(value(), nullptr, 0));
    else if (a == "--back-colour") o.backColour = static_cast<std::uint32_t>(std::strtoul(value(), nullptr, 0));
    else if (a == "--cache-age") cacheAge = value();
    else if (a == "--wait") waitMs = static_cast<unsigned>(std::atoi(value()));
    else if (a == "--png") png = value();
    else if (a == "--png-after") pngAfterMs = std::atol(value());
    else if (a == "--repeat") o.repeatCount = std::atoi(value());
    else if (a == "--volume") o.volume = std::atoi(value());
    else if (a == "--pan") o.pan = std::atoi(value());
    else {
      usage();
      return 2;
    }
  }
  o.url = platform::utf8_to_utf16(url);
  o.caption = platform::utf8_to_utf16(caption);

  stand_in::StandInBrowser browser;
  if (!browser.ok()) {
    std::fprintf(stderr, "stand-in-browser: cannot create %s\n", browser.controlName().c_str());
    return 1;
  }
  stand_in::Player* player = browser.addPlayer("1", o);
  if (!player) {
    std::fprintf(stderr, "stand-in-browser: cannot create the player block\n");
    return 1;
  }
  if (!browser.startService(host, "--cacheMaxAge=" + cacheAge)) {
    std::fprintf(stderr, "stand-in-browser: cannot start %s\n", host.c_str());
    return 1;
  }
  std::printf("service %s started for %s\n", host.c_str(), browser.controlName().c_str());
  // Writing the player's name at index 0 of the control block is done only once the service is
  // running, and before CMD_OPEN is sent.
  browser.list(0, player->name());
  player->send(vidara::CMD_OPEN);
  std::printf("CMD_OPEN %s\n", url.c_str());

  // Counts as finished once the player reports any nonzero status or the service process has
  // ended. wait(0) only checks and does not block.
  auto finished = [&] { return player->status() != 0 || browser.service().wait(0).has_value(); };
  int rc = 0;
  auto save = [&] {
    if (png.empty()) return;
    if (player->savePng(png)) {
      std::printf("saved %s (%dx%d, frameStamp %u)\n", png.c_str(), player->width(), player->height(),
                  player->frameStamp());
    } else {
      std::fprintf(stderr, "stand-in-browser: no picture to save\n");
      rc = 1;
    }
  };
  const auto opened = std::chrono::steady_clock::now();
  // Saves at the smaller of --png-after and --wait, or sooner if finished becomes true. Clearing
  // png afterwards makes the save at the end do nothing.
  if (pngAfterMs >= 0) {
    stand_in::waitUntil(finished, static_cast<std::uint32_t>(std::min<long>(pngAfterMs, waitMs)));
    save();
    png.clear();
  }
  const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - opened);
  // The whole wait is still counted from the open. With --wait 5000 and an early stop at 1200 ms,
  // about 3800 ms remain. If the wait is already used up, waitUntil checks the condition once and
  // returns.
  stand_in::waitUntil(finished, waitMs > spent.count() ? static_cast<std::uint32_t>(waitMs - spent.count()) : 0);
  std::printf("status 0x%08X, frameStamp %u, picture %dx%d\n", player->status(), player->frameStamp(),
              player->width(), player->height());
  save();
  // If the service does not end within 10 s, rc becomes 1 even when the picture was saved.
  auto exitCode = browser.stopService(10000);
  if (exitCode) {
    std::printf("service exit code %d\n", *exitCode);
  } else {
    std::printf("service did not end\n");
    rc = 1;
  }
  return rc;
}

// A small stand-in for the browser's frame-grabber use: loads libFramix.so by
// path, writes the outputs given on the command line as the whole of the
// "Framix.ini" beside it (none given: the file is left as the dialog left it),
// starts a recording and hands it an animated picture once per frame time.
//
//   framix-host LIBRARY [--save FILE] [--server PORT] [--shm ID] [--push HOST:PORT --login NAME --password TEXT]
//               [--title TEXT] [--copyright TEXT] [--genre TEXT] [--description TEXT] [--logo TEXT]
//               [--quality 0-5] [--resolution 0-10] [--no-audio] [--seconds N] [--dialog]

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/module.h"
#include "platform/profile.h"

namespace {

struct Api {
  std::int32_t (*start)();
  std::int32_t (*stop)();
  std::int32_t (*image)(const void*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t);
  std::uint32_t (*width)();
  std::uint32_t (*height)();
  std::uint32_t (*depth)();
  std::uint32_t (*frame_ms)();
  std::int32_t (*dialog)(void*);
};

int usage() {
  std::fprintf(stderr,
               "usage: framix-host LIBRARY [--save FILE] [--server PORT] [--shm ID]\n"
               "                   [--push HOST:PORT --login NAME --password TEXT]\n"
               "                   [--title TEXT] [--copyright TEXT] [--genre TEXT] [--description TEXT] [--logo TEXT]\n"
               "                   [--quality 0-5] [--resolution 0-10] [--no-audio] [--seconds N] [--dialog]\n"
               "Settings given replace the whole settings file; without any it is left as it is.\n");
  return 2;
}

// An animated test picture: a colour sweep with a box going round.
void draw(std::vector<std::uint8_t>& px, unsigned w, unsigned h, unsigned bpp, int frame) {
  const double t = frame * 0.05;
  const unsigned bx = static_cast<unsigned>((std::sin(t) * 0.4 + 0.5) * (w - w / 8));
  const unsigned by = static_cast<unsigned>((std::cos(t) * 0.4 + 0.5) * (h - h / 8));
  for (unsigned y = 0; y < h; ++y) {
    for (unsigned x = 0; x < w; ++x) {
      std::uint8_t* p = &px[(std::size_t{y} * w + x) * bpp];
      const bool box = x >= bx && x < bx + w / 8 && y >= by && y < by + h / 8;
      p[0] = box ? 255 : static_cast<std::uint8_t>(x * 255 / w);
      p[1] = box ? 255 : static_cast<std::uint8_t>(y * 255 / h);
      p[2] = box ? 255 : static_cast<std::uint8_t>((frame * 4) & 0xFF);
      if (bpp == 4) p[3] = 255;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string library = std::filesystem::absolute(argv[1]).string();
  const std::string ini = (std::filesystem::path(library).parent_path() / "Framix.ini").string();
  double seconds = 10;
  bool dialog = false;
  struct Setting {
    const char* section;
    const char* key;
    std::string value;
  };
  std::vector<Setting> settings;
  auto set = [&](const char* section, const char* key, const std::string& value) {
    settings.push_back({section, key, value});
  };
  // Options that take one text and set one key.
  struct TextOption {
    const char* option;
    const char* section;
    const char* key;
  };
  static const TextOption kTexts[] = {
      {"--quality", "Codec", "Quality"},          {"--resolution", "Codec", "Resolution"},
      {"--title", "ContentInfo", "Title"},        {"--copyright", "ContentInfo", "Copyright"},
      {"--genre", "ContentInfo", "Genre"},        {"--description", "ContentInfo", "Description"},
      {"--logo", "ContentInfo", "LogoText"},      {"--login", "Push", "LoginName"},
      {"--password", "Push", "LoginPassword"},
  };
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    const bool has_value = i + 1 < argc;
    const auto text = std::find_if(std::begin(kTexts), std::end(kTexts), [&](const TextOption& t) { return a == t.option; });
    if (text != std::end(kTexts) && has_value) {
      set(text->section, text->key, argv[++i]);
    } else if (a == "--save" && has_value) {
      set("Save", "Enable", "1");
      set("Save", "File", std::filesystem::absolute(argv[++i]).string());
    } else if (a == "--server" && has_value) {
      set("Server", "Enable", "1");
      set("Server", "Port", argv[++i]);
    } else if (a == "--shm" && has_value) {
      set("SharedMem", "Enable", "1");
      set("SharedMem", "ID", argv[++i]);
    } else if (a == "--push" && has_value) {
      const std::string target = argv[++i];
      const auto colon = target.rfind(':');
      if (colon == std::string::npos) return usage();
      set("Push", "Enable", "1");
      set("Push", "Host", target.substr(0, colon));
      set("Push", "Port", target.substr(colon + 1));
    } else if (a == "--no-audio") {
      set("Audio", "NoAudio", "1");
    } else if (a == "--seconds" && has_value) {
      seconds = std::atof(argv[++i]);
    } else if (a == "--dialog") {
      dialog = true;
    } else {
      return usage();
    }
  }
  if (!settings.empty()) {
    // Exactly what was asked: nothing of an earlier run stays on. The library
    // turns the clear password into its credential when it reads the file.
    std::error_code ec;
    std::filesystem::remove(ini, ec);
    for (const auto& [section, key, value] : settings) {
      if (!platform::write_private_profile_string(section, key, value.c_str(), ini.c_str())) {
        std::fprintf(stderr, "framix-host: cannot write %s\n", ini.c_str());
        return 1;
      }
    }
  }

  // Never unmapped: the add-on's threads live until the process ends.
  platform::Module module;
  if (!module.open(library, {.keep_mapped = true})) {
    std::fprintf(stderr, "framix-host: %s\n", module.error().c_str());
    return 1;
  }
  Api api{};
  auto bind = [&](auto& fn, const char* name) { return module.bind_to(fn, name); };
  if (!bind(api.start, "FramixStart") || !bind(api.stop, "FramixStop") || !bind(api.image, "FramixImage") ||
      !bind(api.width, "FramixGetWidth") || !bind(api.height, "FramixGetHeight") ||
      !bind(api.depth, "FramixGetDepth") || !bind(api.frame_ms, "FramixGetFrameTimeMS") ||
      !bind(api.dialog, "FramixConfigDialog")) {
    std::fprintf(stderr, "framix-host: %s lacks the Framix exports\n", library.c_str());
    return 1;
  }
  if (dialog) std::printf("dialog: %d\n", api.dialog(reinterpret_cast<void*>(std::uintptr_t{0xD0110DA1})));

  const std::int32_t rc = api.start();
  if (rc != 0) {
    std::fprintf(stderr, "framix-host: FramixStart returned %d\n", rc);
    return 1;
  }
  const unsigned w = api.width(), h = api.height(), bits = api.depth(), ms = api.frame_ms();
  std::printf("recording %ux%u, %u bits, a frame every %u ms, for %.1f s\n", w, h, bits, ms, seconds);
  std::vector<std::uint8_t> px(std::size_t{w} * h * bits / 8);
  const auto start = std::chrono::steady_clock::now();
  const auto end = start + std::chrono::milliseconds(static_cast<long>(seconds * 1000));
  int frame = 0, accepted = 0;
  for (auto next = start; next < end; next += std::chrono::milliseconds(ms), ++frame) {
    draw(px, w, h, bits / 8, frame);
    accepted += api.image(px.data(), w, h, bits, 0) == 0;
    std::this_thread::sleep_until(next + std::chrono::milliseconds(ms));
  }
  api.stop();
  std::printf("%d frames handed in, %d accepted\n", frame, accepted);
  return 0;
}

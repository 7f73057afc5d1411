// Running the independent picture tools and reading back what they decoded.
#include "imaging/bmp_png_tools.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "imaging/image.h"
#include "platform/process.h"
#include "testing/scripted_device.h"

namespace rwtest {

// mkdtemp replaces the trailing XXXXXX in place and creates the folder; path_ is set only on
// success, so after a failed call it stays empty and the destructor removes nothing.
PictureFolder::PictureFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "rwpictures.XXXXXX").string();
  if (::mkdtemp(pattern.data())) path_ = pattern;
}

PictureFolder::~PictureFolder() {
  std::error_code ignored;
  if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

// Reads every byte as stored; a missing or unreadable file gives an empty vector, because the
// failed stream yields no characters.
std::vector<std::uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The temporary stream is flushed and closed at the end of this statement, so the file is complete
// when the function returns.
void write_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

std::string run_shell(const std::string& command) {
  // Each call gets its own folder for the log, removed on return; stdout and stderr share one file
  // so a failure report shows both.
  PictureFolder logs;
  platform::SpawnOptions options;
  options.stdout_file = logs / "out";
  options.stderr_file = logs / "out";
  int error = 0;
  // sh -c runs the string as one command line, so quoting paths is left to callers, as
  // pillow_decode and gm_decode do with single quotes.
  const int pid = platform::spawn_detached("/bin/sh", {"-c", command}, options, &error);
  if (pid < 0) return "cannot start /bin/sh: " + std::string(std::strerror(error));
  const auto code = platform::wait_for_exit(pid, 120000);
  if (code == 0) return {};
  // Reached on a nonzero code, or when wait_for_exit gives no code within its limit, which the
  // message reports as still running.
  const std::vector<std::uint8_t> log = read_file(logs / "out");
  return command + "\nexit " + (code ? std::to_string(*code) : std::string("none (still running)")) + ": " +
         std::string(log.begin(), log.end());
}

std::string pillow(const std::string& arguments) {
  return std::string("/usr/bin/python3 ") + RW_PICTURE_TOOL + " " + arguments;
}

std::string pillow_decode(const std::string& file, Rgba* out) {
  const std::string raw = file + ".pillow.raw";
  // The script writes a header line of width, height and Pillow's mode, then the decoded bytes;
  // everything after the first newline is kept as pixels.
  if (std::string failed = run_shell(pillow("decode '" + file + "' '" + raw + "'")); !failed.empty()) return failed;
  const std::vector<std::uint8_t> bytes = read_file(raw);
  const auto newline = std::find(bytes.begin(), bytes.end(), '\n');
  std::istringstream head(std::string(bytes.begin(), newline));
  head >> out->width >> out->height >> out->mode;
  // A file with no newline, including one never written that reads as empty, counts as having no
  // header.
  if (newline == bytes.end()) return "no header from Pillow";
  out->bytes.assign(newline + 1, bytes.end());
  return {};
}

std::string gm_decode(const std::string& file, int width, int height, Rgba* out) {
  const std::string raw = file + ".gm.raw";
  // gm writes bare RGBA bytes at 8 bits a channel with no header, so width and height are taken
  // from the caller as given.
  if (std::string failed = run_shell("gm convert '" + file + "' -depth 8 'rgba:" + raw + "'"); !failed.empty()) {
    return failed;
  }
  out->width = width;
  out->height = height;
  out->mode.clear();
  out->bytes = read_file(raw);
  return {};
}

namespace {
// Largest single block requested since the last reset; the wrappers below only ever raise it.
std::size_t g_largest = 0;
void note(std::size_t size) { g_largest = std::max(g_largest, size); }
void* allocate(std::size_t size) {
  note(size);
  return std::malloc(size);
}
void* reallocate(void* p, std::size_t size) {
  note(size);
  return std::realloc(p, size);
}
void* allocate_zeroed(std::size_t count, std::size_t size) {
  // calloc's request is recorded as the whole block, count times size.
  note(count * size);
  return std::calloc(count, size);
}
const RwMemoryFunctions kCounting = {allocate, std::free, reallocate, allocate_zeroed};
}  // namespace

void PictureEngine::SetUp() {
  script_reset(rwtest_script());
  // Installing the counting functions at init means every engine allocation from here on is noted.
  ASSERT_EQ(rw_engine_init(&kCounting, nullptr, 1), 1);
  static int window = 0;
  ASSERT_EQ(rw_engine_open(&window), 1);
  ASSERT_EQ(rw_engine_start(0, nullptr), 1);
  // Errors and the largest block left by start-up are cleared, so a test's checks see only its own
  // work.
  rw::error_take();
  g_largest = 0;
}

void PictureEngine::TearDown() {
  rw_term();
  rw::error_take();
}

std::size_t PictureEngine::largest_allocation() { return g_largest; }
void PictureEngine::forget_allocations() { g_largest = 0; }

::testing::AssertionResult same_pixels(const Rgba& want, const RwImage* got, const int bits[3]) {
  if (want.width != got->width || want.height != got->height) {
    return ::testing::AssertionFailure() << "size " << got->width << "x" << got->height << ", wanted " << want.width
                                         << "x" << want.height;
  }
  const std::vector<std::uint8_t> have = image_rgba(got);
  if (want.bytes.size() != have.size()) {
    return ::testing::AssertionFailure() << "the other tool gave " << want.bytes.size() << " bytes";
  }
  for (std::size_t i = 0; i < have.size(); ++i) {
    const int c = static_cast<int>(i % 4);
    // For a 5-bit channel the shift is 3: 248 and 255 both give 31 and agree, while 240 gives 30
    // and differs; alpha always compares all 8 bits.
    const int shift = c == 3 ? 0 : 8 - bits[c];
    if ((have[i] >> shift) != (want.bytes[i] >> shift)) {
      const std::size_t p = i / 4;
      return ::testing::AssertionFailure()
             << "pixel (" << p % static_cast<std::size_t>(got->width) << ", " << p / static_cast<std::size_t>(got->width)
             << ") channel " << c << ": " << int{have[i]} << ", the other tool " << int{want.bytes[i]};
    }
  }
  return ::testing::AssertionSuccess();
}

std::vector<std::uint8_t> image_rgba(const RwImage* image) {
  std::vector<std::uint8_t> out;
  out.reserve(static_cast<std::size_t>(image->width) * static_cast<std::size_t>(image->height) * 4);
  for (int y = 0; y < image->height; ++y) {
    const std::uint8_t* row = image->pixels + static_cast<std::ptrdiff_t>(y) * image->stride;
    for (int x = 0; x < image->width; ++x) {
      // Depth 32 holds R, G, B, A per pixel; any other depth is read as one palette index per byte
      // into 4-byte entries.
      const std::uint8_t* p = image->depth == 32 ? row + 4 * x : image->palette + 4 * row[x];
      out.insert(out.end(), p, p + 4);
    }
  }
  return out;
}

}  // namespace rwtest

// Reading a 2048 x 2048 RGBA PNG and a 2048 x 2048 24-bit BMP into an Image,
// against the same files decoded by a minimal program over libpng and by
// stb_image, in the same run. Report each engine figure as a ratio to its peer.
#include <benchmark/benchmark.h>
#include <png.h>
#include <stb_image.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/rw.h"
#include "imaging/bmp.h"
#include "imaging/image.h"
#include "imaging/png.h"

namespace {

// Both pictures are square with this side, so each holds 2048 x 2048 = 4,194,304 pixels.
constexpr int kSize = 2048;

// The engine, started once, with both files written into a temporary folder.
struct Files {
  std::filesystem::path dir;
  std::string png, bmp;

  // Built once by files() on first use, before any benchmark's timing loop, so engine start-up and
  // writing both files count in no measured iteration.
  Files() {
    rw_engine_init(nullptr, nullptr, 1);
    rw_engine_open(nullptr);
    rw_engine_start(0, nullptr);
    // mkdtemp replaces the trailing XXXXXX in place, which is why a mutable string's data() is
    // passed; when it returns null, dir is the system temporary folder itself.
    std::string pattern = (std::filesystem::temp_directory_path() / "rwbench.XXXXXX").string();
    dir = ::mkdtemp(pattern.data()) ? std::filesystem::path(pattern) : std::filesystem::temp_directory_path();
    png = (dir / "picture.png").string();
    bmp = (dir / "picture.bmp").string();

    // A photograph-like mix of gradients and texture, so that filters and deflate both work.
    rw::Image* image = rw::image_create(kSize, kSize, 32);
    rw::image_allocate_pixels(image);
    // A fixed seed and a linear congruential step give the same picture on every run.
    std::uint32_t noise = 12345;
    for (int y = 0; y < kSize; ++y) {
      std::uint8_t* row = image->pixels + static_cast<std::ptrdiff_t>(y) * image->stride;
      for (int x = 0; x < kSize; ++x) {
        noise = noise * 1664525u + 1013904223u;
        // The top three bits give n in 0..7, a small per-pixel jitter on every channel; alpha
        // therefore ranges over 248..255.
        const int n = static_cast<int>(noise >> 29);
        row[4 * x] = static_cast<std::uint8_t>(x / 8 + n);
        row[4 * x + 1] = static_cast<std::uint8_t>(y / 8 + n);
        // Channels wrap on the cast to a byte: x = 300, y = 5 gives x ^ y = 297, stored as 41
        // before n is added.
        row[4 * x + 2] = static_cast<std::uint8_t>((x ^ y) + n);
        row[4 * x + 3] = static_cast<std::uint8_t>(255 - n);
      }
    }
    rw::png_write(image, png.c_str());
    write_bmp(image);
    rw::image_destroy(image);
  }
  ~Files() {
    std::error_code ignored;
    std::filesystem::remove(png, ignored);
    std::filesystem::remove(bmp, ignored);
    std::filesystem::remove(dir, ignored);
    rw_term();
  }

  // Writes a bottom-up 24-bit BMP: the 14-byte file header plus the 40-byte info header; each row
  // is 2048 x 3 = 6,144 bytes, a multiple of four, so rows need no padding.
  void write_bmp(const rw::Image* image) const {
    const std::uint32_t rowBytes = kSize * 3;
    const std::uint32_t dataSize = rowBytes * kSize;
    std::uint8_t header[54] = {'B', 'M'};
    auto put32 = [&](int at, std::uint32_t v) { std::memcpy(header + at, &v, 4); };
    // File size: 54 header bytes plus 6,144 x 2,048 = 12,582,912 pixel bytes.
    put32(2, 54 + dataSize);
    // Offset 10 says where pixels start, right after the header; 14 holds the info header size,
    // then width and height, the positive height meaning rows run bottom to top.
    put32(10, 54);
    put32(14, 40);
    put32(18, kSize);
    put32(22, kSize);
    // One plane, 24 bits per pixel; the compression field stays zero from the initialiser, meaning
    // uncompressed.
    header[26] = 1;
    header[28] = 24;
    put32(34, dataSize);
    std::FILE* f = std::fopen(bmp.c_str(), "wb");
    std::fwrite(header, 1, sizeof header, f);
    std::vector<std::uint8_t> row(rowBytes);
    for (int y = kSize - 1; y >= 0; --y) {
      const std::uint8_t* in = image->pixels + static_cast<std::ptrdiff_t>(y) * image->stride;
      for (int x = 0; x < kSize; ++x) {
        // BMP stores blue, green, red, so the RGBA bytes are swapped and alpha is dropped.
        row[3 * x] = in[4 * x + 2];
        row[3 * x + 1] = in[4 * x + 1];
        row[3 * x + 2] = in[4 * x];
      }
      std::fwrite(row.data(), 1, row.size(), f);
    }
    std::fclose(f);
  }
};

// Constructed on the first call and destroyed at program exit, after every benchmark, which is
// where the engine is terminated.
Files& files() {
  static Files f;
  return f;
}

void pixels_processed(benchmark::State& state) {
  // One iteration reads one whole picture, so items per second reads as pixels per second.
  state.SetItemsProcessed(state.iterations() * kSize * kSize);
}

void BM_PngEngine(benchmark::State& state) {
  const std::string& path = files().png;
  for (auto _ : state) {
    rw::Image* image = rw::png_read(path.c_str());
    if (!image) state.SkipWithError("engine read failed");
    benchmark::DoNotOptimize(image);
    rw::image_destroy(image);
  }
  pixels_processed(state);
}
BENCHMARK(BM_PngEngine)->Unit(benchmark::kMillisecond);

// What a program using libpng directly does: read everything into one RGBA block.
void BM_PngLibpng(benchmark::State& state) {
  const std::string& path = files().png;
  for (auto _ : state) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by longjmp back to this point, where setjmp returns nonzero and the
    // loop stops.
    if (setjmp(png_jmpbuf(png))) {
      state.SkipWithError("libpng read failed");
      break;
    }
    png_init_io(png, f);
    png_read_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    // One contiguous block at four bytes per pixel; no transforms are requested, so the rows
    // receive the file's own RGBA layout.
    auto* block = static_cast<png_bytep>(std::malloc(std::size_t{width} * height * 4));
    std::vector<png_bytep> rows(height);
    // Row y starts y x width x 4 bytes in, e.g. row 1 at byte 8,192.
    for (png_uint_32 y = 0; y < height; ++y) rows[y] = block + std::size_t{y} * width * 4;
    png_read_image(png, rows.data());
    // With no end info, trailing chunks are read past without being kept.
    png_read_end(png, nullptr);
    benchmark::DoNotOptimize(block);
    std::free(block);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
  }
  pixels_processed(state);
}
BENCHMARK(BM_PngLibpng)->Unit(benchmark::kMillisecond);

void BM_BmpEngine(benchmark::State& state) {
  const std::string& path = files().bmp;
  for (auto _ : state) {
    rw::Image* image = rw::bmp_read(path.c_str());
    if (!image) state.SkipWithError("engine read failed");
    benchmark::DoNotOptimize(image);
    rw::image_destroy(image);
  }
  pixels_processed(state);
}
BENCHMARK(BM_BmpEngine)->Unit(benchmark::kMillisecond);

// stb_image into RGBA, the form the engine's Image has.
void BM_BmpStb(benchmark::State& state) {
  const std::string& path = files().bmp;
  for (auto _ : state) {
    int w = 0, h = 0, n = 0;
    // Asking for four components makes stb_image expand the 24-bit file to RGBA; n receives the
    // file's own channel count.
    stbi_uc* pixels = stbi_load(path.c_str(), &w, &h, &n, 4);
    if (!pixels) state.SkipWithError("stb_image read failed");
    benchmark::DoNotOptimize(pixels);
    stbi_image_free(pixels);
  }
  pixels_processed(state);
}
BENCHMARK(BM_BmpStb)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

// What one picture costs the media service: a video picture of the output
// size copied straight into the pixel area, a smaller one stretched, and a
// full status screen with its texts.
#include <benchmark/benchmark.h>

#include <vector>

#include "mx_player.h"

namespace {

// Block's memory is a vector of 64-bit words holding playerBlockBytes rounded up to whole words,
// so the PlayerBlock read from its start is 8-byte aligned. The pixel area starts at
// kPixelAreaOffset and gets maxDimension squared times 4 bytes, so 1024 gives 4,194,304 bytes.
struct Block {
  explicit Block(int maxDimension) : memory((vidara::playerBlockBytes(maxDimension, maxDimension) + 7) / 8) {
    settings().maxDimension = maxDimension;
    settings().textColour = 0x00FFFFFF;
    settings().backColour = 0x00603010;
    player.setBlockOptions(false, false, false, maxDimension);
    player.setPixelArea(reinterpret_cast<std::uint8_t*>(memory.data()) + vidara::kPixelAreaOffset,
                        static_cast<std::size_t>(maxDimension) * maxDimension * 4);
    player.setSettings(&settings());
  }
  // The settings are the PlayerBlock's own field at the start of memory, so writes through this
  // reach the player set up in the constructor.
  vidara::PlayerSettings& settings() { return reinterpret_cast<vidara::PlayerBlock*>(memory.data())->settings; }
  std::vector<std::uint64_t> memory;
  vidara::mxPlayer player;
};

void BM_VideoCopiedStraight(benchmark::State& state) {
  // The height keeps 16:9, so 640 gives 360 and 1024 gives 576, and settings().size is set to that
  // same height.
  const int w = static_cast<int>(state.range(0)), h = w * 9 / 16;
  Block block(1024);
  block.settings().size = h;
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(w) * h * 3, 0x40);
  vidara::VideoPicture picture{rgb.data(), w, h, w * 3, 24, false};
  block.player.videoFrames = true;
  for (auto _ : state) block.player.drawPicture(&picture, 3);
  // Bytes count 4 per output pixel, not the 3 per input pixel: 640 by 360 is 921,600 bytes per
  // picture.
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(w) * h * 4);
}
BENCHMARK(BM_VideoCopiedStraight)->Arg(640)->Arg(1024);

void BM_VideoStretched(benchmark::State& state) {
  Block block(1024);
  // A size of 240 is below the picture's 360 rows, so each draw must scale the picture rather than
  // copy it.
  block.settings().size = 240;
  std::vector<std::uint8_t> rgb(640 * 360 * 3, 0x40);
  vidara::VideoPicture picture{rgb.data(), 640, 360, 640 * 3, 24, false};
  block.player.videoFrames = true;
  for (auto _ : state) block.player.drawPicture(&picture, 3);
}
BENCHMARK(BM_VideoStretched);

void BM_StatusScreen(benchmark::State& state) {
  Block block(1024);
  block.settings().size = 360;
  block.settings().overlay = 1;
  const char16_t caption[] = u"Benchmark caption";
  // Copying to std::end of the array includes the terminating zero of the caption.
  std::copy(std::begin(caption), std::end(caption), block.settings().caption);
  for (auto _ : state) block.player.showStatus(7, 0, u"VLC: an internal creation error occurred");
}
BENCHMARK(BM_StatusScreen);

}  // namespace

BENCHMARK_MAIN();

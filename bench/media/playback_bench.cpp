// What a delivered video picture costs on its way from libVLC's unlock
// callback to the player block's pixel area (640x360, RV32 in, 32-bit B, G, R,
// A out), against a plain memcpy of the same bytes. Run by hand.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "mx_player.h"
#include "stream_context.h"

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 360;

struct Delivery {
  Delivery() : memory((vidara::playerBlockBytes(1024, 1024) + 7) / 8), context(player), vlcPlayer(context) {
    settings().maxDimension = 1024;
    settings().size = kHeight;
    player.setBlockOptions(false, false, false, 1024);
    player.setPixelArea(reinterpret_cast<std::uint8_t*>(memory.data()) + vidara::kPixelAreaOffset, 1024 * 1024 * 4);
    player.setSettings(&settings());
    vlcPlayer.video.width = kWidth;
    vlcPlayer.video.height = kHeight;
    vlcPlayer.video.pitch = kWidth * 4;
    vlcPlayer.video.buffer.assign(static_cast<std::size_t>(kWidth) * kHeight * 4, 0x40);
  }
  vidara::PlayerSettings& settings() { return reinterpret_cast<vidara::PlayerBlock*>(memory.data())->settings; }
  std::vector<std::uint64_t> memory;
  vidara::mxPlayer player;
  vidara::StreamContext context;
  vidara::VlcPlayer vlcPlayer;
};

void BM_UnlockToPixelArea(benchmark::State& state) {
  Delivery d;
  void* planes[1] = {d.vlcPlayer.video.buffer.data()};
  for (auto _ : state) vidara::StreamContext::onVideoUnlock(&d.vlcPlayer, planes[0], planes);
  if (d.settings().width != kWidth) state.SkipWithError("the picture was not copied straight");
  state.SetBytesProcessed(state.iterations() * kWidth * kHeight * 4);
}
BENCHMARK(BM_UnlockToPixelArea);

// The same 921,600 bytes the pixel area receives, moved by memcpy.
void BM_MemcpyOfThePixelBytes(benchmark::State& state) {
  std::vector<std::uint8_t> from(static_cast<std::size_t>(kWidth) * kHeight * 4, 0x40), to(from.size());
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), from.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(from.size()));
}
BENCHMARK(BM_MemcpyOfThePixelBytes);

}  // namespace

BENCHMARK_MAIN();

// Test helper run as a process of its own: maps a frame block by its name and
// prints its header fields and a few pixel bytes, as an outside reader would
// see them. Usage: framix_shm_reader NAME OFFSET...
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/shm.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  platform::SharedMemory block;
  if (!block.open(argv[1]) || !block.map()) {
    std::printf("unmapped\n");
    return 1;
  }
  const auto* bytes = static_cast<const std::uint8_t*>(block.data());
  std::printf("size %zu\n", block.size());
  for (int i = 0; i < 7; ++i) {
    std::uint32_t v;
    std::memcpy(&v, bytes + 4 * i, 4);
    std::printf("%u\n", v);
  }
  for (int i = 2; i < argc; ++i) {
    const std::size_t at = std::strtoul(argv[i], nullptr, 10);
    std::printf("%u\n", at < block.size() ? bytes[at] : 256u);
  }
  return 0;
}

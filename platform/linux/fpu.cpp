// x87 control word through fnstcw/fldcw.
#include "platform/fpu.h"

namespace platform {

// Stores the x87 control word to memory with fnstcw; on other architectures there is none to read,
// so 0 is returned.
std::uint16_t fpu_control_word() {
#if defined(__x86_64__) || defined(__i386__)
  std::uint16_t word = 0;
  __asm__ __volatile__("fnstcw %0" : "=m"(word));
  return word;
#else
  return 0;
#endif
}

void fpu_set_control_word(std::uint16_t word) {
#if defined(__x86_64__) || defined(__i386__)
  // Loads the word into the x87 FPU.
  __asm__ __volatile__("fldcw %0" : : "m"(word));
#else
  (void)word;
#endif
}

}  // namespace platform

// What the processor the engine runs on offers beyond the baseline instruction set the
// engine is compiled for. Code that takes a wider path gives the same results as the
// baseline one.
#pragma once

namespace vt::processor {

// 256-bit vectors (AVX2, with the population count): found once.
inline bool has_256_bit_vectors() {
#if defined(__x86_64__) && defined(__GNUC__)
  static const bool found = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
  return found;
#else
  return false;
#endif
}

}  // namespace vt::processor

// On demand, not part of the test suite: compares the exact fixed-point writer with the
// C library's conversion for every float and every field format the programs print.
// Values the writer itself hands to the C library (2^40 and above) are skipped. Prints the
// number of values compared and the mismatches; exits 1 on any mismatch.
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "field_formats.hpp"
#include "textio/format.hpp"

int main() {
  const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  constexpr std::uint64_t kAll = std::uint64_t{1} << 32;
  constexpr std::uint64_t kChunk = std::uint64_t{1} << 20;
  std::atomic<std::uint64_t> next{0};
  std::atomic<std::uint64_t> compared{0};
  std::atomic<std::uint64_t> mismatches{0};
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      std::string fast;
      std::string reference;
      for (;;) {
        const std::uint64_t begin = next.fetch_add(kChunk);
        if (begin >= kAll) return;
        std::uint64_t local = 0;
        for (std::uint64_t b = begin; b < begin + kChunk; ++b) {
          const auto bits = static_cast<std::uint32_t>(b);
          // Exponent field above 127 + 39: at least 2^40, or not finite.
          if (((bits >> 23) & 0xffu) > 127u + 39u) continue;
          const float value = std::bit_cast<float>(bits);
          ++local;
          for (const auto& format : field_formats::kUsed) {
            for (const int width : format.widths) {
              fast.clear();
              reference.clear();
              textio::append_fixed(fast, value, width, format.decimals);
              textio::append_fixed_by_c_library(reference, value, width, format.decimals);
              if (fast != reference && mismatches.fetch_add(1) < 20) {
                std::printf("mismatch: %a F%d.%d \"%s\" instead of \"%s\"\n",
                            static_cast<double>(value), width, format.decimals, fast.c_str(),
                            reference.c_str());
              }
            }
          }
        }
        compared += local;
      }
    });
  }
  for (auto& w : workers) w.join();
  std::printf("%llu floats compared in every used format, %llu mismatches\n",
              static_cast<unsigned long long>(compared.load()),
              static_cast<unsigned long long>(mismatches.load()));
  return mismatches.load() == 0 ? 0 : 1;
}

// Fuzz target: the point-to-point program on any bytes as its deck, run once with each
// model variant. Whatever the deck holds, the program must end (a report per requested
// run, or a diagnostic) without a fault, a leak or a read outside its records.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <initializer_list>

#include "linkpred/linkpred.hpp"

namespace {

// The reports and diagnostics are of no interest here; one sink serves every run.
std::FILE* sink() {
  static std::FILE* const file = std::fopen("/dev/null", "w");
  return file;
}

// The deck as a stream. An empty deck is read from /dev/null: a memory stream cannot
// be empty.
std::FILE* deck_stream(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return std::fopen("/dev/null", "r");
  return fmemopen(const_cast<std::uint8_t*>(data), size, "r");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::FILE* out = sink();
  if (out == nullptr) __builtin_trap();
  for (const auto variant : {vt::Variant::linkpred, vt::Variant::standard}) {
    std::FILE* in = deck_stream(data, size);
    if (in == nullptr) __builtin_trap();
    const int status = linkpred::run_deck(in, out, out, variant, variant == vt::Variant::linkpred);
    std::fclose(in);
    // The program ends normally or with its diagnostic; nothing else.
    if (status != 0 && status != 1) __builtin_trap();
  }
  return 0;
}

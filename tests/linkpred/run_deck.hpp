// The whole point-to-point program on streams of a test's own.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "linkpred/linkpred.hpp"

namespace linkpred_test {

struct Outcome {
  int status;
  std::string out;  // empty when the reports went to a stream of the caller's
  std::string err;
};

// Runs the program on `in`; the reports are kept, or written to `out` when it is given.
inline Outcome run_stream(std::FILE* in, vt::Variant variant, bool closing_line,
                          std::FILE* out = nullptr) {
  char* out_data = nullptr;
  char* err_data = nullptr;
  std::size_t out_size = 0;
  std::size_t err_size = 0;
  std::FILE* kept = out == nullptr ? open_memstream(&out_data, &out_size) : nullptr;
  std::FILE* err = open_memstream(&err_data, &err_size);
  Outcome o;
  o.status = linkpred::run_deck(in, out == nullptr ? kept : out, err, variant, closing_line);
  if (kept != nullptr) std::fclose(kept);
  std::fclose(err);
  if (out_data != nullptr) o.out.assign(out_data, out_size);
  o.err.assign(err_data, err_size);
  std::free(out_data);
  std::free(err_data);
  return o;
}

// Runs the program on a deck held in memory.
inline Outcome run(std::string deck, vt::Variant variant, bool closing_line) {
  std::FILE* in = deck.empty() ? std::tmpfile() : fmemopen(deck.data(), deck.size(), "r");
  Outcome o = run_stream(in, variant, closing_line);
  std::fclose(in);
  return o;
}

// A 20 km path over a hill at 100 MHz between 10 m masts, then a run: one full report.
inline const std::string kHillRun =
    " 715             100        10        10       301                  15     0.005\n"
    " 2                20         1\n"
    "015    152  160  171  190  214  241  268  291  305  298  276  250  231  220  214\n"
    "1 6    209  200  193  188  184  181\n"
    " 8\n";

}  // namespace linkpred_test

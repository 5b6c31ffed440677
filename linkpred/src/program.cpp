#include <string>

#include "linkpred/deck.hpp"
#include "linkpred/linkpred.hpp"
#include "linkpred/report.hpp"

namespace linkpred {

int run_deck(std::FILE* in, std::FILE* out, std::FILE* err, vt::Variant variant,
             bool closing_line) {
  const char* program = variant == vt::Variant::linkpred ? "linkpred" : "linkpred32";
  vt::Model model(variant);
  LinkCase link_case;
  start_case(link_case, model);
  DeckReader reader(in);
  std::string report;
  report.reserve(4096);

  for (;;) {
    if (link_case.report_pending) {
      report.clear();
      run_case(link_case, model, report);
      std::fwrite(report.data(), 1, report.size(), out);
    }
    if (link_case.end_requested) break;
    if (const auto error = reader.read_group(link_case, model)) {
      // The reports written so far are complete; the group in error gets none.
      std::fflush(out);
      std::fprintf(err, "%s\n", describe(*error, program).c_str());
      std::fflush(err);
      return 1;
    }
  }
  if (closing_line) std::fputs("Stop - Program terminated.\n", out);
  // Reports that did not reach their destination (a full disk, a closed pipe) are a
  // failure, not a normal end.
  if (std::fflush(out) != 0 || std::ferror(out)) {
    std::fprintf(err, "%s: the reports could not be written to standard output\n", program);
    std::fflush(err);
    return 1;
  }
  return 0;
}

}  // namespace linkpred

#include <cerrno>
#include <cstring>
#include <string>

#include "linkpred/deck.hpp"
#include "linkpred/linkpred.hpp"
#include "linkpred/report.hpp"

namespace linkpred {

namespace {

// The errno value of a write to `out` that just failed.
int write_error() { return errno != 0 ? errno : EIO; }

int report_failure(std::FILE* err, std::string_view diagnostic) {
  std::fprintf(err, "%.*s\n", static_cast<int>(diagnostic.size()), diagnostic.data());
  std::fflush(err);
  return 1;
}

// Reports that did not reach their destination (a full disk, a closed pipe) are a
// failure, not a normal end.
int write_failed(std::FILE* err, const char* program, int error) {
  std::string text = program;
  text += ": the reports could not be written to standard output: ";
  text += std::strerror(error);
  return report_failure(err, text);
}

}  // namespace

int run_deck(std::FILE* in, std::FILE* out, std::FILE* err, vt::Variant variant,
             bool closing_line) {
  const char* program = variant == vt::Variant::linkpred ? "linkpred" : "linkpred32";
  vt::Model model(variant);
  // Runs on the profile and heights of an earlier run reuse its analysis.
  vtprop::internal::ProfileMemo memo;
  LinkCase link_case;
  start_case(link_case, model);
  DeckReader reader(in);
  std::string report;
  report.reserve(4096);

  for (;;) {
    if (link_case.report_pending) {
      report.clear();
      run_case(link_case, model, report, &memo);
      errno = 0;
      std::fwrite(report.data(), 1, report.size(), out);
      // Once output has failed nothing more can reach it: no more input is read.
      if (std::ferror(out)) return write_failed(err, program, write_error());
    }
    if (link_case.end_requested) break;
    if (const auto error = reader.read_group(link_case, model)) {
      // The reports written so far are complete; the group in error gets none.
      std::fflush(out);
      return report_failure(err, describe(*error, program));
    }
  }
  errno = 0;
  if (closing_line) std::fputs("Stop - Program terminated.\n", out);
  if (std::fflush(out) != 0 || std::ferror(out)) return write_failed(err, program, write_error());
  return 0;
}

}  // namespace linkpred

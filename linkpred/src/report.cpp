/*
 * Runs one case through the model and appends its report to a string. run_case is the entry: with
 * a valid profile it calls compute_case and then append_report, otherwise append_report alone with
 * no results. The order matters because the report takes effective heights, climate, path type and
 * warning level from the model as the run left it, not from CaseResults. ReportWriter collects the
 * text of a record and passes it on when the record ends.
 */
#include "linkpred/report.hpp"

#include <span>
#include <string_view>

#include "vtprop/internal/profile_memo.hpp"
#include "vtprop/internal/run.hpp"
#include "textio/format.hpp"
#include "textio/records.hpp"

namespace linkpred {

namespace {

constexpr std::string_view kBanner =
    "LINK PREDICTIONS FROM THE VOSKAR-TELIN MODEL, VERSION 1.2.2   ";
// The trailing blanks are part of the record; the width matches the 62 to which the heading and
// warning lines are padded.
static_assert(kBanner.size() == 62);

// The two parts are printed as separate records.
struct Warning {
  std::string_view first;
  std::string_view second;
};

// By error_code 1 to 4.
constexpr Warning kWarnings[] = {
    {"**WARNING- SOME PARAMETERS ARE NEARLY OUT OF RANGE.",
     "  RESULTS SHOULD BE USED WITH CAUTION."},
    {"**NOTE- DEFAULT PARAMETERS HAVE BEEN SUBSTITUTED", "  FOR IMPOSSIBLE ONES."},
    {"**WARNING- A COMBINATION OF PARAMETERS IS OUT OF RANGE.",
     "  RESULTS ARE PROBABLY INVALID."},
    {"**WARNING- SOME PARAMETERS ARE OUT OF RANGE.", "  RESULTS ARE PROBABLY INVALID."},
};

// The double horizon leaves the switch and shares the final return, so every path yields a text
// while the switch needs no default label.
std::string_view path_type_text(PathType type) {
  switch (type) {
    case PathType::line_of_sight:
      return "A LINE-OF-SIGHT PATH";
    case PathType::single_horizon:
      return "A SINGLE HORIZON PATH";
    case PathType::double_horizon:
      break;
  }
  return "A DOUBLE-HORIZON PATH";
}

// Builds the visible text of one record at a time and renders it with its control.
class ReportWriter {
 public:
  // Keeps a reference, so the string must outlive the writer.
  explicit ReportWriter(std::string& out) : out_(out) { line_.reserve(96); }

  ReportWriter& text(std::string_view s) {
    line_ += s;
    return *this;
  }
  ReportWriter& padded(std::string_view s, std::size_t width) {
    textio::append_padded(line_, s, width);
    return *this;
  }
  ReportWriter& fixed(float value, int width, int decimals) {
    textio::append_fixed(line_, value, width, decimals);
    return *this;
  }
  ReportWriter& integer(long long value, int width) {
    textio::append_integer(line_, value, width);
    return *this;
  }
  // Nothing reaches the output before this call, and text not followed by end() is lost. Clearing
  // the line lets the next record start empty.
  void end(char control = ' ') {
    textio::append_record(out_, control, line_);
    line_.clear();
  }

 private:
  std::string& out_;
  std::string line_;
};

void append_profile_line(ReportWriter& w, const LinkCase& c) {
  w.text("  PROFILE- NP=").integer(c.last_point_index, 4).text(", XI=");
  w.fixed(c.interval_km, 6, 3).text(" KM").end();
}

}  // namespace

// The two calls take different pointers: the plain function starts at the first elevation, the
// memo at the head of the profile array, where np and the interval stand.
float system_elevation(const LinkCase& c, vtprop::internal::ProfileMemo* memo) {
  if (memo == nullptr) {
    return vtprop::internal::mean_elevation(c.profile.data() + 2, c.last_point_index);
  }
  return memo->mean_elevation(c.profile.data(), c.last_point_index);
}

// Expects a valid profile, which run_case checks. Levels go to the model as standard normal
// deviates; the percentages serve the report alone.
CaseResults compute_case(const LinkCase& c, vt::Model& model,
                         vtprop::internal::ProfileMemo* memo) {
  // A surface refractivity given as such is used as it stands (system elevation 0);
  // otherwise the sea-level value is reduced to the elevation of the central path.
  float elevation = 0.0f;
  float refractivity = c.given_surface_refractivity;
  if (!(c.given_surface_refractivity > 0.0f)) {
    elevation = system_elevation(c, memo);
    refractivity = c.sea_level_refractivity;
  }
  const auto rows = static_cast<std::size_t>(c.reliability.count);
  const auto columns = static_cast<std::size_t>(c.confidence.count);
  // No location variability: its deviate is 0.
  const float location_deviate[1] = {0.0f};
  // Climate 0 keeps the climate of the case; statistics mode 11 is the accidental mode
  // without location variability.
  const vtprop::internal::LinkRun run{
      c.profile.data(),
      c.frequency,
      elevation,
      refractivity,
      c.polarization,
      c.permittivity,
      c.conductivity,
      0,
      11,
      std::span<const float>(c.reliability.deviate.data(), rows),
      location_deviate,
      std::span<const float>(c.confidence.deviate.data(), columns),
  };
  // Sized for the largest lists, but filled without gaps for the lists in use, so the row stride
  // is columns and not kListRoom.
  std::array<float, kListRoom * kListRoom> loss{};

  CaseResults results{};
  // Runs that change only the frequency, the ground or the levels of an earlier run on
  // the profile reuse its analysis.
  results.free_space_loss = vtprop::internal::run_link(model, run, loss, memo);
  // Asked after the run, so that it describes this case and not the one before.
  results.k_factor = vtprop::internal::earth_radius_factor(model);
  for (std::size_t row = 0; row < rows; ++row) {
    for (std::size_t column = 0; column < columns; ++column) {
      // With 3 by 3 levels, row 1 and column 2 come from loss[5]. Cells outside the lists keep the
      // zero set above.
      results.loss[row][column] = loss[row * columns + column];
    }
  }
  return results;
}

// The interval is in metres, as in profile[1], not the kilometres of interval_km. The answer
// concerns the path of the model's latest run.
PathType path_type(const vt::Model& model, float interval_m) {
  switch (vtprop::internal::path_geometry(model, interval_m)) {
    case vtprop::internal::Geometry::line_of_sight:
      return PathType::line_of_sight;
    case vtprop::internal::Geometry::single_horizon:
      return PathType::single_horizon;
    case vtprop::internal::Geometry::double_horizon:
      break;
  }
  return PathType::double_horizon;
}

bool scatter_dominates(const vt::Model& model) {
  return vtprop::internal::scatter_dominates(model);
}

// A null results pointer selects the short error form. Otherwise model must be the one
// compute_case has just run for c.
void append_report(std::string& out, const LinkCase& c, const vt::Model& model,
                   const CaseResults* results) {
  ReportWriter w(out);
  // In Fortran carriage control, '1' starts a new page and '0' spaces two lines; a blank is the
  // ordinary single step.
  w.end('1');
  w.end('0');
  w.text("  ").text(c.has_title ? std::string_view(c.title) : kBanner).end();
  w.end();
  if (c.has_second_title) {
    w.text("  ").text(c.second_title).end();
    w.end();
  }
  w.end();
  w.text("            DISTANCE").fixed(c.path_distance_km, 12, 1).text(" KM").end();
  w.text("           FREQUENCY").fixed(c.frequency, 12, 1).text(" MHZ").end();
  w.text("     ANTENNA HEIGHTS").fixed(model.path.antenna_height[0], 8, 1);
  w.fixed(model.path.antenna_height[1], 8, 1).text(" M").end();

  // Stops before the fields a run computes: no run was made for this case, so the model may still
  // hold those of an earlier one.
  if (results == nullptr) {
    w.end();
    append_profile_line(w, c);
    w.text("     ERRORS--ANALYSIS CANNOT CONTINUE").end();
    return;
  }

  const auto& path = model.path;
  w.text("   EFFECTIVE HEIGHTS").fixed(path.effective_height[0], 8, 1);
  w.fixed(path.effective_height[1], 8, 1).text(" M").end();
  w.text("    TERRAIN, DELTA H").fixed(path.terrain_irregularity, 12, 0).text(" M").end();
  w.end();
  w.text("  POL=").integer(c.polarization, 1).text(", EPS=").fixed(c.permittivity, 3, 0);
  w.text(", SGM=").fixed(c.conductivity, 6, 3).text(" S/M").end();
  w.text("  CLIM=").integer(model.control.climate, 1).text(", NS=");
  // NS is the value in use after any reduction to the system elevation, so it can differ from the
  // sea-level value on the input record.
  w.fixed(path.surface_refractivity, 4, 0).text(", K=").fixed(results->k_factor, 6, 3).end();
  append_profile_line(w, c);
  w.end();

  const PathType type = path_type(model, c.profile[1]);
  w.text("     ").padded(path_type_text(type), 50).end();
  // The dominant mode is a question for paths beyond the horizon, so a line-of-sight path gets no
  // such line.
  if (type != PathType::line_of_sight) {
    w.text("     ")
        .padded(scatter_dominates(model) ? "TROPOSPHERIC SCATTER IS THE DOMINANT MODE"
                                         : "DIFFRACTION IS THE DOMINANT MODE",
                50)
        .end();
  }
  w.end();
  w.text("  ").padded("ESTIMATED QUANTILES OF BASIC TRANSMISSION LOSS (DB)", 62).end();
  w.text("     FREE SPACE VALUE-").fixed(results->free_space_loss, 7, 1).text(" DB").end();
  w.end();
  w.text("        RELIA-    WITH CONFIDENCE").end();
  w.text("        BILITY ");
  for (std::int32_t j = 0; j < c.confidence.count; ++j) {
    w.fixed(c.confidence.percent[static_cast<std::size_t>(j)], 8, 1);
  }
  w.end();
  // The first end() closes the heading; this one adds an empty record below it.
  w.end();
  for (std::int32_t i = 0; i < c.reliability.count; ++i) {
    const auto row = static_cast<std::size_t>(i);
    w.text("   ").fixed(c.reliability.percent[row], 10, 1);
    for (std::int32_t j = 0; j < c.confidence.count; ++j) {
      // The wider first column keeps the table aligned: 3 + 10 + 10 characters end at 23, as do
      // the 15 of the heading's label plus its first field of 8. Later fields are 8 wide in both.
      w.fixed(results->loss[row][static_cast<std::size_t>(j)], j == 0 ? 10 : 8, 1);
    }
    w.end();
  }

  const std::int32_t level = path.error_code;
  // Level 0 means no warning. The bounds also keep level - 1 inside the four-entry table.
  if (level >= 1 && level <= 4) {
    const Warning& warning = kWarnings[level - 1];
    w.end();
    w.text("  ").padded(warning.first, 62).end();
    w.text("  ").padded(warning.second, 62).end();
  }
}

// An invalid profile never reaches the model, so its state stays as the previous run left it. The
// memo is passed through and may be null.
void run_case(const LinkCase& c, vt::Model& model, std::string& out,
              vtprop::internal::ProfileMemo* memo) {
  if (!c.profile_valid) {
    append_report(out, c, model, nullptr);
    return;
  }
  const CaseResults results = compute_case(c, model, memo);
  append_report(out, c, model, &results);
}

}  // namespace linkpred

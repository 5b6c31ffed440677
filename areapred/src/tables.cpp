/*
 * Turns one parameter set into a printed table, sent to the output file and the console together.
 * The parameters are normalised and decoded first, then set_up_area loads the model, and only
 * after that are heights, climate and refractivity read back for the echo. Each distance then goes
 * through area_point, whose losses make one row. The model's error code is read last, once all
 * rows are computed.
 */
#include "areapred/tables.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "textio/format.hpp"
#include "vtprop/internal/run.hpp"

namespace areapred {

namespace {

// Records go to the output file as they stand, first character included.
void write_record(std::FILE* file, std::string_view record) {
  // The file must be open. Write errors are not tested here; the stream keeps its error flag,
  // which the dialogue's flush checks after the table.
  std::fwrite(record.data(), 1, record.size(), file);
  std::fputc('\n', file);
}

void blanks(std::string& line, std::size_t n) { line.append(n, ' '); }

void digit(std::string& line, std::int32_t value) { textio::append_integer(line, value, 1); }

std::string service_line(std::int32_t statistics_code, float qt, float ql) {
  std::string line(3, ' ');
  switch (statistics_code) {
    case 0:
      line += "Single-message service";
      break;
    case 1:
      line += "Accidental service:  ";
      textio::append_fixed(line, qt, 5, 1);
      line += "% time availability";
      break;
    case 2:
      line += "Mobile service: required reliability-";
      textio::append_fixed(line, qt, 5, 1);
      line += "%";
      break;
    // decode_codes yields 0 to 3, so this branch serves code 3.
    default:
      line += "Broadcast service: required reliability-";
      textio::append_fixed(line, qt, 5, 1);
      line += "% time,";
      textio::append_fixed(line, ql, 5, 1);
      line += "% locations";
      break;
  }
  return line;
}

// Both views refer to string literals, so a Warning can be returned and kept without owning any
// text.
struct Warning {
  std::string_view first;
  std::string_view second;
};

// The caller filters out 0, which would otherwise fall into the default branch and print a
// warning.
Warning warning_for(std::int32_t error_code) {
  switch (error_code) {
    case 1:
      return {"   !Warning! Some parameters are nearly out of range...",
              "      Results should be used with caution"};
    case 2:
      return {"   !Note- Default parameters have been substituted", "      for impossible ones."};
    case 3:
      return {"   !Warning! A combination of parameters is out of range.",
              "      Results are probably invalid."};
    default:
      return {"   !Warning! Some parameters are out of range...",
              "      Results are probably invalid."};
  }
}

}  // namespace

void tabulate(vt::Model& model, AreaParameters& p, Console& console, std::FILE* file) {
  // Must come before the percentages are converted or printed: a 0 typed for time is already 50
  // after this, and both the deviates and the headers use the corrected value.
  const std::int32_t confidence_count = normalise_percentages(p);
  const float time_deviate = vt::QERFI(p.qt().real() / 100.0f);
  const float location_deviate = vt::QERFI(p.ql().real() / 100.0f);
  std::array<float, max_confidences> confidence_deviate{};
  // Percentages become fractions, 90 to 0.9, before conversion. Only the first confidence_count
  // slots are filled; the rest stay 0 and are not passed on, since the span made below has that
  // length.
  for (std::size_t i = 0; i < static_cast<std::size_t>(confidence_count); ++i) {
    confidence_deviate[i] = vt::QERFI(p.qc(i).real() / 100.0f);
  }

  const DistanceCounts counts = normalise_distances(p);
  const DecodedCodes codes = decode_codes(p);

  write_record(file, p.title);
  write_record(file, " ");
  for (int i = 0; i < 4; ++i) console.record(" ");
  console.record(" *******************************");
  console.record(" ");
  console.record(p.title);
  console.record(" ");

  // The initialisers are positional and must follow the member order of AreaSetUp; two
  // neighbouring reals such as eps and sgm could be swapped without a compile error.
  const vtprop::internal::AreaSetUp set_up{
      p.f().real(),
      p.ns().real(),
      codes.polarization_code,
      p.eps().real(),
      p.sgm().real(),
      {p.h1().real(), p.h2().real()},
      p.dh().real(),
      {codes.siting_codes[0], codes.siting_codes[1]},
      codes.climate_code,
      codes.statistics_code,
  };
  vtprop::internal::set_up_area(model, set_up);

  std::vector<std::string> echo(4);
  blanks(echo[0], 12);
  echo[0] += "Frequency";
  textio::append_fixed(echo[0], p.f().real(), 12, 0);
  echo[0] += " MHz";
  blanks(echo[1], 6);
  echo[1] += "Antenna heights";
  // Heights and terrain come from the model here, not from p, so the echo shows what the model
  // holds after set-up and must stay below set_up_area.
  textio::append_fixed(echo[1], model.path.antenna_height[0], 8, 1);
  textio::append_fixed(echo[1], model.path.antenna_height[1], 8, 1);
  echo[1] += " m";
  blanks(echo[2], 4);
  echo[2] += "Effective heights";
  textio::append_fixed(echo[2], model.path.effective_height[0], 8, 1);
  textio::append_fixed(echo[2], model.path.effective_height[1], 8, 1);
  echo[2] += " m (siting=";
  digit(echo[2], codes.siting_codes[0]);
  echo[2] += ",";
  digit(echo[2], codes.siting_codes[1]);
  echo[2] += ")";
  blanks(echo[3], 5);
  echo[3] += "Terrain, Delta H";
  textio::append_fixed(echo[3], model.path.terrain_irregularity, 12, 0);
  echo[3] += " m";
  for (const auto& line : echo) write_record(file, line);
  for (const auto& line : echo) console.record(line);

  const float earth_radius_factor = vtprop::internal::earth_radius_factor(model);

  std::vector<std::string> ground(3);
  blanks(ground[0], 3);
  ground[0] += "Pol=";
  digit(ground[0], codes.polarization_code);
  ground[0] += ", eps=";
  textio::append_fixed(ground[0], p.eps().real(), 3, 0);
  ground[0] += ", sgm=";
  textio::append_fixed(ground[0], p.sgm().real(), 6, 3);
  ground[0] += " S/m";
  blanks(ground[1], 3);
  ground[1] += "Clim=";
  digit(ground[1], model.control.climate);
  ground[1] += ", Ns=";
  textio::append_fixed(ground[1], model.path.surface_refractivity, 5, 0);
  ground[1] += "N-units, K=";
  textio::append_fixed(ground[1], earth_radius_factor, 6, 3);
  ground[2].assign(1, ' ');
  for (const auto& line : ground) write_record(file, line);
  for (const auto& line : ground) console.record(line);

  const std::string service = service_line(codes.statistics_code, p.qt().real(), p.ql().real());
  write_record(file, service);
  console.record(service);

  // This text is 21 characters and each percentage takes 8, so the first ends at column 29. A row
  // reaches the same column with 2 + 9 + 9 + 9, which is why its first loss is one wider than the
  // others.
  std::string header2 = "        km     space ";
  for (std::size_t i = 0; i < static_cast<std::size_t>(confidence_count); ++i) {
    textio::append_fixed(header2, p.qc(i).real(), 8, 1);
  }
  const std::string heading[] = {
      " ",
      "   Estimated quantiles of basic transmission loss (dB)",
      " ",
      "       Dist    Free      with confidence",
      header2,
      " ",
  };
  for (const auto& line : heading) write_record(file, line);
  for (const auto& line : heading) console.record(line);

  const std::vector<float> distances = table_distances(p, counts);
  const std::span<const float> confidences(confidence_deviate.data(),
                                           static_cast<std::size_t>(confidence_count));
  // One buffer serves all distances, and only as many elements as there are confidences are read
  // from it.
  std::array<float, max_confidences> loss{};
  std::string row;
  for (std::size_t j = 0; j < distances.size(); ++j) {
    const float free_space_loss = vtprop::internal::area_point(
        model, distances[j], time_deviate, location_deviate, confidences, loss);
    row.assign(2, ' ');
    textio::append_fixed(row, distances[j], 9, 1);
    textio::append_fixed(row, free_space_loss, 9, 1);
    for (std::size_t i = 0; i < confidences.size(); ++i) {
      textio::append_fixed(row, loss[i], i == 0 ? 9 : 8, 1);
    }
    write_record(file, row);
    if (j == 0) console.record(row);
  }
  if (counts.cut_short) {
    // In the file too, right after the last row, so that a cut table says so.
    const std::string note =
        "   Table stopped after " + std::to_string(max_table_distances) + " distances.";
    write_record(file, note);
    console.record(note);
  }

  write_record(file, " ");
  console.record(" ");
  // Tested after the rows so that a condition raised at any distance is included, not just one
  // from set-up; 0 means there is nothing to report.
  if (model.path.error_code != 0) {
    const Warning warning = warning_for(model.path.error_code);
    write_record(file, warning.first);
    console.record(warning.first);
    write_record(file, warning.second);
    console.record(warning.second);
  }
  write_record(file, " ");
  console.record(" ");
}

}  // namespace areapred

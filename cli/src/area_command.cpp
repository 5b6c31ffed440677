// `vtprop area`: loss quantiles against distance for area-mode parameters.
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "commands.hpp"
#include "numbers.hpp"

namespace vtprop::cli {

namespace {

// Turns the parsed `area` options into one loss table. Registration binds the command line to a
// shared AreaOptions, and the callback later hands it to run_area. That function fills
// AreaParameters and the quantile levels, expands the distance list, builds one AreaSweep and asks
// it for a point at each distance in turn. Rows are gathered in a single string and written at the
// end. Fields left empty keep the defaults of the parameter structs, and any bad option or library
// error becomes a FatalError.
struct AreaOptions {
  std::string output = "-";
  std::string format;
  std::optional<float> tx_height_agl_m;
  std::optional<float> rx_height_agl_m;
  std::string tx_siting = "random";
  std::string rx_siting = "random";
  std::optional<float> delta_h_m;
  std::string distances_km = "10:150:10,200:500:50";
  SystemOptions system;
  LevelOptions levels;
};

// Any text other than the first two names becomes very_careful, so this relies on the IsMember
// check set in register_area_command to keep unknown names out.
Siting siting_of(const std::string& text) {
  if (text == "random") return Siting::random;
  if (text == "careful") return Siting::careful;
  return Siting::very_careful;
}

}  // namespace

// Splits at commas, then each item at colons. Order and duplicates are kept as given, since
// nothing is sorted or merged.
std::vector<float> parse_distances(const std::string& text) {
  std::vector<float> distances;
  std::size_t begin = 0;
  // The comparison includes the end of the text, so an empty list or a trailing comma still yields
  // one last empty item, which goes through parse_float like the others.
  while (begin <= text.size()) {
    std::size_t end = text.find(',', begin);
    if (end == std::string::npos) end = text.size();
    const std::string item = text.substr(begin, end - begin);
    // Builds the exception without throwing it, so that each use reads as a throw and the message
    // names the offending item.
    const auto bad = [&](const std::string& why) {
      return FatalError("--distances-km: \"" + item + "\": " + why);
    };
    std::vector<float> parts;
    std::size_t from = 0;
    for (;;) {
      const std::size_t colon = item.find(':', from);
      const auto value = parse_float(item.substr(from, colon == std::string::npos ? std::string::npos : colon - from));
      if (!value || !std::isfinite(*value)) throw bad("not a number or range");
      parts.push_back(*value);
      if (colon == std::string::npos) break;
      from = colon + 1;
    }
    if (parts.size() == 1) {
      distances.push_back(parts[0]);
    } else if (parts.size() == 3) {
      const float start = parts[0], stop = parts[1], step = parts[2];
      // Written as a negation so that a step which is not a number would fail as well.
      if (!(step > 0.0f) || stop < start) throw bad("a range needs START <= STOP and STEP > 0");
      // For 10:150:10 this is trunc(14 + 1.75) = 15 distances, 10 to 150. For 10:14:5 it is
      // trunc(0.8 + 1.75) = 2, so the table holds 10 and 15, one past STOP.
      const float count = std::trunc((stop - start) / step + 1.75f);
      // Must come before the cast to int below: a tiny step can make the count too large for an
      // int, or infinite, and this form refuses both.
      if (!(count <= 100000.0f)) throw bad("more than 100000 distances");
      float distance = start;
      for (int k = 0; k < static_cast<int>(count); ++k) {
        distances.push_back(distance);
        // Adding step by step accumulates single-precision rounding. Computing start + k * step
        // instead could change the last digits of the distances.
        distance = distance + step;
      }
    } else {
      throw bad("a distance or START:STOP:STEP expected");
    }
    begin = end + 1;
  }
  // Checked on the expanded list, so a range such as 0:10:5 is refused for its first value.
  for (const float d : distances) {
    if (!(d > 0.0f)) throw FatalError("--distances-km: distances must be positive");
  }
  return distances;
}

namespace {

int run_area(const AreaOptions& o) {
  AreaParameters parameters;
  parameters.system = make_system(o.system, area_system_defaults());
  if (o.tx_height_agl_m) parameters.tx_height_agl_m = *o.tx_height_agl_m;
  if (o.rx_height_agl_m) parameters.rx_height_agl_m = *o.rx_height_agl_m;
  parameters.tx_siting = siting_of(o.tx_siting);
  parameters.rx_siting = siting_of(o.rx_siting);
  if (o.delta_h_m) parameters.terrain_irregularity_m = *o.delta_h_m;
  const Quantiles q = make_quantiles(o.levels, area_level_defaults());
  parameters.variability = q.variability;
  // make_quantiles accepts lists of any length, but this table has a loss column only for each
  // confidence.
  if (q.time.percent_values.size() != 1 || q.location.percent_values.size() != 1) {
    throw FatalError("--time and --location: an area table takes one percentage of each");
  }
  const std::vector<float> distances = parse_distances(o.distances_km);

  // Optional only so that the constructor can run inside the try block while the sweep stays
  // usable after it.
  std::optional<AreaSweep> sweep;
  try {
    sweep.emplace(parameters, q.time, q.location, q.confidence);
  } catch (const Error& e) {
    throw FatalError(e.what());
  }
  // The header order must match the order of the writer calls in the loop below, with the loss
  // columns in the middle.
  std::vector<std::string> columns{"distance_km", "free_space_loss_db", "reference_attenuation_db"};
  for (auto& name : loss_columns(q)) columns.push_back(std::move(name));
  columns.emplace_back("warning_level");
  columns.emplace_back("warning");

  // Opened only after the options, distances and sweep have been accepted, because creating the
  // Output empties an existing file.
  Output output(o.output);
  RowWriter writer(choose_format(o.format, o.output, TableFormat::csv), columns);
  std::string text = writer.header();
  for (const float distance : distances) {
    AreaPoint point;
    try {
      point = sweep->at(distance);
    } catch (const Error& e) {
      // Leaving here discards the rows gathered so far, as nothing is written before the loop
      // ends.
      throw FatalError(e.what());
    }
    writer.begin(text);
    writer.number(point.distance_km);
    writer.number(point.free_space_loss_db);
    writer.number(point.reference_attenuation_db);
    for (const float loss : point.loss_db) writer.number(loss);
    writer.integer(static_cast<int>(point.warning.level));
    writer.text(point.warning.text());
    writer.end();
  }
  output.write(text);
  output.close();
  return kExitSuccess;
}

}  // namespace

void register_area_command(CLI::App& app) {
  // CLI11 fills these fields through references during parsing, after this function has returned.
  // The copy of the pointer held by the callback keeps them alive until then.
  auto options = std::make_shared<AreaOptions>();
  CLI::App* command = app.add_subcommand(
      "area",
      "Area-mode loss quantiles against distance (terrain described by its irregularity), "
      "as CSV or JSON Lines; the defaults are the area program's");
  add_output_option(*command, options->output);
  add_format_option(*command, "-f,--format", options->format,
                    "Output format (default: the output file's extension, else csv)");
  add_float_option(*command, "--tx-height-agl-m", options->tx_height_agl_m,
                   "Transmitting antenna above ground, m (default 3)");
  add_float_option(*command, "--rx-height-agl-m", options->rx_height_agl_m,
                   "Receiving antenna above ground, m (default 3)");
  const auto sitings = CLI::IsMember({"random", "careful", "very-careful"});
  command->add_option("--tx-siting", options->tx_siting,
                      "How carefully the transmitter's site was chosen: random, careful or "
                      "very-careful (default random)")
      ->check(sitings);
  command->add_option("--rx-siting", options->rx_siting, "The same for the receiver (default random)")
      ->check(sitings);
  add_float_option(*command, "--delta-h-m", options->delta_h_m,
                   "Terrain irregularity delta h, m (default 90)");
  command->add_option("-d,--distances-km", options->distances_km,
                      "Distances, km: values and ranges START:STOP:STEP separated by commas "
                      "(default 10:150:10,200:500:50)")
      ->type_name("LIST");
  // The defaults given here and on the next line only shape the help text. run_area asks for the
  // same defaults again, so both places must change together.
  add_system_options(*command, options->system, area_system_defaults());
  add_level_options(*command, options->levels, area_level_defaults());
  on_run(*command, [options] { return run_area(*options); });
}

}  // namespace vtprop::cli

// The point-to-point and area cases of data/*.txt through the C++ library, every result
// field printed exactly (C99 hexadecimal floats), one line per field:
//   link <case> <field> <values...>     area <case> <field> <values...>
// The Python tests read these lines and compare them, bit for bit, with the same cases
// predicted through the Python package.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "vtprop/vtprop.hpp"

namespace {

// The fields of one case line: the words before the first '|', then each '|' section.
struct CaseLine {
  // The first word of the line. It is echoed into each output line of the case, so results can be
  // matched to it.
  std::string name;
  // The numbers after the name, in column order. A link case uses 14 of them and an area case 15.
  std::vector<float> head;
  // Link cases hold time, location and confidence percentages, then elevations. Area cases hold a
  // pair of sweep numbers, confidence percentages, then distances.
  std::vector<std::vector<float>> sections;
};

// Extraction stops at the end of the text or at the first token that does not parse as a float, so
// a blank section gives an empty vector.
std::vector<float> numbers(const std::string& text) {
  std::istringstream in(text);
  std::vector<float> out;
  for (float value; in >> value;) out.push_back(value);
  return out;
}

std::vector<CaseLine> read_cases(const char* path) {
  std::ifstream file(path);
  if (!file) throw std::runtime_error(std::string("cannot open ") + path);
  std::vector<CaseLine> cases;
  for (std::string line; std::getline(file, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> parts;
    std::size_t start = 0;
    // With "a 1|2 3|4" the bars at 3 and 7 yield "a 1" and "2 3", and start ends at 8.
    for (std::size_t bar; (bar = line.find('|', start)) != std::string::npos; start = bar + 1) {
      parts.push_back(line.substr(start, bar - start));
    }
    // The text after the last bar, here "4". A line without a bar lands here whole, so parts[0]
    // always exists.
    parts.push_back(line.substr(start));
    CaseLine c;
    std::istringstream head(parts[0]);
    // The name must come off the stream before the float loop, which would otherwise stop at once
    // on a word.
    head >> c.name;
    for (float value; head >> value;) c.head.push_back(value);
    for (std::size_t i = 1; i < parts.size(); ++i) c.sections.push_back(numbers(parts[i]));
    cases.push_back(std::move(c));
  }
  return cases;
}

void print(const char* kind, const std::string& name, const char* field,
           const float* values, std::size_t count) {
  std::printf("%s %s %s", kind, name.c_str(), field);
  // Widening a float to double is exact and %a prints every bit, so no decimal rounding can hide
  // or create a difference.
  for (std::size_t i = 0; i < count; ++i) std::printf(" %a", static_cast<double>(values[i]));
  std::printf("\n");
}

void print(const char* kind, const std::string& name, const char* field, float value) {
  print(kind, name, field, &value, 1);
}

void print_code(const char* kind, const std::string& name, const char* field, int code) {
  std::printf("%s %s %s %d\n", kind, name.c_str(), field, code);
}

// Reads eight numbers with the surface flag and seven without. The index is taken by reference and
// left on the next unread column, so the caller can go straight on to variability_of. The
// statements must stay in the file's column order.
vtprop::SystemParameters system_of(const std::vector<float>& h, std::size_t& i, bool with_surface) {
  vtprop::SystemParameters s;
  s.frequency_mhz = h[i++];
  // Enum columns are read as floats like the rest, so they pass through int before the enum cast.
  s.polarization = static_cast<vtprop::Polarization>(static_cast<int>(h[i++]));
  s.relative_permittivity = h[i++];
  s.conductivity_s_per_m = h[i++];
  s.refractivity_n_units = h[i++];
  // Area cases have no such column. Reading one would shift every later field by one.
  if (with_surface) s.refractivity_at_surface = h[i++] != 0.0f;
  s.climate = static_cast<vtprop::Climate>(static_cast<int>(h[i++]));
  s.variant = static_cast<vtprop::Variant>(static_cast<int>(h[i++]));
  return s;
}

vtprop::Variability variability_of(const std::vector<float>& h, std::size_t& i) {
  vtprop::Variability v;
  v.mode = static_cast<vtprop::StatisticsMode>(static_cast<int>(h[i++]));
  v.location_variability_off = h[i++] != 0.0f;
  v.situation_variance_off = h[i++] != 0.0f;
  return v;
}

// The case line must supply 14 head numbers and four sections, since they are indexed without a
// length check.
void run_link(const CaseLine& c) {
  std::size_t i = 0;
  const vtprop::SystemParameters system = system_of(c.head, i, true);
  const vtprop::Variability variability = variability_of(c.head, i);
  // The index stands at 11 here (8 system and 3 variability numbers), so the heights are head[11]
  // and head[12] and the spacing is head[13].
  const vtprop::Terminals terminals{c.head[i], c.head[i + 1]};
  const float spacing_m = c.head[i + 2];
  const vtprop::Profile profile{c.sections[3], spacing_m};
  const vtprop::LinkResult r = vtprop::predict_link(
      profile, terminals, system, variability, vtprop::Levels::percent(c.sections[0]),
      vtprop::Levels::percent(c.sections[1]), vtprop::Levels::percent(c.sections[2]));
  const char* k = "link";
  print(k, c.name, "loss_db", r.loss.loss_db.data(), r.loss.loss_db.size());
  print(k, c.name, "free_space_loss_db", r.free_space_loss_db);
  print(k, c.name, "reference_attenuation_db", r.reference_attenuation_db);
  print(k, c.name, "distance_km", r.distance_km);
  print(k, c.name, "antenna_height_m", r.antenna_height_m, 2);
  print(k, c.name, "effective_height_m", r.effective_height_m, 2);
  print(k, c.name, "horizon_distance_km", r.horizon_distance_km, 2);
  print(k, c.name, "horizon_elevation_mrad", r.horizon_elevation_mrad, 2);
  print(k, c.name, "terrain_irregularity_m", r.terrain_irregularity_m);
  print(k, c.name, "surface_refractivity_n_units", r.surface_refractivity_n_units);
  print(k, c.name, "earth_radius_factor", r.earth_radius_factor);
  // Enums go out as integer codes, which keeps the comparison independent of any spelling of their
  // names.
  print_code(k, c.name, "climate", static_cast<int>(r.climate));
  print_code(k, c.name, "path_type", static_cast<int>(r.path_type));
  print_code(k, c.name, "dominant_mode", static_cast<int>(r.dominant_mode));
  print_code(k, c.name, "warning", static_cast<int>(r.warning.level));
}

// Head columns 0 to 6 are the system, 7 to 9 the variability, 10 to 14 the heights, sitings and
// terrain irregularity.
void run_area(const CaseLine& c) {
  std::size_t i = 0;
  vtprop::AreaParameters p;
  p.system = system_of(c.head, i, false);
  p.variability = variability_of(c.head, i);
  p.tx_height_agl_m = c.head[i++];
  p.rx_height_agl_m = c.head[i++];
  p.tx_siting = static_cast<vtprop::Siting>(static_cast<int>(c.head[i++]));
  p.rx_siting = static_cast<vtprop::Siting>(static_cast<int>(c.head[i++]));
  p.terrain_irregularity_m = c.head[i++];
  vtprop::AreaSweep sweep(p, c.sections[0][0], c.sections[0][1],
                          vtprop::Levels::percent(c.sections[1]));
  const std::vector<float>& distance = c.sections[2];
  std::vector<float> free_space(distance.size());
  // One loss per distance and confidence level: 3 distances at 2 levels need 6 values. Both
  // buffers get their full size before evaluate writes into them.
  std::vector<float> loss(distance.size() * sweep.confidence_count());
  const vtprop::Warning warning = sweep.evaluate(distance, free_space, loss);
  const char* k = "area";
  print(k, c.name, "free_space_loss_db", free_space.data(), free_space.size());
  print(k, c.name, "loss_db", loss.data(), loss.size());
  const float effective[2] = {sweep.effective_height_m(0), sweep.effective_height_m(1)};
  print(k, c.name, "effective_height_m", effective, 2);
  print(k, c.name, "surface_refractivity_n_units", sweep.surface_refractivity_n_units());
  print(k, c.name, "earth_radius_factor", sweep.earth_radius_factor());
  print_code(k, c.name, "warning", static_cast<int>(warning.level));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: link_cases LINK_CASES AREA_CASES\n";
    return 2;
  }
  try {
    // The whole file is parsed before its first case runs, and the area file is opened only after
    // all link results are printed.
    for (const CaseLine& c : read_cases(argv[1])) run_link(c);
    for (const CaseLine& c : read_cases(argv[2])) run_area(c);
  } catch (const std::exception& e) {
    // Messages go to stderr, so stdout carries nothing but result lines.
    std::cerr << "link_cases: " << e.what() << "\n";
    return 1;
  }
  return 0;
}

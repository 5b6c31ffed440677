// The area-prediction parameter set: four one-line groups of values, the title and the
// output file name, with the rules that rewrite and decode them before a table.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace areapred {

// One 32-bit value of a group: a single-precision real for a digit kind, the character
// code of a one-letter code (for example 86 for V) for kind A.
class Cell {
 public:
  static Cell of_real(float value) { return Cell(std::bit_cast<std::uint32_t>(value)); }
  static Cell of_code(std::int32_t code) { return Cell(std::bit_cast<std::uint32_t>(code)); }
  Cell() = default;

  float real() const { return std::bit_cast<float>(bits_); }
  std::int32_t code() const { return std::bit_cast<std::int32_t>(bits_); }
  void set_real(float value) { bits_ = std::bit_cast<std::uint32_t>(value); }
  void set_code(std::int32_t code) { bits_ = std::bit_cast<std::uint32_t>(code); }

 private:
  explicit Cell(std::uint32_t bits) : bits_(bits) {}
  std::uint32_t bits_ = 0;
};

inline constexpr std::size_t max_group_fields = 7;
inline constexpr std::size_t label_width = 8;

// A group as the table editor shows it: caption records above the table, one 8-character
// label and one kind character per field (a digit: a real with that many decimals; A: a
// one-letter code), and the values.
struct ParameterGroup {
  std::vector<std::string> caption;
  std::string kinds;
  std::vector<std::string> labels;
  std::array<Cell, max_group_fields> values{};

  std::int32_t count() const { return static_cast<std::int32_t>(kinds.size()); }
};

inline constexpr std::size_t title_width = 72;
inline constexpr std::size_t title_answer_width = 69;  // characters 4 to 72
inline constexpr std::size_t output_name_width = 40;

// Everything the program knows about the radio system and the table to produce. Starts
// from the defaults; what one table leaves behind is the start of the next edit.
struct AreaParameters {
  AreaParameters();

  ParameterGroup system;       // h1, h2, f, pol, sit1, sit2
  ParameterGroup environment;  // dh, ns, clim, eps, sgm
  ParameterGroup statistical;  // var, qt, ql, qc[0..3]
  ParameterGroup tabulation;   // d0, d1, ds1, d2, ds2

  std::string title;             // 72 characters, the first three always blank
  std::string output_file_name;  // 40 characters, padded with blanks
  std::int32_t output_name_length = 7;
  std::int32_t output_pending = 1;  // 1: the named file must be opened before a table

  std::string_view output_name() const {
    return std::string_view(output_file_name).substr(0, static_cast<std::size_t>(output_name_length));
  }

  // Named fields. Reals: antenna heights and terrain irregularity in m, frequency in MHz,
  // refractivity in N-units, conductivity in S/m, percentages, distances in km.
  Cell& h1() { return system.values[0]; }
  Cell& h2() { return system.values[1]; }
  Cell& f() { return system.values[2]; }
  Cell& pol() { return system.values[3]; }
  Cell& sit1() { return system.values[4]; }
  Cell& sit2() { return system.values[5]; }
  Cell& dh() { return environment.values[0]; }
  Cell& ns() { return environment.values[1]; }
  Cell& clim() { return environment.values[2]; }
  Cell& eps() { return environment.values[3]; }
  Cell& sgm() { return environment.values[4]; }
  Cell& var() { return statistical.values[0]; }
  Cell& qt() { return statistical.values[1]; }
  Cell& ql() { return statistical.values[2]; }
  Cell& qc(std::size_t i) { return statistical.values[3 + i]; }
  Cell& d0() { return tabulation.values[0]; }
  Cell& d1() { return tabulation.values[1]; }
  Cell& ds1() { return tabulation.values[2]; }
  Cell& d2() { return tabulation.values[3]; }
  Cell& ds2() { return tabulation.values[4]; }

  const Cell& h1() const { return system.values[0]; }
  const Cell& h2() const { return system.values[1]; }
  const Cell& f() const { return system.values[2]; }
  const Cell& pol() const { return system.values[3]; }
  const Cell& sit1() const { return system.values[4]; }
  const Cell& sit2() const { return system.values[5]; }
  const Cell& dh() const { return environment.values[0]; }
  const Cell& ns() const { return environment.values[1]; }
  const Cell& clim() const { return environment.values[2]; }
  const Cell& eps() const { return environment.values[3]; }
  const Cell& sgm() const { return environment.values[4]; }
  const Cell& var() const { return statistical.values[0]; }
  const Cell& qt() const { return statistical.values[1]; }
  const Cell& ql() const { return statistical.values[2]; }
  const Cell& qc(std::size_t i) const { return statistical.values[3 + i]; }
  const Cell& d0() const { return tabulation.values[0]; }
  const Cell& d1() const { return tabulation.values[1]; }
  const Cell& ds1() const { return tabulation.values[2]; }
  const Cell& d2() const { return tabulation.values[3]; }
  const Cell& ds2() const { return tabulation.values[4]; }
};

inline constexpr std::size_t max_confidences = 4;

// Time, location and confidence percentages: a time or location percentage that is not
// above 0 becomes 50; a first confidence that is not above 0 becomes 50 with the second
// cleared. Returns the number of leading confidences above 0 (1 to 4).
std::int32_t normalise_percentages(AreaParameters& parameters);

// The longest table the program computes; a longer list of distances is cut there.
inline constexpr std::int32_t max_table_distances = 100000;

struct DistanceCounts {
  std::int32_t distance_count = 1;     // distances the table lists, at most the maximum
  std::int32_t first_range_count = 0;  // distances of the first range; 0: no second range
  bool cut_short = false;              // the ranges asked for more than the maximum
};

// First distance and both range ends: d0 falls back to ds1 and then to 2 km; each range
// end moves onto the grid of its step (one more point when the end lies at least a
// quarter of a step past the last full step). The counts are computed in single
// precision and bounded before they become integers, so no step and no range can make
// them overflow.
DistanceCounts normalise_distances(AreaParameters& parameters);

// The distances of the table in km: d0, then by ds1 up to the end of the first range,
// then by ds2, by repeated single-precision addition.
std::vector<float> table_distances(const AreaParameters& parameters, const DistanceCounts& counts);

// The code letters as the model takes them.
struct DecodedCodes {
  std::int32_t polarization_code = 0;           // 0 horizontal, 1 vertical
  std::array<std::int32_t, 2> siting_codes{};   // 0 random, 1 careful, 2 very careful
  std::int32_t climate_code = 5;                // 1 to 7
  std::int32_t statistics_code = 0;             // 0 single-message .. 3 broadcast
};

// Each letter's position in its alphabet, folded onto the codes; a letter outside the
// alphabet decodes like its first letter.
DecodedCodes decode_codes(const AreaParameters& parameters);

// Characters 4 to 72 of the title become the answer, cut or padded to 69 characters.
void set_title(AreaParameters& parameters, std::string_view answer);

// An answer that is not all blank names the output file: its non-blank characters in
// order, a to z in upper case, padded to 40; the file must then be opened.
void apply_output_file_answer(AreaParameters& parameters, std::string_view answer);

}  // namespace areapred

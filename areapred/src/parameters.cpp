/*
 * Supplies the default parameter set and the rules that turn edited values into input for a table.
 * The two normalise functions write their corrections back into the parameters, so the next edit
 * shows them, while decode_codes and table_distances only read. Run normalise_distances before
 * table_distances, which needs both the corrected d0 and the counts.
 */
#include "areapred/parameters.hpp"

#include <algorithm>
#include <cmath>

namespace areapred {

namespace {

Cell letter(char c) { return Cell::of_code(static_cast<unsigned char>(c)); }

// A count of distances as computed in single precision, bounded before it becomes an
// integer: anything above the maximum (also infinity or NaN from extreme ranges) is
// reported as one more than the maximum.
std::int32_t bounded_count(float count) {
  // Written as a negated <= because a comparison with NaN is false, which sends NaN down the same
  // path as a count that is too large.
  if (!(count <= static_cast<float>(max_table_distances))) return max_table_distances + 1;
  return static_cast<std::int32_t>(count);
}

// 0-based position of `code` in `alphabet`, or 0 when it is not there.
std::int32_t alphabet_position(std::int32_t code, std::string_view alphabet) {
  for (std::size_t k = 0; k < alphabet.size(); ++k) {
    if (static_cast<unsigned char>(alphabet[k]) == code) return static_cast<std::int32_t>(k);
  }
  return 0;
}

}  // namespace

AreaParameters::AreaParameters()
    : title(title_width, ' '), output_file_name(output_name_width, ' ') {
  system.caption = {"     System parameters--", "       Pol=H|V, Sit=R|C|V"};
  system.kinds = "111AAA";
  system.labels = {" H1, m  ", " H2, m  ", " F, MHz ", "  Pol   ", " Sit1   ", " Sit2   "};
  system.values = {Cell::of_real(3.0f), Cell::of_real(3.0f), Cell::of_real(100.0f),
                   letter('V'),         letter('R'),         letter('R')};

  environment.caption = {"     Environment parameters--", "       Clim=C|M|S|1|2...|7"};
  environment.kinds = "00A03";
  environment.labels = {" DH, m  ", "  Ns    ", " Clim   ", "  eps   ", "  sgm   "};
  environment.values = {Cell::of_real(90.0f), Cell::of_real(301.0f), letter('C'),
                        Cell::of_real(15.0f), Cell::of_real(0.005f)};

  statistical.caption = {"     Statistical parameters--", "       Var=S|A|M|B"};
  statistical.kinds = "A111111";
  statistical.labels = {"  Var   ", " QT, %  ", " QL, %  ", "  QC1   ",
                        "  QC2   ", "  QC3   ", "  QC4   "};
  statistical.values = {letter('B'),          Cell::of_real(50.0f), Cell::of_real(50.0f),
                        Cell::of_real(50.0f), Cell::of_real(90.0f), Cell::of_real(10.0f),
                        Cell::of_real(0.0f)};

  tabulation.caption = {"     Tabulation parameters--"};
  tabulation.kinds = "00000";
  tabulation.labels = {" d0, km ", "  d1    ", "  ds1   ", "  d2    ", "  ds2   "};
  tabulation.values = {Cell::of_real(10.0f), Cell::of_real(150.0f), Cell::of_real(10.0f),
                       Cell::of_real(500.0f), Cell::of_real(50.0f)};

  // Seven characters, matching the initial output_name_length; replacing in place keeps the field
  // 40 long.
  output_file_name.replace(0, 7, "VOS.DAT");
}

std::int32_t normalise_percentages(AreaParameters& p) {
  if (!(p.qt().real() > 0.0f)) p.qt().set_real(50.0f);
  if (!(p.ql().real() > 0.0f)) p.ql().set_real(50.0f);
  if (!(p.qc(0).real() > 0.0f)) {
    p.qc(0).set_real(50.0f);
    // Clearing the second confidence ends the count below at 1, whatever the third and fourth
    // hold.
    p.qc(1).set_real(0.0f);
  }
  std::int32_t confidence_count = 1;
  // The defaults 50, 90, 10 and 0 give 3; a zero in the middle hides the confidences after it.
  while (confidence_count < static_cast<std::int32_t>(max_confidences) &&
         p.qc(static_cast<std::size_t>(confidence_count)).real() > 0.0f) {
    ++confidence_count;
  }
  return confidence_count;
}

DistanceCounts normalise_distances(AreaParameters& p) {
  if (!(p.d0().real() > 0.0f)) p.d0().set_real(p.ds1().real());
  if (!(p.d0().real() > 0.0f)) p.d0().set_real(2.0f);
  const float d0 = p.d0().real();
  const float ds1 = p.ds1().real();

  // The counts stay in single precision until they are bounded: a tiny step or a huge
  // range gives a count far beyond any integer type.
  float n = 1.0f;
  if (p.d1().real() > d0 && ds1 > 0.0f) {
    // The 1.75 is 1 for the starting distance plus 0.75 for rounding. With d0 and ds1 both 10, an
    // end of 152 gives 15.95, so 15 points and an end of 150; an end of 153 gives 16.05, so 16
    // points and an end of 160.
    n = std::trunc((p.d1().real() - d0) / ds1 + 1.75f);
    p.d1().set_real((n - 1.0f) * ds1 + d0);
  } else {
    p.d1().set_real(d0);
  }

  DistanceCounts counts;
  const float d1 = p.d1().real();
  const float ds2 = p.ds2().real();
  if (p.d2().real() > d1 && ds2 > 0.0f) {
    counts.first_range_count = std::min(bounded_count(n), max_table_distances);
    // The start of this range is already counted as the last point of the first, hence 0.75
    // without the 1. By default (500 - 150) / 50 + 0.75 is 7.75, which adds 7 points to 15 for a
    // total of 22.
    const float m = std::trunc((p.d2().real() - d1) / ds2 + 0.75f);
    p.d2().set_real(m * ds2 + d1);
    n = n + m;
  }
  const std::int32_t total = bounded_count(n);
  counts.cut_short = total > max_table_distances;
  counts.distance_count = std::min(total, max_table_distances);
  return counts;
}

std::vector<float> table_distances(const AreaParameters& p, const DistanceCounts& counts) {
  std::vector<float> distances;
  distances.reserve(static_cast<std::size_t>(counts.distance_count));
  float distance = p.d0().real();
  float step = p.ds1().real();
  for (std::int32_t j = 1; j <= counts.distance_count; ++j) {
    distances.push_back(distance);
    // The switch comes after the distance is stored, so the last point of the first range is
    // followed by a ds2 step: by default the 15th is 150 and the 16th is 200. A count of 0 never
    // matches, as j starts at 1.
    if (j == counts.first_range_count) step = p.ds2().real();
    distance = distance + step;
  }
  return distances;
}

DecodedCodes decode_codes(const AreaParameters& p) {
  DecodedCodes codes;
  std::int32_t k = alphabet_position(p.pol().code(), "HV01");
  // Letters and digits share one alphabet: the digit 1 sits at position 3 and folds to 1, the same
  // code as V.
  codes.polarization_code = k > 1 ? k - 2 : k;

  const Cell* sitings[2] = {&p.sit1(), &p.sit2()};
  for (std::size_t j = 0; j < 2; ++j) {
    k = alphabet_position(sitings[j]->code(), "RCV012");
    codes.siting_codes[j] = k > 2 ? k - 3 : k;
  }

  // C, M and S land on 5, 6 and 7; the digit 1 is at position 3, gives 8 and folds to 1.
  k = alphabet_position(p.clim().code(), "CMS1234567") + 5;
  codes.climate_code = k > 7 ? k - 7 : k;

  k = alphabet_position(p.var().code(), "SAMB0123");
  codes.statistics_code = k > 3 ? k - 4 : k;
  return codes;
}

void set_title(AreaParameters& p, std::string_view answer) {
  std::string text(answer.substr(0, title_answer_width));
  text.resize(title_answer_width, ' ');
  p.title.replace(3, title_answer_width, text);
}

void apply_output_file_answer(AreaParameters& p, std::string_view answer) {
  answer = answer.substr(0, output_name_width);
  std::string name;
  for (char c : answer) {
    if (c == ' ') continue;
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    name += c;
  }
  // Returns before any change, so a file already open stays in use; typing even the same name
  // again sets output_pending.
  if (name.empty()) return;
  p.output_name_length = static_cast<std::int32_t>(name.size());
  name.resize(output_name_width, ' ');
  p.output_file_name = name;
  p.output_pending = 1;
}

}  // namespace areapred

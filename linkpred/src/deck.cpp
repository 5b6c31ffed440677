/*
 * Turns fixed-column deck records into changes to a LinkCase and to the model inputs.
 * DeckReader::read_group fetches a control record, checks all its fields, then applies its code,
 * fetching title or elevation lines as the code requires. The parsing helpers hand an InputError
 * back through std::optional, and an empty result means success, so the first failure ends the
 * group. start_case must run before the first group, because groups overwrite only parts of the
 * case and later groups rely on what earlier ones left.
 */
#include "linkpred/deck.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "vtprop/vtprop.hpp"

namespace linkpred {

namespace {

// The default lists hold the stored deviates, not values recomputed from 50, 90, 10.
constexpr PercentList kDefaultList = [] {
  // The entries past the count of three stay zero; readers must go by count, not by the array
  // size.
  PercentList list{3, {}, {}};
  for (std::size_t i = 0; i < 3; ++i) {
    list.percent[i] = vtprop::kLinkpredDefaultPercent[i];
    list.deviate[i] = vtprop::kLinkpredDefaultDeviates[i];
  }
  return list;
}();

// Record codes of column 2 of a control record.
enum Code : std::int32_t {
  // A blank column reads as 0, so a control record with nothing in column 2 acts as an END record.
  kEnd = 0,
  kTitle = 1,
  kProfile = 2,
  kReliability = 3,
  kConfidence = 4,
  kParameters = 7,
  kRun = 8,
  kReset = 9,
};

// Columns 7 to 10 belong to no field and are not checked.
struct ControlRecord {
  std::array<std::int32_t, 6> digit;  // columns 1 to 6
  std::array<float, 7> value;         // columns 11-20, ..., 71-80
};

// Columns 4 and 5 belong to no field. A nonzero last marks the final record of the profile, and
// count tells how many of the elevations are meant.
struct ElevationRecord {
  std::int32_t last;                  // column 1
  std::int32_t count;                 // columns 2-3
  std::array<float, 15> elevation;    // columns 6-10, ..., 76-80
};

InputError not_a_number(std::int64_t line, int first, int last) {
  return {InputError::Kind::not_a_number, line, first, last, 0};
}

// Columns are 1-based and inclusive, and number is the line number for the diagnostic. The output
// is written only on success.
std::optional<InputError> read_integer(std::string_view line, std::int64_t number, int first,
                                       int last, std::int32_t& out) {
  const auto value = textio::read_integer_field(textio::columns(line, first, last));
  if (!value) return not_a_number(number, first, last);
  out = *value;
  return std::nullopt;
}

std::optional<InputError> read_real(std::string_view line, std::int64_t number, int first,
                                    int last, float& out) {
  const auto value = textio::read_real_field(textio::columns(line, first, last));
  if (!value) return not_a_number(number, first, last);
  out = *value;
  return std::nullopt;
}

// Every field of the layout is read and checked, used by the code or not.
std::optional<InputError> parse_control(std::string_view line, std::int64_t number,
                                        ControlRecord& record) {
  for (int k = 0; k < 6; ++k) {
    if (auto e = read_integer(line, number, k + 1, k + 1, record.digit[k])) return e;
  }
  for (int k = 0; k < 7; ++k) {
    // Fields are ten columns wide: k = 1 gives columns 21-30 and k = 6 gives 71-80.
    const int first = 11 + 10 * k;
    if (auto e = read_real(line, number, first, first + 9, record.value[k])) return e;
  }
  return std::nullopt;
}

std::optional<InputError> parse_elevations(std::string_view line, std::int64_t number,
                                           ElevationRecord& record) {
  if (auto e = read_integer(line, number, 1, 1, record.last)) return e;
  if (auto e = read_integer(line, number, 2, 3, record.count)) return e;
  // All 15 fields are parsed whatever count says, so text after the last counted elevation is
  // still an error.
  for (int k = 0; k < 15; ++k) {
    const int first = 6 + 5 * k;
    if (auto e = read_real(line, number, first, first + 4, record.elevation[k])) return e;
  }
  return std::nullopt;
}

// Columns 1 to 60 exactly as read, blanks included; a short line is padded with blanks.
std::string title_text(std::string_view line) {
  std::string text(line.substr(0, std::min(line.size(), kTitleLength)));
  text.resize(kTitleLength, ' ');
  return text;
}

// The positive values in the order given, each with its deviate; none gives 50 percent.
void replace_list(PercentList& list, const std::array<float, 7>& values) {
  list.count = 0;
  for (const float value : values) {
    // Zero and negative fields are skipped without leaving a gap: 50, blank, 90 gives a count of
    // 2. The seven input fields match kListRoom, so the index stays in range.
    if (value > 0.0f) {
      list.percent[static_cast<std::size_t>(list.count)] = value;
      list.deviate[static_cast<std::size_t>(list.count)] = vt::QERFI(value / 100.0f);
      ++list.count;
    }
  }
  // The list is never left empty; 50 percent is the median, whose deviate is exactly 0.
  if (list.count == 0) {
    list.count = 1;
    list.percent[0] = 50.0f;
    list.deviate[0] = 0.0f;
  }
}

void apply_parameters(const ControlRecord& record, LinkCase& link_case, vt::Model& model) {
  const auto& v = record.value;
  // Column 3 is always taken: a blank column selects horizontal polarization.
  link_case.polarization = std::min(record.digit[2], 1);
  // A blank or zero column keeps the climate, and digits 8 and 9 are taken as 7. Change level 5
  // goes with a new climate here just as in reset_case.
  if (record.digit[3] > 0) {
    model.control.climate = std::min(record.digit[3], 7);
    model.control.change_level = 5;
  }
  if (v[0] > 0.0f) link_case.frequency = v[0];
  if (v[1] > 0.0f) model.path.antenna_height[0] = v[1];
  if (v[2] > 0.0f) model.path.antenna_height[1] = v[2];
  // The given surface refractivity first: a sea-level value on the same record wins.
  if (v[4] > 0.0f) link_case.given_surface_refractivity = v[4];
  // Clearing the given surface value is what makes the sea-level value count, since a given value
  // above 0 is used as it stands.
  if (v[3] > 0.0f) {
    link_case.sea_level_refractivity = v[3];
    link_case.given_surface_refractivity = 0.0f;
  }
  // The ground constants come as a pair: the conductivity is taken whatever it is.
  if (v[5] > 0.0f) {
    link_case.permittivity = v[5];
    link_case.conductivity = v[6];
  }
}

// Distance and interval: either may be derived from the other and the number of
// intervals; the interval stored in the profile always comes from the distance.
void finish_profile(const ControlRecord& record, LinkCase& link_case) {
  auto& profile = link_case.profile;
  const std::int32_t np = link_case.last_point_index;
  profile[0] = static_cast<float>(np);
  link_case.path_distance_km = record.value[0];
  link_case.interval_km = record.value[1];
  link_case.profile_valid = false;
  // A single elevation gives index 0 and so no interval. Returning here also keeps the divisions
  // below away from zero.
  if (np <= 0) return;
  if (link_case.path_distance_km <= 0.0f) {
    link_case.path_distance_km = profile[0] * link_case.interval_km;
  }
  // With 101 elevations, a distance of 50 km and a blank interval, np is 100, the interval becomes
  // 0.5 km and profile[1] becomes 500 m.
  if (link_case.interval_km <= 0.0f) {
    link_case.interval_km = link_case.path_distance_km / profile[0];
  }
  profile[1] = 1000.0f * link_case.path_distance_km / profile[0];
  // When both values are given they must agree to within half an interval: 100 intervals of 0.5 km
  // accept distances strictly between 49.75 and 50.25 km. If both are blank the distance stays 0
  // and the profile is invalid.
  link_case.profile_valid =
      link_case.path_distance_km > 0.0f && np <= kMaxPointIndex &&
      std::fabs(link_case.path_distance_km - profile[0] * link_case.interval_km) <
          0.5f * link_case.interval_km;
}

}  // namespace

void reset_case(LinkCase& c, vt::Model& model) {
  c.frequency = 100.0f;
  c.sea_level_refractivity = 310.0f;
  c.given_surface_refractivity = 0.0f;
  c.permittivity = 15.0f;
  c.conductivity = 0.005f;
  c.polarization = 1;
  c.reliability = kDefaultList;
  c.confidence = kDefaultList;
  // Only the flag is cleared; the title text stays until another title record replaces it.
  c.has_title = false;
  // The stored elevations stay; without a valid profile nothing reads them.
  c.last_point_index = -1;
  c.path_distance_km = 0.0f;
  c.interval_km = 0.0f;
  c.profile_valid = false;
  model.path.antenna_height[0] = 3.0f;
  model.path.antenna_height[1] = 3.0f;
  model.control.climate = 5;
  model.control.change_level = 5;
}

void start_case(LinkCase& c, vt::Model& model) {
  c.title.assign(kTitleLength, ' ');
  c.second_title.assign(kTitleLength, ' ');
  c.profile.fill(0.0f);
  c.has_second_title = false;
  c.report_pending = false;
  c.end_requested = false;
  // Sets the fields not assigned above, so that together the two functions initialise the whole
  // case.
  reset_case(c, model);
}

std::string describe(const InputError& error, std::string_view program) {
  std::string text(program);
  text += ": line ";
  text += std::to_string(error.line);
  if (error.kind == InputError::Kind::input_ended) {
    text += ": input ended before an END record";
    return text;
  }
  if (error.kind == InputError::Kind::read_failed) {
    text += ": the input could not be read: ";
    text += std::strerror(error.error_number);
    return text;
  }
  // Control digits occupy one column and give "column 3"; wider fields give a range.
  if (error.first_column == error.last_column) {
    text += ", column ";
    text += std::to_string(error.first_column);
  } else {
    text += ", columns ";
    text += std::to_string(error.first_column);
    text += '-';
    text += std::to_string(error.last_column);
  }
  text += ": not a number";
  return text;
}

std::optional<InputError> DeckReader::next_line() {
  if (lines_.next(line_)) return std::nullopt;
  // A failed read and a plain end of input both make next() return false; only the error value
  // tells them apart.
  if (lines_.error() != 0) {
    return InputError{InputError::Kind::read_failed, lines_.next_line_number(), 0, 0,
                      lines_.error()};
  }
  return InputError{InputError::Kind::input_ended, lines_.next_line_number(), 0, 0, 0};
}

std::optional<InputError> DeckReader::read_group(LinkCase& c, vt::Model& model) {
  if (auto e = next_line()) return e;
  ControlRecord record;
  if (auto e = parse_control(line_, lines_.line_number(), record)) return e;
  // Set anew by each control record, so a request lasts for one group and the caller has to act on
  // it before reading the next. A nonzero column 1 asks for a run with any code, after the group
  // has been applied.
  c.report_pending = record.digit[0] != 0;

  switch (record.digit[1]) {
    case kEnd:
      c.end_requested = true;
      break;
    case kTitle:
      if (auto e = next_line()) return e;
      c.title = title_text(line_);
      c.has_title = true;
      break;
    case kProfile: {
      // Each profile group decides this afresh: a blank column 3 drops the second title of an
      // earlier profile.
      c.has_second_title = record.digit[2] != 0;
      if (c.has_second_title) {
        if (auto e = next_line()) return e;
        c.second_title = title_text(line_);
      }
      // The factor in columns 31-40 converts the elevations to metres; blank, zero or negative
      // means they are taken unscaled.
      const float scale = record.value[2] > 0.0f ? record.value[2] : 1.0f;
      // Starting at -1 makes the index of the last elevation equal the number of intervals: 16
      // elevations end at 15.
      c.last_point_index = -1;
      for (;;) {
        if (auto e = next_line()) return e;
        ElevationRecord elevations;
        if (auto e = parse_elevations(line_, lines_.line_number(), elevations)) return e;
        const std::int32_t count = std::min(elevations.count, 15);
        // A record without elevations ends the profile too, whatever its column 1 holds.
        if (count <= 0) break;
        for (std::int32_t k = 0; k < count; ++k) {
          // Elevations beyond the room are counted, which makes the profile invalid.
          if (c.last_point_index < std::numeric_limits<std::int32_t>::max()) ++c.last_point_index;
          if (c.last_point_index <= kMaxPointIndex) {
            // Elevations start at element 2, behind the interval count and length, so index 600
            // fills element 602, the last one.
            c.profile[static_cast<std::size_t>(2 + c.last_point_index)] =
                elevations.elevation[static_cast<std::size_t>(k)] * scale;
          }
        }
        // Tested after storing, so the elevations on the final record still count.
        if (elevations.last != 0) break;
      }
      finish_profile(record, c);
      break;
    }
    case kReliability:
      replace_list(c.reliability, record.value);
      break;
    case kConfidence:
      replace_list(c.confidence, record.value);
      break;
    case kParameters:
      apply_parameters(record, c, model);
      break;
    case kRun:
      // Code 8 requests a run even when column 1 is blank.
      c.report_pending = true;
      break;
    case kReset:
      reset_case(c, model);
      break;
    default:  // codes 5 and 6 change nothing
      break;
  }
  return std::nullopt;
}

}  // namespace linkpred

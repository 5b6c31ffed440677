// The point-to-point case and the deck reader that changes it.
//
// A deck is a sequence of fixed-column records, one per line. Every group starts with a
// control record; its code decides which records follow (a title, the elevation records
// of a profile). A record changes only what it names, so the case survives each run and
// a later record can change one parameter and run again.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "textio/input.hpp"
#include "vt/model.hpp"

namespace linkpred {

// Room of the terrain profile: 601 elevations, 600 intervals.
inline constexpr std::int32_t kMaxPointIndex = 600;
inline constexpr std::size_t kProfileFloats = 2 + kMaxPointIndex + 1;
// Entries of a reliability or confidence list.
inline constexpr std::size_t kListRoom = 7;
// Characters of a title record.
inline constexpr std::size_t kTitleLength = 60;

// Reliabilities or confidences in percent, in the order given, with their standard
// normal deviates (upper-tail probability percent / 100).
struct PercentList {
  std::int32_t count;
  std::array<float, kListRoom> percent;
  std::array<float, kListRoom> deviate;
};

// Everything the deck has said so far. The model inputs that live in the model records
// (antenna heights, climate, change level) are kept there, not here.
struct LinkCase {
  float frequency;                   // MHz
  float sea_level_refractivity;      // N-units, reduced with the profile's mean elevation
  float given_surface_refractivity;  // N-units, used as given when above 0
  float permittivity;                // relative permittivity of the ground
  float conductivity;                // S/m
  std::int32_t polarization;         // 0 horizontal, 1 vertical
  PercentList reliability;
  PercentList confidence;
  std::string title;                 // 60 characters as read
  bool has_title;
  std::string second_title;          // 60 characters as read
  bool has_second_title;
  // Element 0 the number of intervals, element 1 the interval in metres, then the
  // elevations in metres; its content counts only while profile_valid holds.
  std::array<float, kProfileFloats> profile;
  // Also counts elevations that found no room; it stops at the largest value instead of
  // wrapping, so no length of profile can make it look valid again.
  std::int32_t last_point_index;
  float path_distance_km;
  float interval_km;
  bool profile_valid;
  bool report_pending;               // the last control record asked for a run
  bool end_requested;                // an END record was read
};

// The state at program start: every default applied, nothing pending, no second title.
void start_case(LinkCase& link_case, vt::Model& model);

// RESET: restores the defaults of the case and of the model inputs (antenna heights
// 3 m and 3 m, climate 5, change level 5) and discards the profile. The second-title
// flag and the run and end requests are left as they are.
void reset_case(LinkCase& link_case, vt::Model& model);

// A record that cannot be read: a field that is not a number, the end of the input
// where another record was needed, or input that could not be read at all.
struct InputError {
  enum class Kind { not_a_number, input_ended, read_failed };
  Kind kind;
  std::int64_t line;  // 1-based; for input_ended and read_failed the line that was missing
  int first_column;   // the field, for not_a_number
  int last_column;
  int error_number;   // the errno value, for read_failed
};

// The one-line diagnostic, without its line end, e.g.
// "linkpred: line 7, columns 21-30: not a number" or
// "linkpred: line 1: the input could not be read: Is a directory".
std::string describe(const InputError& error, std::string_view program);

// Reads control records and the records they pull in, 80 columns per line.
class DeckReader {
 public:
  explicit DeckReader(std::FILE* in) : lines_(in, 80) {}

  // Reads one control record and every record its code pulls in, and applies them to
  // the case and the model inputs. On an error the case may hold part of the group.
  std::optional<InputError> read_group(LinkCase& link_case, vt::Model& model);

 private:
  // The next line into line_, or the input_ended error.
  std::optional<InputError> next_line();

  textio::LineReader lines_;
  std::string line_;
};

}  // namespace linkpred

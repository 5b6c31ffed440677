// The deck reader: which records it reads at which columns, and what each leaves in
// the case and in the model inputs.
#include <cmath>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "linkpred/deck.hpp"
#include "vt/model.hpp"

namespace {

using linkpred::InputError;
using linkpred::LinkCase;

// Columns 1 to 10 as given, then each value right-justified in its 10-column field.
std::string control(std::string_view digits, std::initializer_list<std::string_view> values = {}) {
  // Builds one control record. A string shorter than 10 columns is padded with blanks, so an empty
  // one gives a blank record, which is the END record.
  std::string line(digits);
  line.resize(10, ' ');
  for (std::string_view v : values) {
    // A value may have at most 10 characters, because the subtraction is unsigned and would wrap.
    // Value k ends in column 10 + 10k: "250" as value 1 fills columns 18 to 20. An empty value
    // leaves a blank field, and seven values reach column 80.
    line.append(10 - v.size(), ' ');
    line += v;
  }
  return line + "\n";
}

// Last digit in column 1, the count in columns 2-3, elevations in 5-column fields from
// column 6.
std::string elevations(int last, int count, const std::vector<int>& values) {
  char head[8];
  // One digit, a count of width 2 and two blanks make the five columns before the first elevation.
  // The count is written as given, not taken from the list, so that a test can let the two
  // disagree. For example (1, 2, {10, 1000}) gives "1 2     10 1000".
  std::snprintf(head, sizeof head, "%d%2d  ", last, count);
  std::string line(head);
  for (int v : values) {
    char field[16];
    std::snprintf(field, sizeof field, "%5d", v);
    line += field;
  }
  return line + "\n";
}

// n elevations 0, 1, 2, ... on records of 15, the last one marked.
std::string elevation_run(int n) {
  std::string out;
  int next = 0;
  // Each elevation equals its own index, so a test can check any stored point against its
  // position. With n = 601 this makes 40 full records and one holding the single value 600.
  while (next < n) {
    const int count = std::min(15, n - next);
    std::vector<int> values;
    for (int k = 0; k < count; ++k) values.push_back(next + k);
    // Advanced before the record is built, so that next == n holds just for the final one and sets
    // its last digit.
    next += count;
    out += elevations(next == n ? 1 : 0, count, values);
  }
  return out;
}

// What a deck leaves behind: the case, the model inputs and the error that stopped the reading, if
// any. The reader writes to both c and model, so they are kept and checked together.
struct Read {
  LinkCase c;
  vt::Model model{vt::Variant::standard};
  std::optional<InputError> error;
};

// Reads groups until an END record or an error.
std::unique_ptr<Read> read_deck(const std::string& deck,
                                const std::function<void(Read&)>& before = nullptr) {
  auto r = std::make_unique<Read>();
  linkpred::start_case(r->c, r->model);
  // Runs after the defaults are set and before the first record is read, so a test can replace a
  // default and see whether the deck restores it.
  if (before) before(*r);
  // fmemopen takes a writable buffer and reads from it in place, so the copy must live until the
  // stream is closed.
  std::string data = deck;
  // POSIX lets fmemopen refuse a size of zero, so an empty deck is read from an empty temporary
  // file instead.
  std::FILE* in = data.empty() ? std::tmpfile()
                               : fmemopen(data.data(), data.size(), "r");
  // One reader serves the whole deck, as its diagnostics count lines from the start of the deck
  // and not from the start of a group.
  linkpred::DeckReader reader(in);
  // A deck without an END record does not loop for ever: running out of input is itself reported
  // as an error.
  while (!r->c.end_requested) {
    r->error = reader.read_group(r->c, r->model);
    if (r->error) break;
  }
  std::fclose(in);
  return r;
}

// Compares exactly, without a tolerance, because the defaults are stored values. An ASSERT in here
// leaves just this function; the calling test goes on with its own checks.
void expect_default_case(const Read& r) {
  const LinkCase& c = r.c;
  EXPECT_EQ(c.frequency, 100.0f);
  EXPECT_EQ(c.sea_level_refractivity, 310.0f);
  EXPECT_EQ(c.given_surface_refractivity, 0.0f);
  EXPECT_EQ(c.permittivity, 15.0f);
  EXPECT_EQ(c.conductivity, 0.005f);
  EXPECT_EQ(c.polarization, 1);
  for (const auto* list : {&c.reliability, &c.confidence}) {
    // Guards the indexing below: with another count, the three entries would not be the default
    // list.
    ASSERT_EQ(list->count, 3);
    EXPECT_EQ(list->percent[0], 50.0f);
    EXPECT_EQ(list->percent[1], 90.0f);
    EXPECT_EQ(list->percent[2], 10.0f);
    // Stored constants, not recomputed deviates.
    EXPECT_EQ(list->deviate[0], 0.0f);
    EXPECT_EQ(list->deviate[1], -1.28155f);
    EXPECT_EQ(list->deviate[2], 1.28155f);
  }
  EXPECT_FALSE(c.has_title);
  // -1 means that no elevation has been read. The index of a single elevation is 0, so 0 cannot
  // stand for an empty profile.
  EXPECT_EQ(c.last_point_index, -1);
  EXPECT_EQ(c.path_distance_km, 0.0f);
  EXPECT_EQ(c.interval_km, 0.0f);
  EXPECT_FALSE(c.profile_valid);
  EXPECT_EQ(r.model.path.antenna_height[0], 3.0f);
  EXPECT_EQ(r.model.path.antenna_height[1], 3.0f);
  EXPECT_EQ(r.model.control.climate, 5);
  EXPECT_EQ(r.model.control.change_level, 5);
}

TEST(Defaults, AtStart) {
  // The deck is one blank line, the END record, which ends the reading without changing a setting.
  const auto r = read_deck("\n");
  ASSERT_FALSE(r->error);
  expect_default_case(*r);
  EXPECT_FALSE(r->c.has_second_title);
  EXPECT_FALSE(r->c.report_pending);
  EXPECT_TRUE(r->c.end_requested);
}

// Reads the groups of `deck` one at a time, calling `between` after each.
std::unique_ptr<Read> read_groups(const std::string& deck, int groups,
                                  const std::function<void(Read&, int)>& between) {
  // Unlike read_deck, this stops after a given number of groups and does not look at
  // end_requested. A deck can therefore lack an END record, and the state between two groups can
  // be seen. The deck must not be empty, since there is no temporary file to stand in for it here.
  auto r = std::make_unique<Read>();
  linkpred::start_case(r->c, r->model);
  std::string data = deck;
  std::FILE* in = fmemopen(data.data(), data.size(), "r");
  linkpred::DeckReader reader(in);
  for (int k = 0; k < groups && !r->error; ++k) {
    r->error = reader.read_group(r->c, r->model);
    // Called with the group's index from 0, also after a group that failed; the loop condition
    // then stops the reading.
    between(*r, k);
  }
  std::fclose(in);
  return r;
}

TEST(Defaults, ResetRestoresAllButTheSecondTitle) {
  // Five groups: the title with its line, the parameters, the reliability list, the confidence
  // list, and the profile with its second title and elevations. They are groups 0 to 4, and the
  // RESET added below is group 5.
  const std::string changes =
      control(" 1") + "TITLE\n" +
      control(" 713", {"250", "20", "30", "290", "330", "4", "0.01"}) +
      control(" 3", {"1", "2"}) + control(" 4", {"5"}) +
      control(" 21", {"10", "1"}) + "SECOND TITLE\n" + elevation_run(11);
  const auto r = read_groups(changes + control(" 9"), 6, [](Read& x, int group) {
    if (group != 4) return;
    // Everything differs from the defaults before the RESET, and the climate's set-up
    // has been used since (level 0).
    ASSERT_TRUE(x.c.profile_valid);
    ASSERT_TRUE(x.c.has_title);
    ASSERT_EQ(x.c.frequency, 250.0f);
    ASSERT_EQ(x.c.sea_level_refractivity, 290.0f);
    ASSERT_EQ(x.c.conductivity, 0.01f);
    ASSERT_EQ(x.c.reliability.count, 2);
    ASSERT_EQ(x.c.confidence.count, 1);
    ASSERT_EQ(x.model.path.antenna_height[1], 30.0f);
    ASSERT_EQ(x.model.control.climate, 3);
    // Set by hand, as the deck has no field for it. The RESET must bring it back to 5 together
    // with the climate.
    x.model.control.change_level = 0;
  });
  ASSERT_FALSE(r->error);
  expect_default_case(*r);
  EXPECT_TRUE(r->c.has_second_title);
  // Thirteen columns, so the comparison takes in the first blank of the padding after the twelve
  // letters of the title.
  EXPECT_EQ(r->c.second_title.substr(0, 13), "SECOND TITLE ");
  EXPECT_FALSE(r->c.end_requested);
}

TEST(RunRequests, DecidedAfreshByEveryControlRecord) {
  struct Row {
    const char* record;
    bool pending;
    bool end;
  };
  // A digit in column 1 asks for a run whatever the code in column 2, and code 8 asks for one by
  // itself. Code 0, or a blank, ends the deck: "10" does both, a blank record only the second.
  // None of these codes takes further lines, so each row is one group.
  const Row rows[] = {
      {" 8", true, false},  {"18", true, false},  {" 5", false, false},
      {"15", true, false},  {"16", true, false},  {"19", true, false},
      {"17", true, false},  {"10", true, true},   {"", false, true},
  };
  for (const Row& row : rows) {
    // A pending run from an earlier record does not carry over.
    const auto r = read_groups(control("18") + control(row.record), 2, [](Read&, int) {});
    ASSERT_FALSE(r->error) << row.record;
    EXPECT_EQ(r->c.report_pending, row.pending) << '"' << row.record << '"';
    EXPECT_EQ(r->c.end_requested, row.end) << '"' << row.record << '"';
  }
}

// One row per deck fragment: what the case holds once the fragment and a blank END
// record have been read.
struct CaseRow {
  const char* why;
  std::string deck;
  std::function<void(const Read&)> check;
};

// Lets GoogleTest print the row's description in place of its raw bytes. It is found by
// argument-dependent lookup, so it must stay in the namespace of CaseRow.
void PrintTo(const CaseRow& row, std::ostream* os) { *os << row.why; }

class DeckFragment : public ::testing::TestWithParam<CaseRow> {};

TEST_P(DeckFragment, LeavesTheCase) {
  const CaseRow& row = GetParam();
  // The added blank line must be read as a control record, so a fragment has to close its own
  // profile. An open profile would take the blank line as its end, and the deck would then run out
  // without an END record.
  const auto r = read_deck(row.deck + "\n");
  // The message is evaluated only when the assertion fails, that is, when there is an error to
  // dereference.
  ASSERT_FALSE(r->error) << linkpred::describe(*r->error, "linkpred");
  ASSERT_TRUE(r->c.end_requested);
  row.check(*r);
}

// A percentage is taken as an upper-tail probability: 10 gives +1.28, 50 gives 0 and 90 gives
// -1.28. The checks below therefore negate these constants for percentages above 50.
const float kQuantile10 = 1.2815516f;  // upper-tail 10 % point of the standard normal
const float kQuantile5 = 1.6448536f;   // upper-tail 5 % point
const float kQerfiAccuracy = 5e-4f;    // the rational approximation's error bound

// In the second row "18" would request a run if it were read as a control record; as a title it is
// just two characters and 58 blanks. In the row on columns 7 to 10 the value 200 ends in column
// 20, so field 1 is read although unreadable text stands right before it. In the last row the 7 in
// column 80 touches the text after it, and would be unreadable if the field ran on.
INSTANTIATE_TEST_SUITE_P(
    Codes, DeckFragment,
    ::testing::Values(
        CaseRow{"title: the next line, 60 columns as read, blanks kept",
                control(" 1") + "  A TITLE   WITH BLANKS" + std::string(40, 'x') + "TAIL\n",
                [](const Read& r) {
                  EXPECT_TRUE(r.c.has_title);
                  // The text before the x's has 23 columns, so 37 of the 40 x's fit into the 60.
                  EXPECT_EQ(r.c.title, "  A TITLE   WITH BLANKS" + std::string(37, 'x'));
                }},
        CaseRow{"title: a short line is padded, a record-like line is only text",
                control(" 1") + "18\n",
                [](const Read& r) { EXPECT_EQ(r.c.title, "18" + std::string(58, ' ')); }},
        CaseRow{"codes 5 and 6 change nothing but the run request",
                control(" 5", {"200"}) + control("16", {"300"}),
                [](const Read& r) { expect_default_case(r); }},
        CaseRow{"columns 7 to 10 of a control record are not read",
                " 7    abcd       200\n",
                [](const Read& r) { EXPECT_EQ(r.c.frequency, 200.0f); }},
        CaseRow{"columns past 80 are not read",
                control(" 7", {"200", "", "", "", "", "", "7"}).substr(0, 80) + "garbage\n",
                [](const Read& r) { EXPECT_EQ(r.c.frequency, 200.0f); }}));

// The seven values of a parameter record are, in order, the frequency, the two antenna heights,
// the sea-level refractivity, the given surface refractivity, the permittivity and the
// conductivity. Column 3 holds the polarization and column 4 the climate. Many rows start with "
// 71" so that the polarization stays at its default of 1.
INSTANTIATE_TEST_SUITE_P(
    Parameters, DeckFragment,
    ::testing::Values(
        CaseRow{"each value at its columns",
                control(" 7", {"250", "12.5", "40", "320"}),
                [](const Read& r) {
                  EXPECT_EQ(r.c.frequency, 250.0f);
                  EXPECT_EQ(r.model.path.antenna_height[0], 12.5f);
                  EXPECT_EQ(r.model.path.antenna_height[1], 40.0f);
                  EXPECT_EQ(r.c.sea_level_refractivity, 320.0f);
                  EXPECT_EQ(r.c.permittivity, 15.0f);
                }},
        CaseRow{"value 1 ends in column 20, value 2 starts in column 21",
                " 7" + std::string(16, ' ') + "125\n",
                [](const Read& r) {
                  // The digits stand in columns 19 to 21, so the field border splits 125 into 12
                  // and 5. The blanks after the 5 are not read as zeros, or the height would be
                  // far larger.
                  EXPECT_EQ(r.c.frequency, 12.0f);
                  EXPECT_EQ(r.model.path.antenna_height[0], 5.0f);
                }},
        CaseRow{"blank column 3 selects horizontal polarization",
                control(" 7", {"200"}),
                [](const Read& r) {
                  // The polarization is set by each parameter record, so a blank here changes it
                  // from 1 to 0, whereas a blank value keeps its setting. The next row uses this:
                  // its first record clears the digit, so that the 1 it finds must come from the
                  // 5.
                  EXPECT_EQ(r.c.polarization, 0);
                  EXPECT_EQ(r.c.frequency, 200.0f);
                }},
        CaseRow{"a polarization digit above 1 counts as 1",
                control(" 7") + control(" 75"),
                [](const Read& r) { EXPECT_EQ(r.c.polarization, 1); }},
        CaseRow{"zero, blank and negative values keep the settings",
                control(" 71", {"0", "-4", "", "-1", "-300", "-3", "0.2"}),
                [](const Read& r) {
                  // A value must be above zero to be taken, so a blank, which reads as zero, and a
                  // negative one have the same effect.
                  EXPECT_EQ(r.c.frequency, 100.0f);
                  EXPECT_EQ(r.model.path.antenna_height[0], 3.0f);
                  EXPECT_EQ(r.model.path.antenna_height[1], 3.0f);
                  EXPECT_EQ(r.c.sea_level_refractivity, 310.0f);
                  EXPECT_EQ(r.c.given_surface_refractivity, 0.0f);
                  EXPECT_EQ(r.c.permittivity, 15.0f);
                  EXPECT_EQ(r.c.conductivity, 0.005f);  // value 7 alone is not taken
                }},
        CaseRow{"value 6 takes value 7 with it, even blank",
                control(" 71", {"", "", "", "", "", "4"}),
                [](const Read& r) {
                  // The sign test is made on value 6 alone. Once that is positive, value 7 is
                  // stored unchecked, so a deck that changes the permittivity has to repeat the
                  // conductivity.
                  EXPECT_EQ(r.c.permittivity, 4.0f);
                  EXPECT_EQ(r.c.conductivity, 0.0f);
                }},
        CaseRow{"value 6 takes value 7 with it, even negative",
                control(" 71", {"", "", "", "", "", "81", "-5"}),
                [](const Read& r) {
                  EXPECT_EQ(r.c.permittivity, 81.0f);
                  EXPECT_EQ(r.c.conductivity, -5.0f);
                }},
        CaseRow{"value 5 alone is the given surface refractivity",
                control(" 71", {"", "", "", "", "330"}),
                [](const Read& r) {
                  // The surface value is kept in its own field and leaves the sea-level one at its
                  // default.
                  EXPECT_EQ(r.c.given_surface_refractivity, 330.0f);
                  EXPECT_EQ(r.c.sea_level_refractivity, 310.0f);
                }},
        CaseRow{"value 5 before value 4: both on one record leave no given value",
                control(" 71", {"", "", "", "301", "330"}),
                [](const Read& r) {
                  // The order of the two steps decides this: value 5 is stored first, then value 4
                  // sets the sea-level refractivity and clears the given value to 0. In the
                  // opposite order 330 would remain.
                  EXPECT_EQ(r.c.sea_level_refractivity, 301.0f);
                  EXPECT_EQ(r.c.given_surface_refractivity, 0.0f);
                }},
        CaseRow{"a later value 4 clears an earlier value 5",
                control(" 71", {"", "", "", "", "330"}) + control(" 71", {"", "", "", "290"}),
                [](const Read& r) {
                  EXPECT_EQ(r.c.sea_level_refractivity, 290.0f);
                  EXPECT_EQ(r.c.given_surface_refractivity, 0.0f);
                }},
        CaseRow{"climate digit, and climate 0 keeps the climate",
                control(" 713") + control(" 71"),
                [](const Read& r) { EXPECT_EQ(r.model.control.climate, 3); }},
        CaseRow{"a climate digit above 7 counts as 7",
                control(" 719"),
                [](const Read& r) { EXPECT_EQ(r.model.control.climate, 7); }}));

TEST(Parameters, AClimateRaisesTheChangeLevelToFive) {
  // Lowers the level before the deck is read, because the default is already 5 and would hide
  // whether the record set it.
  const auto set = [](Read& r) { r.model.control.change_level = 0; };
  EXPECT_EQ(read_deck(control(" 712") + "\n", set)->model.control.change_level, 5);
  // The record changes the frequency but has no climate digit, so the level stays at 0. Raising it
  // is tied to the climate and not to the parameter record as such.
  EXPECT_EQ(read_deck(control(" 71", {"200"}) + "\n", set)->model.control.change_level, 0);
}

// A profile record gives the distance in km, the interval in km and a scale factor. The stored
// profile has the number of intervals at index 0, the interval in metres at index 1 and the
// elevations from index 2. A profile is valid when the distance and the number of intervals times
// the given interval differ by less than half an interval; a missing distance or interval is
// worked out from the other.
INSTANTIATE_TEST_SUITE_P(
    Profile, DeckFragment,
    ::testing::Values(
        CaseRow{"10 km in 1 km intervals with 11 elevations",
                control(" 2", {"10", "1"}) + elevation_run(11),
                [](const Read& r) {
                  EXPECT_TRUE(r.c.profile_valid);
                  EXPECT_EQ(r.c.last_point_index, 10);
                  EXPECT_EQ(r.c.profile[0], 10.0f);
                  EXPECT_EQ(r.c.profile[1], 1000.0f);
                  for (int k = 0; k <= 10; ++k) EXPECT_EQ(r.c.profile[2 + k], float(k));
                  EXPECT_EQ(r.c.path_distance_km, 10.0f);
                  EXPECT_EQ(r.c.interval_km, 1.0f);
                  EXPECT_FALSE(r.c.has_second_title);
                }},
        CaseRow{"13 elevations over 10 km in 1 km intervals do not agree",
                control(" 2", {"10", "1"}) + elevation_run(13),
                [](const Read& r) {
                  // Thirteen elevations span 12 intervals, or 12 km, which is 2 km off the given
                  // 10 km where less than 0.5 km is allowed.
                  EXPECT_FALSE(r.c.profile_valid);
                  EXPECT_EQ(r.c.last_point_index, 12);
                }},
        CaseRow{"a distance 0.4 interval off the count still agrees",
                control(" 2", {"10.4", "1"}) + elevation_run(11),
                [](const Read& r) {
                  EXPECT_TRUE(r.c.profile_valid);
                  // Written as a float expression, since EXPECT_EQ compares exactly and a rounded
                  // literal could differ in the last bit.
                  EXPECT_EQ(r.c.profile[1], 1000.0f * 10.4f / 10.0f);  // from the distance
                }},
        CaseRow{"a distance exactly half an interval off does not",
                control(" 2", {"10.5", "1"}) + elevation_run(11),
                [](const Read& r) { EXPECT_FALSE(r.c.profile_valid); }},
        CaseRow{"the stored interval comes from the distance, not the given interval",
                control(" 2", {"10", "1.04"}) + elevation_run(11),
                [](const Read& r) {
                  EXPECT_TRUE(r.c.profile_valid);  // 10 vs 10.4: within 0.52
                  EXPECT_EQ(r.c.profile[1], 1000.0f);
                  // The interval as given stays in the case, while the profile holds the one that
                  // fits the distance: 10 km over 10 intervals is 1000 m.
                  EXPECT_EQ(r.c.interval_km, 1.04f);
                }},
        CaseRow{"no distance: distance from the count of intervals",
                control(" 2", {"", "2"}) + elevation_run(11),
                [](const Read& r) {
                  EXPECT_TRUE(r.c.profile_valid);
                  // Eleven elevations make 10 intervals, and 10 * 2 km = 20 km.
                  EXPECT_EQ(r.c.path_distance_km, 20.0f);
                  EXPECT_EQ(r.c.profile[1], 2000.0f);
                }},
        CaseRow{"no interval: interval from the distance",
                control(" 2", {"20"}) + elevation_run(9),
                [](const Read& r) {
                  EXPECT_TRUE(r.c.profile_valid);
                  // Nine elevations make 8 intervals, and 20 km / 8 = 2.5 km.
                  EXPECT_EQ(r.c.interval_km, 2.5f);
                  EXPECT_EQ(r.c.profile[1], 2500.0f);
                }},
        CaseRow{"neither distance nor interval",
                control(" 2") + elevation_run(11),
                [](const Read& r) {
                  EXPECT_FALSE(r.c.profile_valid);
                  EXPECT_EQ(r.c.path_distance_km, 0.0f);
                  EXPECT_EQ(r.c.interval_km, 0.0f);
                }},
        CaseRow{"a single elevation is no profile; distance and interval stay as given",
                control(" 2", {"10", "1"}) + elevations(1, 1, {5}),
                [](const Read& r) {
                  // One elevation gives zero intervals, so there is nothing to divide the distance
                  // by and neither given value is replaced.
                  EXPECT_FALSE(r.c.profile_valid);
                  EXPECT_EQ(r.c.last_point_index, 0);
                  EXPECT_EQ(r.c.profile[0], 0.0f);
                  EXPECT_EQ(r.c.path_distance_km, 10.0f);
                  EXPECT_EQ(r.c.interval_km, 1.0f);
                }},
        CaseRow{"a count above 15 takes the 15 fields",
                control(" 2", {"", "1"}) +
                    elevations(1, 20, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}),
                [](const Read& r) {
                  // The count is cut to the 15 fields that a record has, so the last index is 14
                  // and not 19.
                  EXPECT_EQ(r.c.last_point_index, 14);
                  EXPECT_EQ(r.c.profile[2 + 14], 14.0f);
                }},
        CaseRow{"a count of 0 ends the profile and stores nothing of its record",
                control(" 2", {"", "1"}) + elevations(0, 3, {7, 8, 9}) +
                    elevations(0, 0, {100, 100, 100}) + control(" 7", {"200"}),
                [](const Read& r) {
                  // The three values of 100 stand on the record with the count of 0. Had they been
                  // stored, the last index would be 5.
                  EXPECT_EQ(r.c.last_point_index, 2);
                  EXPECT_TRUE(r.c.profile_valid);
                  EXPECT_EQ(r.c.profile[2 + 2], 9.0f);
                  EXPECT_EQ(r.c.frequency, 200.0f);  // the next line was a control record
                }},
        CaseRow{"a negative count ends the profile as well",
                control(" 2", {"", "1"}) + elevations(0, 3, {7, 8, 9}) + "0-2\n",
                [](const Read& r) { EXPECT_EQ(r.c.last_point_index, 2); }},
        CaseRow{"a blank line inside a profile ends the profile, not the deck",
                control(" 2", {"", "1"}) + elevations(0, 3, {7, 8, 9}) + "\n" +
                    control(" 7", {"200"}),
                [](const Read& r) {
                  EXPECT_EQ(r.c.last_point_index, 2);
                  EXPECT_EQ(r.c.frequency, 200.0f);
                }},
        CaseRow{"the last digit ends the profile after its elevations",
                control(" 2", {"", "1"}) + elevations(2, 2, {7, 8}) + control(" 7", {"200"}),
                [](const Read& r) {
                  // The digit here is 2, not 1, and still marks the last record. Its own
                  // elevations are stored before the profile ends.
                  EXPECT_EQ(r.c.last_point_index, 1);
                  EXPECT_EQ(r.c.frequency, 200.0f);
                }},
        CaseRow{"601 elevations fill the room",
                control(" 2", {"", "0.1"}) + elevation_run(601),
                [](const Read& r) {
                  EXPECT_TRUE(r.c.profile_valid);
                  // The last elevation goes to index 602, after the two leading entries, so the
                  // profile array needs at least 603 places.
                  EXPECT_EQ(r.c.last_point_index, 600);
                  EXPECT_EQ(r.c.profile[2 + 600], 600.0f);
                }},
        CaseRow{"more than 601 elevations are counted, not stored",
                control(" 2", {"", "0.1"}) + elevation_run(615),
                [](const Read& r) {
                  // The counted intervals reach profile[0] although the elevations past the 601st
                  // are not there. Code that uses profile[0] as a loop bound must check
                  // profile_valid first, or it would run beyond the stored points.
                  EXPECT_FALSE(r.c.profile_valid);
                  EXPECT_EQ(r.c.last_point_index, 614);
                  EXPECT_EQ(r.c.profile[0], 614.0f);
                  EXPECT_EQ(r.c.profile[2 + 600], 600.0f);
                }},
        CaseRow{"the scale factor converts the elevations",
                control(" 2", {"", "1", "0.3048"}) + elevations(1, 2, {10, 1000}),
                [](const Read& r) {
                  EXPECT_EQ(r.c.profile[2], 10.0f * 0.3048f);
                  EXPECT_EQ(r.c.profile[3], 1000.0f * 0.3048f);
                }},
        CaseRow{"a scale factor of 0 or less means 1",
                control(" 2", {"", "1", "-2"}) + elevations(1, 2, {10, 1000}),
                [](const Read& r) {
                  // The factor follows the rule of the other values: zero or less counts as not
                  // given, so the elevations are stored as read.
                  EXPECT_EQ(r.c.profile[2], 10.0f);
                  EXPECT_EQ(r.c.profile[3], 1000.0f);
                }},
        CaseRow{"column 3 announces a second title before the elevations",
                control(" 21", {"", "1"}) + "  THE SECOND TITLE\n" + elevations(1, 2, {1, 2}),
                [](const Read& r) {
                  EXPECT_TRUE(r.c.has_second_title);
                  // The second title is kept in 60 columns like the first: 18 characters as read
                  // and 42 blanks.
                  EXPECT_EQ(r.c.second_title, "  THE SECOND TITLE" + std::string(42, ' '));
                  EXPECT_EQ(r.c.last_point_index, 1);
                }},
        CaseRow{"a later profile without one drops the second title",
                control(" 21", {"", "1"}) + "T\n" + elevations(1, 2, {1, 2}) +
                    control(" 2", {"", "1"}) + elevations(1, 2, {1, 2}),
                [](const Read& r) { EXPECT_FALSE(r.c.has_second_title); }},
        CaseRow{"a new profile replaces the old one, also by an invalid one",
                control(" 2", {"10", "1"}) + elevation_run(11) + control(" 2") +
                    elevations(1, 0, {}),
                [](const Read& r) {
                  // The second profile ends at once with a count of 0 and stores nothing. The
                  // index falls from 10 to -1, so no part of the old profile remains in force.
                  EXPECT_FALSE(r.c.profile_valid);
                  EXPECT_EQ(r.c.last_point_index, -1);
                }}));

// Zero and negative values are skipped wherever they stand, and the rest close up in the order
// read, without sorting or removing repeats. Each kept percentage gets its deviate at the same
// index.
INSTANTIATE_TEST_SUITE_P(
    Lists, DeckFragment,
    ::testing::Values(
        CaseRow{"10, 50, 90, 0, 0, 0, 95 keeps four in that order",
                control(" 3", {"10", "50", "90", "0", "0", "0", "95"}),
                [](const Read& r) {
                  const auto& l = r.c.reliability;
                  // Checked first, as the four entries below are read by index. The three zeros
                  // are gone, and 95 moves from field 7 to index 3.
                  ASSERT_EQ(l.count, 4);
                  EXPECT_EQ(l.percent[0], 10.0f);
                  EXPECT_EQ(l.percent[1], 50.0f);
                  EXPECT_EQ(l.percent[2], 90.0f);
                  EXPECT_EQ(l.percent[3], 95.0f);
                  EXPECT_NEAR(l.deviate[0], kQuantile10, kQerfiAccuracy);
                  EXPECT_EQ(l.deviate[1], 0.0f);
                  EXPECT_NEAR(l.deviate[2], -kQuantile10, kQerfiAccuracy);
                  EXPECT_NEAR(l.deviate[3], -kQuantile5, kQerfiAccuracy);
                  EXPECT_EQ(r.c.confidence.count, 3);  // the other list stays
                }},
        CaseRow{"no positive value gives the single entry 50",
                control(" 4", {"0", "-10"}),
                [](const Read& r) {
                  const auto& l = r.c.confidence;
                  // A list is not left empty: with nothing to keep it falls back to 50, whose
                  // deviate is 0.
                  ASSERT_EQ(l.count, 1);
                  EXPECT_EQ(l.percent[0], 50.0f);
                  EXPECT_EQ(l.deviate[0], 0.0f);
                  EXPECT_EQ(r.c.reliability.count, 3);
                }},
        CaseRow{"explicit 50, 90, 10 are computed, not the stored defaults",
                control(" 4", {"50", "90", "10"}),
                [](const Read& r) {
                  const auto& l = r.c.confidence;
                  ASSERT_EQ(l.count, 3);
                  // The percentage goes to QERFI as a fraction, 90 as 0.9, and the result must
                  // match to the bit. The next line ties it to the stored default, which it meets
                  // only within the error of the approximation.
                  EXPECT_EQ(l.deviate[1], vt::QERFI(0.9f));
                  EXPECT_NEAR(l.deviate[1], -1.28155f, kQerfiAccuracy);
                }},
        CaseRow{"seven values, repeats and values of 100 or more kept unsorted",
                control(" 4", {"99", "1", "1", "150", "0.5", "30", "70"}),
                [](const Read& r) {
                  const auto& l = r.c.confidence;
                  ASSERT_EQ(l.count, 7);
                  const float expected[] = {99, 1, 1, 150, 0.5f, 30, 70};
                  for (int k = 0; k < 7; ++k) EXPECT_EQ(l.percent[k], expected[k]);
                  // Deviates fall as the percentage rises, from about -2.33 at 99, so 150 must
                  // come out below that. This checks the order and not a value, since no normal
                  // probability lies above 1.
                  EXPECT_LT(l.deviate[3], l.deviate[0]);  // above 100: still a deviate
                }}));

// One row per unreadable record: the diagnostic names the line and the field.
struct ErrorRow {
  const char* why;
  std::string deck;
  const char* diagnostic;
};

// Names the row in test output, as for CaseRow above; without it GoogleTest would fall back to
// printing bytes.
void PrintTo(const ErrorRow& row, std::ostream* os) { *os << row.why; }

class BadDeck : public ::testing::TestWithParam<ErrorRow> {};

TEST_P(BadDeck, StopsWithTheDiagnostic) {
  const ErrorRow& row = GetParam();
  // No END record is added here, unlike in DeckFragment, because several rows test a deck that
  // stops without one.
  const auto r = read_deck(row.deck);
  // Ends the test if the deck was accepted, since the next line dereferences the error.
  ASSERT_TRUE(r->error);
  EXPECT_EQ(linkpred::describe(*r->error, "linkpred"), row.diagnostic);
}

INSTANTIATE_TEST_SUITE_P(
    Errors, BadDeck,
    ::testing::Values(
        ErrorRow{"empty input", "", "linkpred: line 1: input ended before an END record"},
        ErrorRow{"end after a run", control(" 8") + control(" 8"),
                 "linkpred: line 3: input ended before an END record"},
        ErrorRow{"end where the title belongs", control(" 1"),
                 "linkpred: line 2: input ended before an END record"},
        ErrorRow{"end inside a profile", control(" 2", {"10"}) + elevations(0, 2, {1, 2}),
                 "linkpred: line 3: input ended before an END record"},
        ErrorRow{"unused digit 5", " 7  x\n", "linkpred: line 1, column 5: not a number"},
        ErrorRow{"a lone sign in a digit", " -\n", "linkpred: line 1, column 2: not a number"},
        ErrorRow{"value 6 of a profile record",
                 control(" 2", {"10", "1", "", "", "", "1.2.3"}),
                 "linkpred: line 1, columns 61-70: not a number"},
        ErrorRow{"value 2 on the second line", control(" 8") + control(" 7", {"", "12a"}),
                 "linkpred: line 2, columns 21-30: not a number"},
        ErrorRow{"a tab is not a blank", " 7 \t\n", "linkpred: line 1, column 4: not a number"},
        ErrorRow{"a lone point in value 7", control(" 3", {"", "", "", "", "", "", "."}),
                 "linkpred: line 1, columns 71-80: not a number"},
        ErrorRow{"beyond single precision", control(" 7", {"1E39"}),
                 "linkpred: line 1, columns 11-20: not a number"},
        ErrorRow{"elevation 9 of a record whose count is 3",
                 control(" 2", {"10"}) + elevations(1, 3, {1, 2, 3, 4, 5, 6, 7, 8}).substr(0, 45) +
                     "    x\n",
                 "linkpred: line 2, columns 46-50: not a number"},
        ErrorRow{"a point in the count", control(" 2", {"10"}) + "11.\n",
                 "linkpred: line 2, columns 2-3: not a number"},
        ErrorRow{"the last digit", control(" 2", {"10"}) + "x 3\n",
                 "linkpred: line 2, column 1: not a number"}));

TEST(Errors, IgnoredColumnsOfAnElevationRecordAreNotRead) {
  // The "xx" fills columns 4 and 5, between the count and the first elevation. The second line
  // break is the blank END record.
  const auto r = read_deck(control(" 2", {"", "1"}) + "1 2xx    1    2\n\n");
  ASSERT_FALSE(r->error);
  EXPECT_EQ(r->c.last_point_index, 1);
  // Index 3 holds the second elevation, which shows that the fields still start in column 6 after
  // the ignored text.
  EXPECT_EQ(r->c.profile[3], 2.0f);
}

}  // namespace

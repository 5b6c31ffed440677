// Rows of `vtprop link`: columns read into a request with the defaults, library errors
// attributed to columns, the output columns and error rows.
#include <gtest/gtest.h>

#include "link_rows.hpp"

namespace vtprop::cli {
namespace {

// Builds a full row of kLinkColumnCount fields and fills only the listed columns as text. A column
// left out keeps the kind a new Field starts with, which the tests rely on as "absent". If a
// column is listed twice, the later entry wins.
Row row_of(std::initializer_list<std::pair<LinkColumn, std::string>> values) {
  Row row;
  row.fields.resize(kLinkColumnCount);
  for (const auto& [column, text] : values) {
    row.fields[column].kind = Field::Kind::value;
    row.fields[column].text = text;
  }
  return row;
}

// Options with no budget columns asked for. The directory is only joined to relative profile
// paths: rows naming "p.csv" are expected to read without an error, so reading a row must not need
// the profile file itself.
LinkRowDefaults defaults() {
  LinkRowDefaults d;
  d.system = SystemParameters{};
  d.base_directory = "/data/links";
  return d;
}

TEST(LinkRow, AbsentColumnsTakeTheDefaults) {
  LinkRequest request;
  // The result is an optional error, so false means the row was accepted. The third argument says
  // whether a DEM is at hand.
  ASSERT_FALSE(read_link_row(row_of({{kProfileFile, "p.csv"}}), defaults(), false, request));
  const SystemParameters expected = SystemParameters{};
  EXPECT_EQ(request.system.frequency_mhz, expected.frequency_mhz);
  // Written as literals rather than taken from SystemParameters, so that a changed library default
  // fails here instead of passing unnoticed.
  EXPECT_EQ(request.system.refractivity_n_units, 301.0f);
  EXPECT_FALSE(request.system.refractivity_at_surface);
  EXPECT_EQ(request.system.polarization, Polarization::vertical);
  EXPECT_EQ(request.system.climate, Climate::continental_temperate);
  EXPECT_EQ(request.system.variant, Variant::standard);
  EXPECT_EQ(request.terminals.tx_height_agl_m, 3.0f);
  EXPECT_EQ(request.terminals.rx_height_agl_m, 3.0f);
  EXPECT_EQ(request.id, "");
}

// Values differ from the defaults where they can, so that a column read into the wrong parameter
// shows up.
TEST(LinkRow, EveryColumnReachesItsParameter) {
  LinkRequest request;
  const Row row = row_of({{kId, "a"},
                          {kFrequency, "900.5"},
                          {kTxHeight, "30"},
                          {kRxHeight, "12.5"},
                          {kNs, "280"},
                          {kPolarization, "H"},
                          {kPermittivity, "4"},
                          {kConductivity, "0.001"},
                          {kClimate, "maritime-temperate-over-sea"},
                          {kVariant, "standard"},
                          {kProfileFile, "/abs/p.csv"}});
  ASSERT_FALSE(read_link_row(row, defaults(), false, request));
  EXPECT_EQ(request.id, "a");
  EXPECT_EQ(request.system.frequency_mhz, 900.5f);
  EXPECT_EQ(request.terminals.tx_height_agl_m, 30.0f);
  EXPECT_EQ(request.terminals.rx_height_agl_m, 12.5f);
  EXPECT_EQ(request.system.refractivity_n_units, 280.0f);
  // Filling the ns column does more than set the number: it also marks the refractivity as a
  // surface value. The defaults test shows the flag false when the column is absent.
  EXPECT_TRUE(request.system.refractivity_at_surface);
  EXPECT_EQ(request.system.polarization, Polarization::horizontal);
  EXPECT_EQ(request.system.relative_permittivity, 4.0f);
  EXPECT_EQ(request.system.conductivity_s_per_m, 0.001f);
  EXPECT_EQ(request.system.climate, Climate::maritime_temperate_over_sea);
  EXPECT_EQ(request.system.variant, Variant::standard);
  EXPECT_EQ(request.terrain, TerrainKind::profile_file);
  // An absolute path is kept as written and is not joined to base_directory.
  EXPECT_EQ(request.profile_file, "/abs/p.csv");
}

TEST(LinkRow, AProfileFileIsRelativeToTheInputFile) {
  LinkRequest request;
  ASSERT_FALSE(read_link_row(row_of({{kProfileFile, "paths/p.csv"}}), defaults(), false, request));
  EXPECT_EQ(request.profile_file, "/data/links/paths/p.csv");
}

TEST(LinkRow, AnInlineProfileIsSpacedAsThePointToPointProgramSpacesIt) {
  Row row = row_of({{kDistance, "12"}});
  // row_of writes text fields only, so the list of elevations has to be put into the profile field
  // by hand. A filled profile column is also what selects the inline terrain.
  row.fields[kProfile].kind = Field::Kind::numbers;
  row.fields[kProfile].numbers.assign(25, 100.0f);
  LinkRequest request;
  ASSERT_FALSE(read_link_row(row, defaults(), false, request));
  EXPECT_EQ(request.terrain, TerrainKind::inline_profile);
  EXPECT_EQ(request.profile.elevation_m.size(), 25u);
  // 12 km in 24 intervals: 500 m, computed as 1000 * 12 / 24 in single precision.
  EXPECT_EQ(request.profile.spacing_m, 500.0f);
}

// The same row is read twice and only the DEM argument changes, so the error can come from nothing
// else in the row.
TEST(LinkRow, CoordinatesNeedADem) {
  const Row row = row_of({{kTxLat, "37.2"}, {kTxLon, "-113.1"}, {kRxLat, "37.3"}, {kRxLon, "-113"}});
  LinkRequest request;
  EXPECT_TRUE(read_link_row(row, defaults(), false, request).has_value());
  ASSERT_FALSE(read_link_row(row, defaults(), true, request));
  EXPECT_EQ(request.terrain, TerrainKind::coordinates);
  // Compared with a double on purpose: 37.2 has no exact binary form, so a latitude that had
  // passed through a float would not be equal.
  EXPECT_EQ(request.tx_lat_deg, 37.2);
  EXPECT_EQ(request.rx_lon_deg, -113.0);
}

// Unlike defaults(), this points at the test data directory, because antenna files named in a row
// are opened while the row is read. The 10 dBW stands for rows that give no power of their own.
LinkRowDefaults budget_defaults() {
  LinkRowDefaults d = defaults();
  d.base_directory = CLI_TEST_DATA;
  d.budget_columns = {true, true, true, true, false};
  d.budget.power_dbw = 10.0;
  return d;
}

TEST(LinkRow, BudgetColumnsReachTheBudgetOverTheOptions) {
  LinkRequest request;
  const Row row = row_of({{kProfileFile, "p.csv"},
                          {kPower, "40 dBm"},
                          {kPowerReference, "ERP"},
                          {kTxLineLoss, "1.5"},
                          {kRxLineLoss, "0.5"},
                          {kRxSensitivity, "-101"},
                          {kTxAntenna, "antennas/panel.txt"},
                          {kRxGain, "6"},
                          {kTxAzimuth, "135"},
                          {kTxMechTilt, "2.5"},
                          {kRxAzimuth, "-10"},
                          {kRxMechTilt, "1"}});
  ASSERT_FALSE(read_link_row(row, budget_defaults(), false, request));
  ASSERT_TRUE(request.budget);
  const LinkBudget& b = *request.budget;
  // 40 dBm is 40 - 30 = 10 dBW; the unit is part of the text and the budget holds dBW.
  EXPECT_EQ(b.power_dbw, 10.0);
  EXPECT_EQ(b.power_reference, PowerReference::erp);
  EXPECT_EQ(b.tx_line_loss_db, 1.5f);
  EXPECT_EQ(b.rx_line_loss_db, 0.5f);
  EXPECT_EQ(b.rx_sensitivity_dbm, -101.0f);
  EXPECT_EQ(b.tx.pattern.name(), "Panel 1710-2170 65deg");  // relative to the input's directory
  // A gain without an antenna becomes an omnidirectional pattern carrying that gain, so later
  // steps have a pattern in either case.
  EXPECT_EQ(b.rx.pattern.kind(), antenna::Pattern::Kind::omni);
  EXPECT_EQ(b.rx.pattern.gain_dbi(), 6.0);
  EXPECT_EQ(b.tx.pointing.azimuth_deg, 135.0);
  EXPECT_EQ(b.tx.pointing.mech_tilt_deg, 2.5);
  // Negative azimuths are kept as given, not wrapped to 350.
  EXPECT_EQ(b.rx.pointing.azimuth_deg, -10.0);
  EXPECT_EQ(b.rx.pointing.mech_tilt_deg, 1.0);
  // A row leaving them out has the options' budget.
  ASSERT_FALSE(read_link_row(row_of({{kProfileFile, "p.csv"}}), budget_defaults(), false, request));
  EXPECT_EQ(request.budget->power_dbw, 10.0);
  EXPECT_EQ(request.budget->tx.pattern.kind(), antenna::Pattern::Kind::omni);
  // The sensitivity has no fallback value: with none in the row or the options it stays empty
  // rather than becoming zero.
  EXPECT_FALSE(request.budget->rx_sensitivity_dbm);
  // No budget columns: no budget.
  ASSERT_FALSE(read_link_row(row_of({{kProfileFile, "p.csv"}}), defaults(), false, request));
  // The request still held a budget from the call before, so this also checks that reading a row
  // clears what an earlier row left behind.
  EXPECT_FALSE(request.budget);
}

// Messages are compared in full, so their wording is part of what is tested. An antenna file error
// carries the path joined to base_directory and the line within that file. When tx_antenna and
// tx_gain_dbi clash, the gain column is the one reported.
TEST(LinkRow, BadBudgetInputsAreErrorsOfTheirColumn) {
  const struct {
    LinkColumn column;
    const char* text;
    LinkColumn second;  // kId: none
    const char* second_text;
    const char* error_column;
    const char* message;
  } cases[] = {
      {kPower, "10", kId, "", "power", "\"10\" has no unit W, kW, dBW or dBm"},
      {kPower, "0 W", kId, "", "power", "\"0 W\": a power in W or kW must be greater than zero"},
      {kPowerReference, "conducted", kId, "", "power_reference", "unknown power reference \"conducted\""},
      {kRxSensitivity, "low", kId, "", "rx_sensitivity_dbm", "\"low\" is not a number"},
      {kTxAntenna, "antennas/broken.txt", kId, "", "tx_antenna",
       CLI_TEST_DATA "/antennas/broken.txt: line 5: the angle 400 is outside [0, 360)"},
      {kRxAntenna, "sector:gain_dbi=3", kId, "", "rx_antenna", "sector:gain_dbi=3: h_beamwidth_deg is required"},
      {kTxAntenna, "omni", kTxGain, "3", "tx_gain_dbi", "give tx_antenna or tx_gain_dbi, not both: a pattern carries its gain"},
      {kTxAzimuth, "north", kId, "", "tx_azimuth_deg", "\"north\" is not a number"},
  };
  for (const auto& c : cases) {
    // A valid terrain column goes into each row, so that the budget input is the only thing left
    // to complain about.
    Row row = row_of({{kProfileFile, "p.csv"}, {c.column, c.text}});
    // kId serves as the "no second column" mark, so a case cannot use the id as its second input.
    if (c.second != kId) {
      row.fields[c.second].kind = Field::Kind::value;
      row.fields[c.second].text = c.second_text;
    }
    LinkRequest request;
    const auto error = read_link_row(row, budget_defaults(), false, request);
    ASSERT_TRUE(error) << c.text;
    EXPECT_EQ(error->column, c.error_column);
    EXPECT_EQ(error->message, c.message);
  }
}

// The options decide which budget columns the output has, and a row cannot add any. An antenna
// given where only the power set is on is therefore refused with the option that would add its
// columns, rather than being dropped silently.
TEST(LinkRow, ABudgetInputWithoutItsOutputColumnsNamesTheOption) {
  LinkRowDefaults d = defaults();
  d.budget_columns.power = true;  // --power given, no antenna option
  LinkRequest request;
  const auto error = read_link_row(row_of({{kProfileFile, "p.csv"}, {kTxAntenna, "omni"}}), d, false, request);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->column, "tx_antenna");
  EXPECT_EQ(error->message, "the output has no columns for it; give --tx-antenna (the value of rows "
                            "without one) to have them");
}

// One name as the library reports it, the request state that can change its meaning, and the input
// column expected for it.
struct ArgumentCase {
  const char* argument;
  TerrainKind terrain;
  bool at_surface;
  const char* column;
};

class ArgumentColumn : public ::testing::TestWithParam<ArgumentCase> {};

TEST_P(ArgumentColumn, NamesTheColumnTheUserWrote) {
  LinkRequest request;
  // Only the terrain kind and the surface flag are set; the rest of the request stays at its
  // defaults, so these two must be enough to choose the column.
  request.terrain = GetParam().terrain;
  request.system.refractivity_at_surface = GetParam().at_surface;
  EXPECT_EQ(column_of_argument(GetParam().argument, request), GetParam().column);
}

// The same argument can lead to different columns: refractivity_n_units goes to n0_n_units or
// ns_n_units by the surface flag, and elevation_m[3] to profile or profile_file by the terrain.
// The index is dropped there, but time_percent[1], which is no row column, comes back unchanged.
INSTANTIATE_TEST_SUITE_P(
    Table, ArgumentColumn,
    ::testing::Values(
        ArgumentCase{"frequency_mhz", TerrainKind::inline_profile, false, "frequency_mhz"},
        ArgumentCase{"relative_permittivity", TerrainKind::inline_profile, false, "permittivity"},
        ArgumentCase{"refractivity_n_units", TerrainKind::inline_profile, false, "n0_n_units"},
        ArgumentCase{"refractivity_n_units", TerrainKind::inline_profile, true, "ns_n_units"},
        ArgumentCase{"elevation_m[3]", TerrainKind::inline_profile, false, "profile"},
        ArgumentCase{"elevation_m[3]", TerrainKind::profile_file, false, "profile_file"},
        ArgumentCase{"spacing_m", TerrainKind::profile_file, false, "profile_file"},
        ArgumentCase{"tx_height_agl_m", TerrainKind::profile_file, false, "tx_height_agl_m"},
        ArgumentCase{"time_percent[1]", TerrainKind::profile_file, false, "time_percent[1]"},
        ArgumentCase{"rx_line_loss_db", TerrainKind::profile_file, false, "rx_line_loss_db"},
        ArgumentCase{"availability", TerrainKind::profile_file, false, "rx_sensitivity_dbm"}));

TEST(LinkOutput, ColumnsAreTheIdTheLossesTimeMajorTheResultAndTheStatus) {
  Quantiles q;
  // Two times, one location and two confidences give 2 * 1 * 2 = 4 loss columns at indexes 1 to 4.
  // Confidence varies fastest and time slowest, so the free-space loss lands at index 5.
  q.time = Levels::percent({50.0f, 90.0f});
  q.location = Levels::percent({50.0f});
  q.confidence = Levels::percent({10.0f, 99.5f});
  const auto columns = link_output_columns(q);
  ASSERT_GE(columns.size(), 7u);
  EXPECT_EQ(columns[0], "id");
  EXPECT_EQ(columns[1], "loss_db_t50_l50_c10");
  EXPECT_EQ(columns[2], "loss_db_t50_l50_c99.5");
  EXPECT_EQ(columns[3], "loss_db_t90_l50_c10");
  EXPECT_EQ(columns[4], "loss_db_t90_l50_c99.5");
  EXPECT_EQ(columns[5], "free_space_loss_db");
  // Status and error are found from the end, so result columns may be added before them without
  // changing this test.
  EXPECT_EQ(columns[columns.size() - 2], "status");
  EXPECT_EQ(columns.back(), "error");

  RowWriter writer(TableFormat::csv, columns);
  std::string out;
  write_link_error(writer, out, "x,1", "row 2 (line 3), column id: bad");
  // An error row must keep the full width of the header. For N columns the empty middle gives N -
  // 3 commas and the status and error parts one each, which makes the N - 1 separators needed. The
  // id and message are quoted because they contain commas.
  EXPECT_EQ(out, "\"x,1\"" + std::string(columns.size() - 3, ',') +
                     ",error,\"row 2 (line 3), column id: bad\"\n");
}

TEST(LinkOutput, BudgetColumnsFollowTheResultInTheirSets) {
  Quantiles q;
  q.time = Levels::percent({50.0f, 90.0f});
  q.location = Levels::percent({50.0f});
  q.confidence = Levels::percent({10.0f});
  const auto plain = link_output_columns(q);
  // With no set switched on the header must equal the plain one, so output without a budget is
  // unaffected.
  EXPECT_EQ(link_output_columns(q, BudgetColumns{}), plain);
  const auto all = link_output_columns(q, BudgetColumns{true, true, true, true, true});
  const std::size_t first = plain.size() - 2;  // where status was
  // Cuts out what was inserted between the plain result columns and the closing status and error
  // pair.
  const std::vector<std::string> budget(all.begin() + static_cast<long>(first), all.end() - 2);
  // Power, field and margin have one column per time, location and confidence, here two each. The
  // availability pair has no time level in its names, so it comes once per location and
  // confidence, and the remaining columns come once per row.
  const std::vector<std::string> expected{
      "rx_power_dbm_t50_l50_c10",  "rx_power_dbm_t90_l50_c10", "field_dbuv_m_t50_l50_c10",
      "field_dbuv_m_t90_l50_c10",  "margin_db_t50_l50_c10",    "margin_db_t90_l50_c10",
      "availability_percent_l50_c10", "availability_limit_l50_c10",
      "tx_gain_toward_rx_dbi",     "rx_gain_toward_tx_dbi",    "tx_azimuth_to_rx_deg",
      "tx_elevation_to_rx_deg",    "rx_azimuth_to_tx_deg",     "rx_elevation_to_tx_deg",
      "fresnel_clearance_ratio",   "fresnel_worst_km"};
  EXPECT_EQ(budget, expected);
  EXPECT_EQ(all[all.size() - 2], "status");
  // Availability stands and falls with its own set.
  const auto margin_only = link_output_columns(q, BudgetColumns{false, true, true, false, false});
  EXPECT_EQ(margin_only.size(), plain.size() + 6);
}

}  // namespace
}  // namespace vtprop::cli

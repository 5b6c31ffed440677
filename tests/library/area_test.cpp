// Area sweeps through the library: against a table of the area program, against the
// engine's recipe run by hand, and sweep by sweep without shared state.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cases.hpp"
#include "vt/model.hpp"
#include "vtprop/vtprop.hpp"

namespace {

using cases::fixed;

// Holds AreaSweep to two outside results: the rows of a printed table, and the same calculation
// made directly on the vt engine. A sweep is built once from its parameters and levels, then asked
// for one distance after another through at or evaluate, and it keeps engine state between those
// calls. The tests therefore also go back to earlier distances, interleave two sweeps and move
// one. Results are compared bit by bit, which is stricter than ==: zeros of different sign differ,
// and a NaN matches an identical NaN.
bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The order fixes the indexes used below: loss_db[0] is at 50 %, [1] at 90 % and [2] at 10 %
// confidence.
const vtprop::Levels kConfidences = vtprop::Levels::percent({50.0f, 90.0f, 10.0f});

// The area program's table for its default parameters (tests/areapred/data/defaults.file):
// 100 MHz, vertical polarization, masts 3 m and 3 m sited at random, delta h 90 m, Ns 301,
// continental temperate, broadcast service at 50 % time and 50 % locations.
TEST(AreaTable, DefaultParametersPrintTheProgramsTable) {
  const std::string table = cases::read_text(std::string(AREAPRED_DATA) + "/defaults.file");
  // Stops here if nothing was read, since the search for "Warning" at the end would succeed on an
  // empty text.
  ASSERT_FALSE(table.empty());
  vtprop::AreaSweep sweep(vtprop::AreaParameters{}, 50.0f, 50.0f, kConfidences);

  // The added line break ties the match to the end of a table line, so extra columns after the
  // expected text make it fail.
  auto expect_in_table = [&](const std::string& line) {
    EXPECT_NE(table.find(line + "\n"), std::string::npos) << "missing: [" << line << "]";
  };
  expect_in_table("Effective heights" + fixed(sweep.effective_height_m(0), 8, 1) +
                  fixed(sweep.effective_height_m(1), 8, 1) + " m (siting=0,0)");
  expect_in_table("Clim=5, Ns=" + fixed(sweep.surface_refractivity_n_units(), 5, 0) +
                  "N-units, K=" + fixed(sweep.earth_radius_factor(), 6, 3));

  // 10 to 150 km by 10, then to 500 km by 50, by repeated single-precision addition.
  std::vector<float> distances;
  // Multiples of 10 and 50 this small are exact in single precision, so both loops reach their
  // last value: 15 distances here and 7 in the next loop, 22 rows in all.
  for (float d = 10.0f; d <= 150.0f; d += 10.0f) distances.push_back(d);
  for (float d = 200.0f; d <= 500.0f; d += 50.0f) distances.push_back(d);
  for (const float d : distances) {
    const vtprop::AreaPoint point = sweep.at(d);
    std::string row = "  " + fixed(d, 9, 1) + fixed(point.free_space_loss_db, 9, 1);
    for (std::size_t i = 0; i < point.loss_db.size(); ++i) {
      // The first loss column is one character wider than the others, and the spacing must match
      // exactly for the row to be found.
      row += fixed(point.loss_db[i], i == 0 ? 9 : 8, 1);
    }
    expect_in_table(row);
  }
  // The table prints no warning.
  EXPECT_EQ(sweep.highest_warning().level, vtprop::WarningLevel::none);
  EXPECT_EQ(table.find("Warning"), std::string::npos);
}

struct SweepCase {
  vtprop::Variant variant;
  vtprop::Climate climate;
  vtprop::Siting tx_siting, rx_siting;
  vtprop::Variability variability;
  float frequency_mhz;
};

class AreaRecipe : public ::testing::TestWithParam<SweepCase> {};

TEST_P(AreaRecipe, EqualsTheEngineRunByHand) {
  const SweepCase& c = GetParam();
  vtprop::AreaParameters p;
  p.system.frequency_mhz = c.frequency_mhz;
  p.system.climate = c.climate;
  p.system.variant = c.variant;
  p.system.polarization = vtprop::Polarization::horizontal;
  p.tx_height_agl_m = 10.0f;
  p.rx_height_agl_m = 20.0f;
  p.tx_siting = c.tx_siting;
  p.rx_siting = c.rx_siting;
  p.terrain_irregularity_m = 50.0f;
  p.variability = c.variability;
  // Deviates are what AVAR takes, so the hand run can use the same numbers with no conversion from
  // percent that might round differently.
  const vtprop::Levels confidence = vtprop::Levels::deviates({-1.0f, 0.0f, 2.0f});
  vtprop::AreaSweep sweep(p, vtprop::Levels::deviates({0.5f}), vtprop::Levels::deviates({-0.3f}),
                          confidence);
  // A second sweep with the same inputs, so that evaluate starts from a fresh state and is not
  // helped by the calls to at.
  vtprop::AreaSweep spans(p, vtprop::Levels::deviates({0.5f}), vtprop::Levels::deviates({-0.3f}),
                          confidence);

  vt::Model m(c.variant == vtprop::Variant::linkpred ? vt::Variant::linkpred
                                                     : vt::Variant::standard);
  m.path.antenna_height[0] = 10.0f;
  m.path.antenna_height[1] = 20.0f;
  m.path.terrain_irregularity = 50.0f;
  // The constants repeat what the sweep uses for fields that p leaves at their defaults, such as
  // the refractivity of 301. A changed default has to be changed here too.
  vt::QVTPS(m, c.frequency_mhz, 0.0f, 301.0f, 0, 15.0f, 0.005f);
  const std::int32_t siting[2] = {static_cast<std::int32_t>(c.tx_siting),
                                  static_cast<std::int32_t>(c.rx_siting)};
  // The engine takes mode and switches as one number: the mode is the units digit, and the flags
  // add 10 and 20. Mode 2 with only the location flag set gives 12.
  const int code = static_cast<int>(c.variability.mode) +
                   (c.variability.location_variability_off ? 10 : 0) +
                   (c.variability.situation_variance_off ? 20 : 0);
  // Siting and climate are set up once, before the first distance; the loop then changes only the
  // range.
  vt::QVTA(m, siting, static_cast<int>(c.climate), code);
  for (int j = 0; j < 2; ++j) {
    EXPECT_TRUE(same_bits(sweep.effective_height_m(j), m.path.effective_height[j]));
  }

  // Out and back, so a range is met again after another one.
  const std::vector<float> distances = {5.0f, 40.0f, 150.0f, 700.0f, 20.0f, 1.5f, 300.0f};
  std::vector<float> span_free(distances.size());
  // Losses are stored by distance and then by confidence, so distance j and level i are at j * 3 +
  // i.
  std::vector<float> span_loss(distances.size() * 3);
  const vtprop::Warning highest = spans.evaluate(distances, span_free, span_loss);
  for (std::size_t j = 0; j < distances.size(); ++j) {
    // The level is raised to at least 1 before each new distance, and a higher level still pending
    // from the set-up is left as it is.
    if (m.control.change_level < 1) m.control.change_level = 1;
    vt::VTPROP(m, distances[j] * 1000.0f);
    // The factor is 20 / ln 10, which turns the natural logarithm into 20 log10(2kd). The grouping
    // and the float type matter, since another order of operations could change the last bit.
    const float free_space = 8.685890f * std::log(2.0f * m.path.wave_number * m.path.distance);
    const vtprop::AreaPoint point = sweep.at(distances[j]);
    EXPECT_TRUE(same_bits(point.free_space_loss_db, free_space)) << distances[j];
    EXPECT_TRUE(same_bits(span_free[j], free_space)) << distances[j];
    EXPECT_TRUE(same_bits(point.reference_attenuation_db, m.path.reference_attenuation));
    for (std::size_t i = 0; i < 3; ++i) {
      // AVAR gives the attenuation relative to free space, so the free-space loss is added to get
      // the full loss.
      const float loss =
          vt::AVAR(m, 0.5f, -0.3f, confidence.deviate_values[i]) + free_space;
      EXPECT_TRUE(same_bits(point.loss_db[i], loss)) << distances[j] << " " << i;
      EXPECT_TRUE(same_bits(span_loss[j * 3 + i], loss)) << distances[j] << " " << i;
    }
    EXPECT_EQ(static_cast<int>(point.warning.level), m.path.error_code) << distances[j];
  }
  EXPECT_EQ(highest, sweep.highest_warning());
  // The engine's code after the last distance can equal the highest of the sweep only if it does
  // not fall back at a later, milder distance.
  EXPECT_EQ(static_cast<int>(highest.level), m.path.error_code);
}

// The three cases cover both variants and three statistics modes, with no flag set, only the
// location flag, and only the situation flag.
INSTANTIATE_TEST_SUITE_P(
    Modes, AreaRecipe,
    ::testing::Values(
        SweepCase{vtprop::Variant::standard, vtprop::Climate::continental_temperate,
                  vtprop::Siting::random, vtprop::Siting::careful,
                  {vtprop::StatisticsMode::broadcast, false, false}, 100.0f},
        SweepCase{vtprop::Variant::linkpred, vtprop::Climate::maritime_subtropical,
                  vtprop::Siting::very_careful, vtprop::Siting::random,
                  {vtprop::StatisticsMode::mobile, true, false}, 450.0f},
        SweepCase{vtprop::Variant::standard, vtprop::Climate::equatorial,
                  vtprop::Siting::careful, vtprop::Siting::careful,
                  {vtprop::StatisticsMode::single_message, false, true}, 2000.0f}));

TEST(AreaSweeps, TwoSweepsInTurnEqualEachAlone) {
  vtprop::AreaParameters temperate;
  vtprop::AreaParameters desert;
  desert.system.climate = vtprop::Climate::desert;
  const std::vector<float> distances = {10.0f, 60.0f, 250.0f};

  // Runs a whole sweep with no other sweep in use, which gives the reference for the interleaved
  // runs below.
  auto alone = [&](const vtprop::AreaParameters& p) {
    vtprop::AreaSweep sweep(p, 90.0f, 50.0f, kConfidences);
    std::vector<vtprop::AreaPoint> points;
    for (const float d : distances) points.push_back(sweep.at(d));
    return points;
  };
  const auto temperate_alone = alone(temperate);
  const auto desert_alone = alone(desert);

  vtprop::AreaSweep a(temperate, 90.0f, 50.0f, kConfidences);
  vtprop::AreaSweep b(desert, 90.0f, 50.0f, kConfidences);
  // The sweeps take turns at every distance, so engine state shared between them would carry one
  // climate's values into the other's losses.
  for (std::size_t j = 0; j < distances.size(); ++j) {
    const vtprop::AreaPoint pa = a.at(distances[j]);
    const vtprop::AreaPoint pb = b.at(distances[j]);
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_TRUE(same_bits(pa.loss_db[i], temperate_alone[j].loss_db[i]));
      EXPECT_TRUE(same_bits(pb.loss_db[i], desert_alone[j].loss_db[i]));
    }
    // The climates must really give different losses, otherwise a mix-up between the sweeps would
    // pass unseen.
    EXPECT_NE(pa.loss_db[1], pb.loss_db[1]);
  }
  // A moved sweep carries on where its source stopped.
  vtprop::AreaSweep moved = std::move(a);
  // The source had stopped at 250 km; going back to 10 km must still give the loss of a sweep that
  // starts there.
  EXPECT_TRUE(same_bits(moved.at(10.0f).loss_db[0], temperate_alone[0].loss_db[0]));
}

}  // namespace

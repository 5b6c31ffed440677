// The public entry points refuse what no prediction can use, naming the argument; the
// recipe never hands out a loss that is not finite without the out-of-range warning.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "cases.hpp"
#include "vt/model.hpp"
#include "vtprop/internal/run.hpp"
#include "vtprop/vtprop.hpp"

namespace {

// Drives each public entry point with one bad argument at a time and expects an Error that carries
// the right status and the argument's name. Small helpers start from valid defaults and change a
// single thing, so nothing else can be the cause of a refusal. Further tests check that a refused
// span leaves the sweep as it was, which edge inputs are accepted, and how the internal run_link
// recipe marks a loss that is not finite.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Shared by all cases and const, so a case that needs a bad elevation changes its own copy.
const std::vector<float> kElevations = cases::rough_elevations(20);

// A valid single level, used wherever the levels are not what the case is about.
vtprop::Levels one_level() { return vtprop::Levels::percent({50.0f}); }

// The path itself is valid, so an error can only come from the system, the variability or the
// levels. Each argument has a valid default, and a case passes just those up to the one it spoils.
void predict(const vtprop::SystemParameters& system, vtprop::Variability variability = {},
             const vtprop::Levels& time = one_level(), const vtprop::Levels& location = one_level(),
             const vtprop::Levels& confidence = one_level()) {
  vtprop::Path({kElevations, 100.0f}, {}).predict(system, variability, time, location, confidence);
}

// Returns the default system with one change applied, for instance a frequency of 0 and all else
// valid.
vtprop::SystemParameters with(std::function<void(vtprop::SystemParameters&)> change) {
  vtprop::SystemParameters s;
  change(s);
  return s;
}

// Only builds the sweep and drops it: these cases expect the refusal from the constructor, before
// any distance is asked for.
void sweep(std::function<void(vtprop::AreaParameters&)> change,
           const vtprop::Levels& time = one_level()) {
  vtprop::AreaParameters p;
  change(p);
  vtprop::AreaSweep(p, time, one_level(), one_level());
}

// The call is stored as a function because the cases are built while the tests are being
// registered. A throw at that point would end the program instead of failing one test.
struct ArgumentCase {
  const char* name;
  std::function<void()> call;
  vtprop::Status status;
  const char* argument;
};

// Shows the case name in reports, as the struct holds a function that has no useful printed form.
void PrintTo(const ArgumentCase& c, std::ostream* os) { *os << c.name; }

class Refused : public ::testing::TestWithParam<ArgumentCase> {};

TEST_P(Refused, WithAStatusNamingTheArgument) {
  const ArgumentCase& c = GetParam();
  try {
    c.call();
    // Reached only when the call was accepted. An exception of another type is not caught here and
    // fails the test as well.
    FAIL() << "no error";
  } catch (const vtprop::Error& e) {
    EXPECT_EQ(e.status(), c.status);
    EXPECT_EQ(e.argument(), c.argument);
    // The message must contain the argument's name too, so a caller who prints only what() can
    // still find the cause.
    EXPECT_NE(std::string(e.what()).find(c.argument), std::string::npos) << e.what();
  }
}

using S = vtprop::SystemParameters;
using A = vtprop::AreaParameters;
const vtprop::Status kInvalid = vtprop::Status::invalid_argument;

// Expected names for list arguments carry a zero-based index: percent levels of 50 and 0 are
// refused as time_percent[1]. The name also tells the unit, so deviates report
// location_deviate[1]. An empty list has no element to point at and reports plain "confidence".
// The last argument builds each test's name from the case name, so these must be unique and hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    PublicEntryPoints, Refused,
    ::testing::Values(
        // The path.
        ArgumentCase{"no_points", [] { vtprop::Path(std::vector<float>{}, 100.0f, {}); },
                     vtprop::Status::too_few_points, "elevation_m"},
        ArgumentCase{"one_point", [] { vtprop::Path(std::vector<float>{5.0f}, 100.0f, {}); },
                     vtprop::Status::too_few_points, "elevation_m"},
        ArgumentCase{"zero_spacing", [] { vtprop::Path({kElevations, 0.0f}, {}); }, kInvalid,
                     "spacing_m"},
        ArgumentCase{"negative_spacing", [] { vtprop::Path({kElevations, -1.0f}, {}); },
                     kInvalid, "spacing_m"},
        ArgumentCase{"nan_spacing", [] { vtprop::Path({kElevations, kNaN}, {}); }, kInvalid,
                     "spacing_m"},
        ArgumentCase{"nan_elevation",
                     [] {
                       auto z = kElevations;
                       // One bad sample in the middle shows that every elevation is looked at, not
                       // just the ends, and that the index is reported.
                       z[7] = kNaN;
                       vtprop::Path({z, 100.0f}, {});
                     },
                     kInvalid, "elevation_m[7]"},
        ArgumentCase{"infinite_tx_height", [] { vtprop::Path({kElevations, 100.0f}, {kInf, 3.0f}); },
                     kInvalid, "tx_height_agl_m"},
        ArgumentCase{"negative_rx_height",
                     [] { vtprop::Path({kElevations, 100.0f}, {3.0f, -0.5f}); }, kInvalid,
                     "rx_height_agl_m"},
        // The system.
        ArgumentCase{"zero_frequency", [] { predict(with([](S& s) { s.frequency_mhz = 0.0f; })); },
                     kInvalid, "frequency_mhz"},
        ArgumentCase{"nan_frequency", [] { predict(with([](S& s) { s.frequency_mhz = kNaN; })); },
                     kInvalid, "frequency_mhz"},
        ArgumentCase{"zero_permittivity",
                     [] { predict(with([](S& s) { s.relative_permittivity = 0.0f; })); }, kInvalid,
                     "relative_permittivity"},
        ArgumentCase{"negative_conductivity",
                     [] { predict(with([](S& s) { s.conductivity_s_per_m = -0.001f; })); },
                     kInvalid, "conductivity_s_per_m"},
        ArgumentCase{"infinite_refractivity",
                     [] { predict(with([](S& s) { s.refractivity_n_units = kInf; })); }, kInvalid,
                     "refractivity_n_units"},
        ArgumentCase{"climate_0",
                     [] { predict(with([](S& s) { s.climate = static_cast<vtprop::Climate>(0); })); },
                     kInvalid, "climate"},
        ArgumentCase{"climate_8",
                     [] { predict(with([](S& s) { s.climate = static_cast<vtprop::Climate>(8); })); },
                     kInvalid, "climate"},
        ArgumentCase{"polarization_2",
                     [] {
                       predict(with([](S& s) { s.polarization = static_cast<vtprop::Polarization>(2); }));
                     },
                     kInvalid, "polarization"},
        ArgumentCase{"variant_2",
                     [] { predict(with([](S& s) { s.variant = static_cast<vtprop::Variant>(2); })); },
                     kInvalid, "variant"},
        ArgumentCase{"statistics_mode_4",
                     [] { predict({}, {static_cast<vtprop::StatisticsMode>(4), false, false}); },
                     kInvalid, "mode"},
        // The levels: 0 and 100 are outside, so is a reliability of 150.
        ArgumentCase{"time_percent_0",
                     [] { predict({}, {}, vtprop::Levels::percent({50.0f, 0.0f})); }, kInvalid,
                     "time_percent[1]"},
        ArgumentCase{"location_percent_100",
                     [] { predict({}, {}, one_level(), vtprop::Levels::percent({100.0f})); },
                     kInvalid, "location_percent[0]"},
        ArgumentCase{"confidence_percent_150",
                     [] {
                       // The first two levels are valid, so the reported index has to be 2.
                       predict({}, {}, one_level(), one_level(),
                               vtprop::Levels::percent({10.0f, 50.0f, 150.0f}));
                     },
                     kInvalid, "confidence_percent[2]"},
        ArgumentCase{"nan_percent", [] { predict({}, {}, vtprop::Levels::percent({kNaN})); },
                     kInvalid, "time_percent[0]"},
        ArgumentCase{"infinite_deviate",
                     [] { predict({}, {}, one_level(), vtprop::Levels::deviates({0.0f, -kInf})); },
                     kInvalid, "location_deviate[1]"},
        ArgumentCase{"empty_confidence",
                     [] { predict({}, {}, one_level(), one_level(), vtprop::Levels::deviates({})); },
                     kInvalid, "confidence"},
        // The area sweep.
        ArgumentCase{"negative_delta_h", [] { sweep([](A& p) { p.terrain_irregularity_m = -1.0f; }); },
                     kInvalid, "terrain_irregularity_m"},
        ArgumentCase{"nan_delta_h", [] { sweep([](A& p) { p.terrain_irregularity_m = kNaN; }); },
                     kInvalid, "terrain_irregularity_m"},
        ArgumentCase{"siting_3",
                     [] { sweep([](A& p) { p.rx_siting = static_cast<vtprop::Siting>(3); }); },
                     kInvalid, "rx_siting"},
        ArgumentCase{"area_nan_frequency", [] { sweep([](A& p) { p.system.frequency_mhz = kNaN; }); },
                     kInvalid, "frequency_mhz"},
        ArgumentCase{"two_time_levels",
                     [] { sweep([](A&) {}, vtprop::Levels::percent({10.0f, 90.0f})); }, kInvalid,
                     "time"},
        ArgumentCase{"zero_distance",
                     [] {
                       // The sweep is built with valid input, so the refusal must come from at. A
                       // path of zero length has no finite free-space loss, as the logarithm of 0
                       // is minus infinity.
                       vtprop::AreaSweep s({}, 50.0f, 50.0f, one_level());
                       s.at(0.0f);
                     },
                     kInvalid, "distance_km"},
        ArgumentCase{"nan_distance_in_span",
                     [] {
                       vtprop::AreaSweep s({}, 50.0f, 50.0f, one_level());
                       // The first distance is valid, which makes the index in the expected name
                       // 1.
                       const float d[] = {10.0f, kNaN};
                       float fs[2], loss[2];
                       s.evaluate(d, fs, loss);
                     },
                     kInvalid, "distance_km[1]"},
        ArgumentCase{"loss_span_too_short",
                     [] {
                       vtprop::AreaSweep s({}, 50.0f, 50.0f, vtprop::Levels::percent({50.0f, 90.0f}));
                       const float d[] = {10.0f, 20.0f};
                       // Two distances at two confidence levels need 2 * 2 = 4 losses; three is
                       // one short, while the free-space span has the right size.
                       float fs[2], loss[3];
                       s.evaluate(d, fs, loss);
                     },
                     kInvalid, "loss_db"},
        ArgumentCase{"terminal_2",
                     [] {
                       vtprop::AreaSweep s({}, 50.0f, 50.0f, one_level());
                       // Terminals are numbered 0 and 1, so 2 is the first index past the end.
                       s.effective_height_m(2);
                     },
                     kInvalid, "terminal"}),
    [](const auto& info) { return std::string(info.param.name); });

// The sweeps are identical until one of them is given a bad span; comparing them afterwards shows
// whether the refused call left a trace.
TEST(Refused, AnErrorInASpanChangesNothing) {
  vtprop::AreaSweep checked({}, 50.0f, 50.0f, one_level());
  vtprop::AreaSweep fresh({}, 50.0f, 50.0f, one_level());
  // The valid distance stands first on purpose: if distances were checked one by one during the
  // calculation, 300 km would already have been computed before -1 was refused.
  const float d[] = {300.0f, -1.0f};
  // The value 7 is a marker that shows whether anything was written to the spans.
  float fs[2] = {7.0f, 7.0f}, loss[2] = {7.0f, 7.0f};
  EXPECT_THROW(checked.evaluate(d, fs, loss), vtprop::Error);
  EXPECT_EQ(fs[0], 7.0f);
  // A sweep keeps state between distances, so equal losses at 20 km mean that the refused call did
  // not move it on.
  EXPECT_EQ(checked.at(20.0f).loss_db[0], fresh.at(20.0f).loss_db[0]);
}

// Edges that are accepted: the shortest profile, and masts standing on the ground, which
// the model cannot predict for: that loss is not finite and says so.
TEST(Accepted, TwoPointsAndZeroHeights) {
  // Two points make one interval, so the path length is the spacing itself, 1000 m or 1 km.
  const vtprop::Profile two_points{{100.0f, 120.0f}, 1000.0f};
  const vtprop::LinkResult r = vtprop::predict_link(two_points, {10.0f, 10.0f}, {}, {},
                                                    one_level(), one_level(), one_level());
  // One time, one location and one confidence level give 1 * 1 * 1 = 1 loss. Stopping here if the
  // size is wrong protects the access to element (0, 0, 0) below.
  ASSERT_EQ(r.loss.loss_db.size(), 1u);
  EXPECT_FLOAT_EQ(r.distance_km, 1.0f);
  EXPECT_TRUE(std::isfinite(r.loss.at(0, 0, 0)));

  const vtprop::LinkResult ground = vtprop::predict_link(two_points, {0.0f, 0.0f}, {}, {},
                                                         one_level(), one_level(), one_level());
  // Heights of 0 pass the argument check, which refuses only negative or non-finite ones. A caller
  // therefore has to look at the warning level, because no exception is thrown.
  EXPECT_FALSE(std::isfinite(ground.loss.at(0, 0, 0)));
  EXPECT_EQ(ground.warning.level, vtprop::WarningLevel::out_of_range);
}

// An engine instance used without its climate set up (change level left at 0, no
// climate requested) gives losses that are not finite while its own warning level stays
// 0: the recipe reports them at the out-of-range level.
TEST(NotFinite, LossesRaiseTheOutOfRangeLevel) {
  // The engine's array starts with two header values, so the elevations begin at index 2.
  std::vector<float> profile = {20.0f, 100.0f};
  profile.insert(profile.end(), kElevations.begin(), kElevations.end());
  // One deviate of 0, the median, serves as time, location and confidence level, so the run yields
  // a single loss and loss[1] is large enough.
  const float deviates[] = {0.0f};
  // The 0 before the 11 is the climate, meaning none is requested; the second run differs only in
  // passing 5 there. The code 11 is mode 1 plus 10 for the location flag. The run is given a
  // pointer into profile, so that vector must stay alive and must not grow until both runs are
  // done.
  const vtprop::internal::LinkRun run{profile.data(), 100.0f, 0.0f, 301.0f, 1, 15.0f, 0.005f,
                                      0, 11, deviates, deviates, deviates};
  vt::Model model(vt::Variant::standard);
  // The antenna heights are not part of the run, so they have to be set on the model before
  // run_link is called.
  model.path.antenna_height[0] = 10.0f;
  model.path.antenna_height[1] = 10.0f;
  float loss[1];
  vtprop::internal::run_link(model, run, loss);
  // Stops the test if the loss is finite, since the level checked next would then say nothing
  // about the rule.
  ASSERT_FALSE(std::isfinite(loss[0])) << loss[0];
  // Level 4 is the out-of-range level, which run_link has to set itself because the engine leaves
  // its own at 0.
  EXPECT_EQ(model.path.error_code, 4);

  // The same run with the climate requested is finite and keeps its own level.
  const vtprop::internal::LinkRun set_up{profile.data(), 100.0f, 0.0f, 301.0f, 1, 15.0f, 0.005f,
                                         5, 11, deviates, deviates, deviates};
  // A new model is needed, as the first one already holds level 4 and engine state from the run
  // without a climate.
  vt::Model fresh(vt::Variant::standard);
  fresh.path.antenna_height[0] = 10.0f;
  fresh.path.antenna_height[1] = 10.0f;
  vtprop::internal::run_link(fresh, set_up, loss);
  EXPECT_TRUE(std::isfinite(loss[0]));
  // Any level below 4 is accepted: the point is that a finite loss is not raised to out of range.
  EXPECT_LT(fresh.path.error_code, 4);
}

// Callers may show or compare these texts, so they are checked word for word.
TEST(Names, WarningsAndCodesHaveTheirText) {
  EXPECT_EQ(vtprop::Warning{}.text(), "");
  EXPECT_EQ(vtprop::Warning{vtprop::WarningLevel::out_of_range}.text(),
            "some parameters are out of range; results are probably invalid");
  EXPECT_EQ(vtprop::Warning{vtprop::WarningLevel::defaults_substituted}.text(),
            "default parameters have been substituted for impossible ones");
  EXPECT_EQ(vtprop::climate_name(vtprop::Climate::maritime_temperate_over_sea),
            "maritime temperate over sea");
  EXPECT_EQ(vtprop::status_text(vtprop::Status::too_few_points), "too few profile points");
  // The function reports the library and the macro the header, so a mismatch between the two shows
  // up here.
  EXPECT_EQ(vtprop::version(), VTPROP_VERSION_STRING);
}

}  // namespace

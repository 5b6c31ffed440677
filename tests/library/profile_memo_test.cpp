// The profile memo: a run that takes an earlier analysis gives the run's results to the
// bit, and a change of any bit of the key (a profile elevation, a height, the curvature,
// the variant) is analysed afresh; a path object keeps its own.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "vtprop/internal/profile_memo.hpp"
#include "vtprop/internal/run.hpp"
#include "vtprop/vtprop.hpp"

namespace {

using vtprop::internal::ProfileMemo;

struct Inputs {
  float frequency_mhz;
  float heights[2];
  float refractivity;  // sea level; with the profile it decides the curvature
  vt::Variant variant;
};

std::vector<float> random_profile(std::mt19937& rng, std::int32_t intervals) {
  std::uniform_real_distribution<float> elevation(0.0f, 400.0f);
  std::vector<float> profile(static_cast<std::size_t>(intervals) + 3);
  profile[0] = static_cast<float>(intervals);
  profile[1] = 100.0f;
  for (std::size_t k = 2; k < profile.size(); ++k) profile[k] = elevation(rng);
  return profile;
}

// Everything a run leaves that a report prints, as bits.
std::vector<std::uint32_t> outcome(const vt::Model& model, float free_space,
                                   const std::vector<float>& loss) {
  const vt::PropagationPath& p = model.path;
  std::vector<float> values = {free_space,
                               p.reference_attenuation,
                               p.distance,
                               p.terrain_irregularity,
                               p.effective_height[0],
                               p.effective_height[1],
                               p.horizon_distance[0],
                               p.horizon_distance[1],
                               p.horizon_elevation[0],
                               p.horizon_elevation[1],
                               static_cast<float>(p.error_code)};
  values.insert(values.end(), loss.begin(), loss.end());
  std::vector<std::uint32_t> bits;
  for (const float v : values) bits.push_back(std::bit_cast<std::uint32_t>(v));
  return bits;
}

std::vector<std::uint32_t> run_once(const std::vector<float>& profile, const Inputs& r,
                                    ProfileMemo* memo) {
  vt::Model model(r.variant);
  model.path.antenna_height[0] = r.heights[0];
  model.path.antenna_height[1] = r.heights[1];
  model.control.climate = 5;
  model.control.change_level = 5;
  const float deviates[3] = {-1.28155f, 0.0f, 1.28155f};
  const float mean = vtprop::internal::mean_elevation(profile.data() + 2,
                                                      static_cast<std::int32_t>(profile[0]));
  if (memo != nullptr) {
    EXPECT_EQ(std::bit_cast<std::uint32_t>(
                  memo->mean_elevation(profile.data(), static_cast<std::int32_t>(profile[0]))),
              std::bit_cast<std::uint32_t>(mean));
  }
  const vtprop::internal::LinkRun run{profile.data(), r.frequency_mhz, mean, r.refractivity,
                                      1, 15.0f, 0.005f, 0, 11, deviates, deviates, deviates};
  std::vector<float> loss(27);
  const float free_space = vtprop::internal::run_link(model, run, loss, memo);
  return outcome(model, free_space, loss);
}

TEST(ProfileMemo, RunsThatReuseAnAnalysisGiveTheFreshRunsResults) {
  std::mt19937 rng(20261222u);
  std::vector<std::vector<float>> profiles;
  for (const std::int32_t n : {600, 600, 37, 1, 2, 250}) profiles.push_back(random_profile(rng, n));
  // One bit of one elevation apart from the first profile.
  profiles.push_back(profiles[0]);
  profiles.back()[302] = std::nextafter(profiles.back()[302], 1e9f);

  // More profiles than the memo holds, and per profile more keys than it keeps, so that
  // entries and analyses give way as well as come back.
  const float frequencies[] = {20.0f, 100.0f, 900.0f, 9000.0f};
  const float heights[][2] = {{10.0f, 20.0f}, {0.5f, 300.0f}, {0.0f, -0.0f}};
  const float refractivities[] = {301.0f, 301.00003f};
  std::uniform_int_distribution<std::size_t> pick(0, 1 << 20);
  ProfileMemo memo;
  for (int i = 0; i < 3000; ++i) {
    const std::size_t which = pick(rng) % (profiles.size() + 3);
    // The first profile and its one-bit neighbour come most often.
    const auto& profile = profiles[which < profiles.size() ? which : (which % 2) * 6];
    const float* h = heights[pick(rng) % 3];
    const Inputs r{frequencies[pick(rng) % 4],
                   {h[0], h[1]},
                   refractivities[pick(rng) % 2],
                   which % 2 == 0 ? vt::Variant::standard : vt::Variant::linkpred};
    ASSERT_EQ(run_once(profile, r, &memo), run_once(profile, r, nullptr)) << "run " << i;
  }
  // Most keys come back: far fewer analyses than runs, yet some of each.
  EXPECT_GT(memo.analyses_reused(), 300u);
  EXPECT_GT(memo.analyses_done(), 300u);
}

TEST(ProfileMemo, ReusesOnlyOnTheSameBitsOfEveryPartOfTheKey) {
  std::mt19937 rng(7u);
  std::vector<float> profile = random_profile(rng, 600);
  ProfileMemo memo;
  const Inputs base{100.0f, {10.0f, 20.0f}, 301.0f, vt::Variant::standard};
  run_once(profile, base, &memo);
  EXPECT_EQ(memo.analyses_done(), 1u);

  // Frequency alone: reused.
  Inputs other = base;
  other.frequency_mhz = 900.0f;
  run_once(profile, other, &memo);
  EXPECT_EQ(memo.analyses_reused(), 1u);

  struct Change {
    const char* what;
    Inputs run;
    int elevation;  // index of an elevation moved by one unit in the last place, or 0
  };
  const Change changes[] = {
      {"height", {100.0f, {std::nextafter(10.0f, 11.0f), 20.0f}, 301.0f, vt::Variant::standard}, 0},
      {"curvature", {100.0f, {10.0f, 20.0f}, 350.0f, vt::Variant::standard}, 0},
      {"variant", {100.0f, {10.0f, 20.0f}, 301.0f, vt::Variant::linkpred}, 0},
      {"elevation", base, 600},
  };
  std::uint64_t done = memo.analyses_done();
  for (const Change& c : changes) {
    std::vector<float> p = profile;
    if (c.elevation != 0) p[static_cast<std::size_t>(c.elevation)] += 1.0f / 64.0f;
    run_once(p, c.run, &memo);
    EXPECT_EQ(memo.analyses_done(), ++done) << c.what;
  }
}

TEST(ProfileMemo, ProfilesTooLongToKeepAreAnalysedEveryTime) {
  std::mt19937 rng(3u);
  const std::vector<float> profile = random_profile(rng, ProfileMemo::kMaxIntervals + 1);
  ProfileMemo memo;
  const Inputs r{100.0f, {10.0f, 20.0f}, 301.0f, vt::Variant::standard};
  EXPECT_EQ(run_once(profile, r, &memo), run_once(profile, r, nullptr));
  run_once(profile, r, &memo);
  EXPECT_EQ(memo.analyses_done(), 2u);
  EXPECT_EQ(memo.analyses_reused(), 0u);
}

}  // namespace

namespace {

std::vector<std::uint32_t> bits_of(const vtprop::LinkResult& r) {
  std::vector<float> values = r.loss.loss_db;
  values.insert(values.end(), {r.free_space_loss_db, r.reference_attenuation_db,
                               r.terrain_irregularity_m, r.effective_height_m[0],
                               r.effective_height_m[1], r.horizon_distance_km[0],
                               r.horizon_distance_km[1], r.horizon_elevation_mrad[0],
                               r.horizon_elevation_mrad[1]});
  std::vector<std::uint32_t> bits;
  for (const float v : values) bits.push_back(std::bit_cast<std::uint32_t>(v));
  return bits;
}

}  // namespace

// A path keeps its own analyses: predictions that come back to a frequency, a refractivity
// or a variant it has seen equal the one-call prediction, which analyses afresh, and so do
// those of a copy of the path (which starts with no analyses of its own).
TEST(PathAnalyses, PredictionsOnAPathEqualFreshOnes) {
  std::mt19937 rng(77u);
  const std::vector<float> engine = random_profile(rng, 300);
  const vtprop::Profile profile{std::vector<float>(engine.begin() + 2, engine.end()), 100.0f};
  const vtprop::Terminals terminals{12.0f, 4.0f};
  const vtprop::Path path(profile, terminals);
  const auto levels = vtprop::Levels::percent({10.0f, 50.0f, 90.0f});
  const auto location = vtprop::Levels::percent({50.0f});
  struct Step {
    float frequency_mhz;
    float refractivity;
    vtprop::Variant variant;
  };
  const Step steps[] = {{100.0f, 301.0f, vtprop::Variant::standard},
                        {900.0f, 301.0f, vtprop::Variant::standard},   // same analysis
                        {100.0f, 350.0f, vtprop::Variant::standard},   // another curvature
                        {100.0f, 301.0f, vtprop::Variant::linkpred},   // another variant
                        {100.0f, 301.0f, vtprop::Variant::standard}};  // back to the first
  for (const vtprop::Path& on : {path, vtprop::Path(path)}) {
    for (const Step& s : steps) {
      vtprop::SystemParameters system;
      system.frequency_mhz = s.frequency_mhz;
      system.refractivity_n_units = s.refractivity;
      system.variant = s.variant;
      const auto fresh = vtprop::predict_link(profile, terminals, system, vtprop::Variability{},
                                              levels, location, levels);
      const auto reused = on.predict(system, vtprop::Variability{}, levels, location, levels);
      EXPECT_EQ(bits_of(reused), bits_of(fresh)) << s.frequency_mhz << " MHz, Ns " << s.refractivity;
    }
  }
}

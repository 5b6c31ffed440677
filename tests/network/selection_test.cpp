// Lazy greedy selection against plain greedy and against an exhaustive search over all
// K-subsets, on seeded random instances and on a fixture where greedy is short of the best.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "vtprop/network.hpp"

namespace nw = vtprop::network;

namespace {

nw::CellSet cells_of(std::size_t size, std::initializer_list<std::size_t> cells) {
  nw::CellSet set(size);
  for (const std::size_t c : cells) set.set(c);
  return set;
}

// Plain greedy: every candidate's gain evaluated at every step, the largest taken, ties to
// the lowest number.
std::vector<std::size_t> plain_greedy(const std::vector<nw::CellSet>& candidates,
                                      const std::vector<double>& weight, std::size_t k) {
  nw::CellSet covered(weight.size());
  std::vector<std::size_t> chosen;
  std::vector<bool> used(candidates.size());
  for (std::size_t step = 0; step < k; ++step) {
    std::optional<std::size_t> best;
    double best_gain = 0;
    for (std::size_t c = 0; c < candidates.size(); ++c) {
      if (used[c]) continue;
      const double g = nw::gain_of(candidates[c], covered, weight);
      if (g > best_gain) best = c, best_gain = g;
    }
    if (!best) break;
    used[*best] = true;
    chosen.push_back(*best);
    covered.unite(candidates[*best]);
  }
  return chosen;
}

double covered_weight(const std::vector<nw::CellSet>& candidates, const std::vector<double>& weight,
                      const std::vector<std::size_t>& chosen) {
  nw::CellSet covered(weight.size());
  for (const std::size_t c : chosen) covered.unite(candidates[c]);
  return nw::gain_of(covered, nw::CellSet(weight.size()), weight);
}

// The best weight any K-subset covers.
double exhaustive_best(const std::vector<nw::CellSet>& candidates, const std::vector<double>& weight,
                       std::size_t k) {
  double best = 0;
  const std::size_t n = candidates.size();
  for (std::uint32_t mask = 0; mask < (1u << n); ++mask) {
    if (std::size_t(__builtin_popcount(mask)) != k) continue;
    std::vector<std::size_t> subset;
    for (std::size_t c = 0; c < n; ++c)
      if (mask & (1u << c)) subset.push_back(c);
    best = std::max(best, covered_weight(candidates, weight, subset));
  }
  return best;
}

std::vector<std::size_t> chosen_of(const std::vector<nw::SelectionStep>& steps) {
  std::vector<std::size_t> chosen;
  for (const auto& s : steps) chosen.push_back(s.candidate);
  return chosen;
}

TEST(SiteSelection, LazyEqualsPlainGreedyAndHoldsTheBoundOnRandomInstances) {
  std::mt19937 random(20270103);
  for (int instance = 0; instance < 200; ++instance) {
    const std::size_t cells = 10 + random() % 150, n = 3 + random() % 10, k = 1 + random() % 4;
    std::vector<double> weight(cells);
    // Whole weights make ties frequent, the case where the order matters.
    for (double& w : weight) w = double(random() % 4);
    std::vector<nw::CellSet> candidates;
    for (std::size_t c = 0; c < n; ++c) {
      nw::CellSet set(cells);
      const std::size_t centre = random() % cells, reach = random() % 20;
      for (std::size_t i = centre >= reach ? centre - reach : 0; i < std::min(cells, centre + reach); ++i)
        if (random() % 3) set.set(i);
      candidates.push_back(set);
    }
    nw::SelectionGoal goal;
    goal.count = k;
    const auto steps = nw::select_greedy(candidates, weight, nw::CellSet(cells), goal);
    ASSERT_EQ(chosen_of(steps), plain_greedy(candidates, weight, k)) << "instance " << instance;
    const double got = covered_weight(candidates, weight, chosen_of(steps));
    const double best = exhaustive_best(candidates, weight, std::min(k, n));
    EXPECT_GE(got, (1.0 - 1.0 / std::exp(1.0)) * best - 1e-9) << "instance " << instance;
    // Each step's gain is what it adds, and its runner-up gains no more.
    double sum = 0;
    for (const auto& s : steps) {
      sum += s.gain;
      if (s.runner_up) {
        EXPECT_LE(s.runner_up_gain, s.gain);
      }
    }
    EXPECT_DOUBLE_EQ(sum, got);
  }
}

TEST(SiteSelection, GreedyShortOfTheOptimum) {
  // Candidate 0 covers the middle of both halves (6 cells), 1 and 2 one half each (5 + 5
  // minus the overlap): greedy takes 0 first and ends at 8 of 10 for K = 2, the best pair is
  // {1, 2} with all 10.
  const std::size_t cells = 10;
  const std::vector<double> weight(cells, 1.0);
  const std::vector<nw::CellSet> candidates{cells_of(cells, {1, 2, 3, 6, 7, 8}),
                                            cells_of(cells, {0, 1, 2, 3, 4}),
                                            cells_of(cells, {5, 6, 7, 8, 9})};
  nw::SelectionGoal goal;
  goal.count = 2;
  const auto steps = nw::select_greedy(candidates, weight, nw::CellSet(cells), goal);
  ASSERT_EQ(chosen_of(steps), (std::vector<std::size_t>{0, 1}));
  EXPECT_EQ(steps[0].gain, 6);
  EXPECT_EQ(*steps[0].runner_up, 1u);  // 1 and 2 tie at 5: the lower number
  EXPECT_EQ(steps[0].runner_up_gain, 5);
  EXPECT_EQ(steps[1].gain, 2);
  EXPECT_EQ(covered_weight(candidates, weight, chosen_of(steps)), 8);
  EXPECT_EQ(exhaustive_best(candidates, weight, 2), 10);
}

TEST(SiteSelection, ExistingSitesTargetsAndForcedChoices) {
  const std::size_t cells = 8;
  const std::vector<double> weight{1, 1, 1, 1, 2, 2, 2, 2};
  const std::vector<nw::CellSet> candidates{cells_of(cells, {0, 1, 2, 3}), cells_of(cells, {4, 5}),
                                            cells_of(cells, {4, 5, 6}), cells_of(cells, {7})};
  // An existing site already covers 4 and 5: candidate 1 adds nothing, 2 adds 2.
  nw::SelectionGoal goal;
  goal.count = 4;
  auto steps = nw::select_greedy(candidates, weight, cells_of(cells, {4, 5}), goal);
  EXPECT_EQ(chosen_of(steps), (std::vector<std::size_t>{0, 2, 3}));  // stops when nothing is left to gain
  // A target of 7 of the 12: 0 (4) and 2 (6) reach 10 >= 7 after two.
  goal = {};
  goal.target_weight = 7;
  steps = nw::select_greedy(candidates, weight, nw::CellSet(cells), goal);
  EXPECT_EQ(chosen_of(steps), (std::vector<std::size_t>{2, 0}));
  // Forced and excluded candidates.
  goal = {};
  goal.count = 2;
  goal.must_include = {3};
  goal.must_exclude = {2};
  steps = nw::select_greedy(candidates, weight, nw::CellSet(cells), goal);
  EXPECT_EQ(chosen_of(steps), (std::vector<std::size_t>{3, 0}));
  EXPECT_TRUE(steps[0].forced);
  EXPECT_FALSE(steps[1].forced);
}

}  // namespace

// Site selection: covered cells as bitsets and the lazy greedy choice of candidates.
#include <algorithm>
#include <bit>
#include <cmath>
#include <atomic>
#include <chrono>
#include <queue>
#include <thread>

#include "vtprop/network.hpp"

namespace vtprop::network {

namespace cv = vtprop::coverage;

// Both sets must cover the same grid: the loop runs over this set's words and reads the same
// positions in the other.
void CellSet::unite(const CellSet& other) {
  for (std::size_t w = 0; w < words_.size(); ++w) words_[w] |= other.words_[w];
}

std::size_t CellSet::count() const {
  std::size_t n = 0;
  for (const std::uint64_t w : words_) n += std::size_t(std::popcount(w));
  return n;
}

// Sums the weights of the cells that are in set but not yet in covered. Bit b of word w is cell w
// * 64 + b, so weight needs an entry for every cell that can be set.
double gain_of(const CellSet& set, const CellSet& covered, std::span<const double> weight) {
  double gain = 0;
  const auto& a = set.words();
  const auto& b = covered.words();
  for (std::size_t w = 0; w < a.size(); ++w) {
    std::uint64_t fresh = a[w] & ~b[w];
    while (fresh) {
      // Takes the lowest set bit, then clears it with fresh - 1. With a = 1101 and b = 0100, fresh
      // is 1001 and the weights of cells 0 and 3 are added.
      const int bit = std::countr_zero(fresh);
      gain += weight[w * 64 + std::size_t(bit)];
      fresh &= fresh - 1;
    }
  }
  return gain;
}

// Takes the required candidates first, then repeatedly the one with the largest gain. Lazy
// evaluation is valid because covered only grows: with weights of zero or more, a gain computed
// earlier can only be too high, never too low. covered is passed by value, so the caller's set is
// unchanged.
std::vector<SelectionStep> select_greedy(std::span<const CellSet> candidates,
                                         std::span<const double> weight, CellSet covered,
                                         const SelectionGoal& goal) {
  const std::size_t n = candidates.size();
  std::vector<std::uint8_t> excluded(n, 0);
  for (const std::size_t c : goal.must_exclude) excluded.at(c) = 1;
  std::vector<SelectionStep> steps;
  double total = 0;
  // With neither goal set, selection ends when no candidate adds weight. Required candidates count
  // towards both goals: a count of 3 with 2 required leaves one free choice.
  const auto reached = [&] {
    if (goal.count && steps.size() >= *goal.count) return true;
    return goal.target_weight && total >= *goal.target_weight;
  };
  for (const std::size_t c : goal.must_include) {
    // Exclusion wins over inclusion, and a candidate listed twice is taken once, since it is
    // marked excluded after its first use. Required ones are added even with zero gain or a goal
    // already met.
    if (excluded.at(c)) continue;
    SelectionStep step{c, gain_of(candidates[c], covered, weight), std::nullopt, 0, true};
    covered.unite(candidates[c]);
    total += step.gain;
    excluded[c] = 1;
    steps.push_back(step);
  }
  // Upper bounds of each candidate's gain, largest first, ties to the lowest number; a bound
  // is exact when it was evaluated at the current step.
  struct Entry {
    double bound;
    std::size_t candidate;
    // The value of steps.size() when bound was computed; an older number marks the bound as
    // possibly too high.
    std::size_t step;
  };
  const auto below = [](const Entry& a, const Entry& b) {
    return a.bound < b.bound || (a.bound == b.bound && a.candidate > b.candidate);
  };
  std::priority_queue<Entry, std::vector<Entry>, decltype(below)> heap(below);
  for (std::size_t c = 0; c < n; ++c)
    if (!excluded[c]) heap.push({gain_of(candidates[c], covered, weight), c, steps.size()});
  // The top entry once its bound is exact for this step.
  const auto exact_top = [&]() -> std::optional<Entry> {
    // Stale entries are re-evaluated and pushed back until a current one is on top. If the stale
    // bounds are 8 and 6 and the 8 drops to 5, the 6 is evaluated next; if it stays 6 it wins, and
    // no entry with a bound below 6 needs evaluating.
    while (!heap.empty()) {
      Entry top = heap.top();
      if (top.step == steps.size()) return top;
      heap.pop();
      top.bound = gain_of(candidates[top.candidate], covered, weight);
      top.step = steps.size();
      heap.push(top);
    }
    return std::nullopt;
  };
  while (!reached()) {
    const std::optional<Entry> best = exact_top();
    if (!best || !(best->bound > 0)) break;
    heap.pop();
    SelectionStep step{best->candidate, best->bound, std::nullopt, 0, false};
    // Must run before unite and push_back, so that the runner-up's gain is measured against the
    // same covered cells as the winner's. It stays in the heap for the next step.
    if (const std::optional<Entry> next = exact_top()) {
      step.runner_up = next->candidate;
      step.runner_up_gain = next->bound;
    }
    covered.unite(candidates[best->candidate]);
    total += step.gain;
    steps.push_back(step);
  }
  return steps;
}

// Works tile by tile, so only one tile of values is held at a time. Without a threshold, covered
// stays empty and only with_value is filled.
SiteCells site_cells(TerrainSource& terrain, const Request& request, std::size_t site,
                     const cv::Grid& grid) {
  SiteCells cells{CellSet(grid.cell_count()), CellSet(grid.cell_count())};
  for (const cv::Window& tile : tiles_of(grid, request.tile_size)) {
    const SiteTile t = compute_site_tile(terrain, request, site, grid, tile);
    if (t.empty()) continue;
    const cv::Window w = t.cells();
    for (int r = 0; r < w.height; ++r)
      for (int c = 0; c < w.width; ++c) {
        const float v = t.value[std::size_t(r) * std::size_t(w.width) + std::size_t(c)];
        if (!std::isfinite(v)) continue;
        // From tile to grid numbering, row by row: in a grid 1000 wide, r = 2 and c = 3 of a
        // window at row 512, column 256 is cell 514 * 1000 + 259 = 514259.
        const std::size_t cell = std::size_t(w.row + r) * std::size_t(grid.width) + std::size_t(w.column + c);
        cells.with_value.set(cell);
        if (request.base.threshold && cv::is_covered(request.base.quantity, static_cast<double>(v), *request.base.threshold))
          cells.covered.set(cell);
      }
  }
  return cells;
}

std::vector<SiteCells> all_site_cells(const TerrainSource& terrain, const Request& request, const cv::Grid& grid,
                                      const std::function<void(std::size_t, std::size_t)>& progress) {
  const unsigned threads = request.base.threads ? request.base.threads : std::max(1u, std::thread::hardware_concurrency());
  const std::size_t n = request.sites.size();
  std::vector<SiteCells> cells(n);
  const unsigned workers = unsigned(std::min<std::size_t>(threads, std::max<std::size_t>(1, n)));
  Request shared = request;
  // Shares the threads out among the workers: 16 threads and 4 sites give 4 workers with 4 threads
  // each, while 8 threads and 20 sites give 8 workers with 1.
  shared.base.threads = std::max(1u, threads / workers);
  std::atomic<std::size_t> done{0};
  std::thread reporter;
  std::atomic<bool> finished{false};
  if (progress)
    reporter = std::thread([&] {
      // progress is called on this extra thread, not the caller's, about every 200 ms.
      while (!finished) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        if (!finished) progress(done.load(), n);
      }
    });
  try {
    for_each_parallel(terrain, n, workers, [&](TerrainSource& handle, std::size_t k) {
      // A disabled site keeps its default entry, so cells[k] still belongs to sites[k], and it
      // counts as done.
      if (shared.sites[k].enabled) cells[k] = site_cells(handle, shared, k, grid);
      ++done;
    });
  } catch (...) {
    finished = true;
    // The reporter must be joined before the exception leaves, as destroying a joinable
    // std::thread ends the program.
    if (reporter.joinable()) reporter.join();
    throw;
  }
  finished = true;
  if (reporter.joinable()) reporter.join();
  return cells;
}

}  // namespace vtprop::network

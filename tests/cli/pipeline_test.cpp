// The ordered, bounded pipeline and the progress line's text.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#include "pipeline.hpp"
#include "progress.hpp"

namespace vtprop::cli {
namespace {

// One setup for the pipeline: how many workers run, how large the window is, and how many items
// the producer hands out before it reports the end of input.
struct PipelineRun {
  std::size_t threads;
  std::size_t window;
  int items;
};

class OrderedPipeline : public ::testing::TestWithParam<PipelineRun> {};

// The producer counts what it has made and the consumer what it has taken; the difference at each
// production is what is in flight. Results are checked against 0, 1, 2 and so on, since the items
// are numbered as they are made.
TEST_P(OrderedPipeline, ResultsComeInInputOrderAndTheWindowBoundsWhatIsInFlight) {
  const PipelineRun run = GetParam();
  int produced = 0;
  std::atomic<int> consumed{0};  // the producer may run on a thread of its own
  int most_in_flight = 0;
  std::vector<int> order;
  std::atomic<int> workers_made{0};
  run_ordered<int, long>(
      run.threads, run.window,
      [&](int& item) {
        // Returning false ends the input. With 0 items this happens on the first call, so
        // most_in_flight stays 0.
        if (produced == run.items) return false;
        item = produced++;
        // Taken after the increment, so the item being made counts as in flight too.
        most_in_flight = std::max(most_in_flight, produced - consumed.load());
        return true;
      },
      [&] {
        ++workers_made;
        // Uneven work: later items often finish before earlier ones.
        return [random = std::mt19937(static_cast<unsigned>(workers_made.load()))](
                   int& item, long& result) mutable {
          // A pause of 0 to 199 microseconds, drawn from the worker's own generator, which is why
          // the lambda is mutable.
          std::this_thread::sleep_for(std::chrono::microseconds(random() % 200));
          result = 10L * item;
        };
      },
      [&](long& result) {
        // The worker multiplied by 10, so dividing gives back the item number and shows that the
        // result, not the item, arrived here.
        order.push_back(static_cast<int>(result / 10));
        ++consumed;
      });
  // The size must match before the loop below may index order.
  ASSERT_EQ(static_cast<int>(order.size()), run.items);
  for (int k = 0; k < run.items; ++k) ASSERT_EQ(order[static_cast<std::size_t>(k)], k);
  // The factory runs once per worker, even in the run with 3 threads and no items.
  EXPECT_EQ(static_cast<std::size_t>(workers_made.load()), std::max<std::size_t>(run.threads, 1));
  if (run.threads > 1) {
    // The larger of the two is the limit: with 8 threads and a window of 2, up to 8 items may be
    // in flight.
    EXPECT_LE(most_in_flight, static_cast<int>(std::max(run.window, run.threads)));
  } else {
    // With one thread each item is consumed before the next is made, whatever the window.
    EXPECT_EQ(most_in_flight, run.items > 0 ? 1 : 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Runs, OrderedPipeline,
                         ::testing::Values(PipelineRun{1, 4, 50}, PipelineRun{4, 8, 500}, PipelineRun{8, 2, 300},
                                           PipelineRun{3, 16, 0}, PipelineRun{2, 2, 1}));

// A producer waiting for input holds back nothing: what is done is consumed meanwhile.
TEST(OrderedPipeline, ResultsAreConsumedWhileTheProducerWaits) {
  std::mutex mutex;
  std::condition_variable changed;
  int consumed = 0;
  int produced = 0;
  bool waited_in_vain = false;
  run_ordered<int, int>(
      4, 8,
      [&](int& item) {
        if (produced == 2) return false;
        if (produced == 1) {
          // The input stalls until the first result is out.
          std::unique_lock lock(mutex);
          // wait_for returns the predicate's last value, so false means ten seconds passed without
          // a first result. The time limit turns a pipeline that holds results back into a failed
          // check instead of a hang.
          waited_in_vain = !changed.wait_for(lock, std::chrono::seconds(10), [&] { return consumed == 1; });
        }
        item = produced++;
        return true;
      },
      [] { return [](int& item, int& result) { result = item; }; },
      [&](int&) {
        // The waiting producer reads consumed under the same mutex, so the count must change under
        // it or the wake-up could be missed.
        std::lock_guard lock(mutex);
        ++consumed;
        changed.notify_all();
      });
  EXPECT_FALSE(waited_in_vain);
  EXPECT_EQ(consumed, 2);
}

// The exception is thrown on item 100 inside a worker and must come out of run_ordered itself,
// with its type kept. If the failure did not stop the producer, the call would not return.
TEST(OrderedPipeline, AWorkerFailureStopsTheRunAndReachesTheCaller) {
  int produced = 0;
  EXPECT_THROW((run_ordered<int, int>(
                   4, 8,
                   [&](int& item) {
                     item = produced++;
                     return true;  // endless input: only the failure ends the run
                   },
                   [] {
                     return [](int& item, int& result) {
                       if (item == 100) throw std::runtime_error("row 100");
                       result = item;
                     };
                   },
                   [](int&) {})),
               std::runtime_error);
}

TEST(OrderedPipeline, AConsumerFailureStopsTheWorkers) {
  int produced = 0;
  int consumed = 0;
  EXPECT_THROW((run_ordered<int, int>(
                   4, 8,
                   [&](int& item) {
                     item = produced++;
                     return true;
                   },
                   [] { return [](int& item, int& result) { result = item; }; },
                   [&](int&) {
                     if (++consumed == 20) throw std::runtime_error("output full");
                   })),
               std::runtime_error);
  // Exactly 20: after the consumer has thrown, it is not called again for results already
  // finished.
  EXPECT_EQ(consumed, 20);
}

struct ProgressCase {
  std::uint64_t rows;
  double elapsed_s;
  std::uint64_t bytes_done;
  // Empty when the size of the input is unknown; the text then leaves out the time left.
  std::optional<std::uint64_t> bytes_total;
  const char* text;
};

class ProgressLine : public ::testing::TestWithParam<ProgressCase> {};

TEST_P(ProgressLine, ShowsRowsRateAndTimeLeftWhenTheSizeIsKnown) {
  const auto& c = GetParam();
  EXPECT_EQ(progress_text(c.rows, c.elapsed_s, c.bytes_done, c.bytes_total), c.text);
}

// The rate is rows over elapsed seconds, rounded to the nearest whole: 50 / 40 = 1.25 shows as 1,
// and 7 / 1.5 = 4.67 as 5. Time left is elapsed * (total - done) / done, so 2 * 750 / 250 = 6 s.
INSTANTIATE_TEST_SUITE_P(
    Table, ProgressLine,
    ::testing::Values(
        // standard input: no size, no time left
        ProgressCase{12000, 2.0, 5000, std::nullopt, "12000 rows, 6000 rows/s"},
        // a quarter of the file in 2 s: 6 s left
        ProgressCase{12000, 2.0, 250, 1000, "12000 rows, 6000 rows/s, 0:06 left"},
        // 1/100 of the file in 40 s: 3960 s left
        ProgressCase{50, 40.0, 10, 1000, "50 rows, 1 rows/s, 1:06:00 left"},
        ProgressCase{7, 1.5, 1000, 1000, "7 rows, 5 rows/s, 0:00 left"}));

}  // namespace
}  // namespace vtprop::cli

// Many predictions on several threads at once, each with its own objects, give the same
// bits as the same predictions on one thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "cases.hpp"
#include "vtprop/vtprop.h"
#include "vtprop/vtprop.hpp"

namespace {

// One task: a point-to-point prediction, an area sweep, or a misuse through the C
// interface, whose per-thread message must name its own argument.
struct Outcome {
  std::vector<float> values;
  std::string message;
};

constexpr int kTasks = 96;

const vtprop::Path& shared_path() {
  static const vtprop::Path path({cases::rough_elevations(400, 4242u), 120.0f}, {15.0f, 25.0f});
  return path;
}

Outcome run_task(int task) {
  Outcome out;
  const auto climate = static_cast<vtprop::Climate>(1 + task % 7);
  const auto variant = task % 2 == 0 ? vtprop::Variant::standard : vtprop::Variant::linkpred;
  switch (task % 3) {
    case 0: {
      const std::vector<float> z = cases::rough_elevations(100 + 5 * task, 777u + task);
      vtprop::SystemParameters system;
      system.frequency_mhz = 50.0f + 37.0f * static_cast<float>(task);
      system.climate = climate;
      system.variant = variant;
      const vtprop::Path own({z, 90.0f}, {5.0f + task % 11, 12.0f});
      // Every other one on a path all threads share: a path is immutable.
      const vtprop::Path& path = task % 2 == 0 ? shared_path() : own;
      const vtprop::LinkResult r = path.predict(
          system, {static_cast<vtprop::StatisticsMode>(task % 4), false, false},
          vtprop::Levels::percent({10.0f, 50.0f, 90.0f}), vtprop::Levels::percent({50.0f, 95.0f}),
          vtprop::Levels::percent({5.0f, 50.0f, 95.0f}));
      out.values = r.loss.loss_db;
      out.values.push_back(r.reference_attenuation_db);
      out.values.push_back(static_cast<float>(r.warning.level));
      break;
    }
    case 1: {
      vtprop::AreaParameters p;
      p.system.climate = climate;
      p.system.variant = variant;
      p.system.frequency_mhz = 30.0f + 53.0f * static_cast<float>(task);
      p.terrain_irregularity_m = static_cast<float>(10 * (task % 20));
      p.tx_siting = static_cast<vtprop::Siting>(task % 3);
      vtprop::AreaSweep sweep(p, 90.0f, 50.0f, vtprop::Levels::percent({10.0f, 50.0f, 90.0f}));
      for (float d = 5.0f; d < 800.0f; d *= 1.7f) {
        const vtprop::AreaPoint point = sweep.at(d);
        out.values.insert(out.values.end(), point.loss_db.begin(), point.loss_db.end());
      }
      out.values.push_back(static_cast<float>(sweep.highest_warning().level));
      break;
    }
    default: {
      const std::vector<float> z = cases::rough_elevations(40, 99u + task);
      vtprop_path* path = nullptr;
      // The misuses alternate between two arguments.
      const float spacing = task % 2 == 0 ? -1.0f : 100.0f;
      const float height = task % 2 == 0 ? 10.0f : -1.0f;
      const vtprop_status status = vtprop_path_create(z.data(), z.size(), spacing, height, 10.0f, &path);
      out.values.push_back(static_cast<float>(status));
      out.message = vtprop_last_error();
      vtprop_path_destroy(path);
      break;
    }
  }
  return out;
}

bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

TEST(Threads, ManyPredictionsAtOnceEqualOneThread) {
  std::vector<Outcome> serial;
  for (int task = 0; task < kTasks; ++task) serial.push_back(run_task(task));
  ASSERT_NE(serial[2].message.find("spacing_m"), std::string::npos) << serial[2].message;
  ASSERT_NE(serial[5].message.find("tx_height_agl_m"), std::string::npos) << serial[5].message;

  const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 4u, 8u);
  // Every thread runs every task, each starting at another point of the list, so the
  // same kind of work overlaps on several threads.
  std::vector<std::vector<Outcome>> parallel(threads, std::vector<Outcome>(kTasks));
  std::atomic<int> ready{0};
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      ready.fetch_add(1);
      while (ready.load() < static_cast<int>(threads)) std::this_thread::yield();
      for (int k = 0; k < kTasks; ++k) {
        const int task = (k + static_cast<int>(t) * 13) % kTasks;
        parallel[t][static_cast<std::size_t>(task)] = run_task(task);
      }
    });
  }
  for (auto& thread : pool) thread.join();

  for (unsigned t = 0; t < threads; ++t) {
    for (int task = 0; task < kTasks; ++task) {
      const Outcome& got = parallel[t][static_cast<std::size_t>(task)];
      const Outcome& expected = serial[static_cast<std::size_t>(task)];
      EXPECT_TRUE(same_bits(got.values, expected.values)) << "thread " << t << " task " << task;
      EXPECT_EQ(got.message, expected.message) << "thread " << t << " task " << task;
    }
  }
}

}  // namespace

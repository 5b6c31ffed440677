// The profile analysis of earlier runs, kept for runs on the same profile.
//
// A point-to-point run spends most of its work on the profile: the horizon search, the
// terrain irregularity and the line fits, and for the refractivity the mean elevation.
// None of it depends on the frequency, the ground, the climate or the levels, so a run
// whose profile, antenna heights, effective curvature and variant are the same to the
// bit as an earlier run's takes the earlier geometry as it stands.
//
// A memo is a plain value owned by whoever runs the predictions: the point-to-point
// program keeps one for its deck, a path object one for its own profile. Threads that
// share a path share its memo, so every look-up and entry takes the memo's lock (an
// analysis itself is done outside it). It holds a few profiles, each with a few analyses
// (heights, curvature, variant); the oldest gives way to a new one.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <vector>

#include "vt/model.hpp"

namespace vtprop::internal {

class ProfileMemo {
 public:
  static constexpr std::size_t kProfiles = 4;
  static constexpr std::size_t kAnalysesPerProfile = 4;
  // Longer profiles are analysed afresh every time: keeping them would cost more memory
  // than their analysis costs time.
  static constexpr std::int32_t kMaxIntervals = 1 << 16;

  // mean_elevation(profile + 2, intervals) of the profile in engine layout; kept when
  // the profile's own count is `intervals`.
  float mean_elevation(vt::TerrainProfile profile, std::int32_t intervals);

  // Leaves in the instance's path record the geometry QVTPFL_GEOMETRY gives for the
  // profile and the instance's heights, curvature and variant.
  void put_geometry(vt::Model& model, vt::TerrainProfile profile);

  // Analyses done and analyses taken from the memo, for tests and benchmarks.
  std::uint64_t analyses_done() const { return done_; }
  std::uint64_t analyses_reused() const { return reused_; }

 private:
  struct Analysis {
    std::uint32_t height_bits[2];
    std::uint32_t curvature_bits;
    vt::Variant variant;
    vt::ProfileGeometry geometry;
  };
  struct Entry {
    std::vector<float> profile;  // empty: unused
    bool mean_known = false;
    float mean = 0.0f;
    std::size_t analyses = 0;  // analyses held, at most kAnalysesPerProfile
    std::size_t next_analysis = 0;
    std::array<Analysis, kAnalysesPerProfile> analysis{};
  };

  // The entry of the profile, made (in place of the oldest) when there is none; null
  // for a profile too long to keep or without a valid interval count.
  Entry* entry_of(vt::TerrainProfile profile);

  std::mutex lock_;
  std::array<Entry, kProfiles> entries_{};
  std::size_t next_entry_ = 0;
  std::size_t last_ = 0;  // the entry found last, looked at first
  std::uint64_t done_ = 0;
  std::uint64_t reused_ = 0;
};

}  // namespace vtprop::internal

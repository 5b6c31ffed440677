/*
 * Finds earlier results by comparing bits, and computes and stores them when there are none. Both
 * public calls look the profile up under the lock, compute with the lock released, then lock and
 * look it up again, since another thread may have replaced the entry meanwhile. A pointer from
 * entry_of is therefore good only while the lock it was obtained under is held. Geometry goes in
 * and out through the instance's path record, whose heights and curvature must be set beforehand
 * because they form the key.
 */
#include "vtprop/internal/profile_memo.hpp"

#include <bit>
#include <cstring>

#include "vtprop/internal/run.hpp"

namespace vtprop::internal {

namespace {

// The elements of the profile the analysis reads: count, spacing and np + 1 elevations;
// 0 when the count is outside 1 .. limit (or not a number).
std::size_t key_size(vt::TerrainProfile profile, std::int32_t limit) {
  const float count = profile[0];
  if (!(count >= 1.0f && count <= static_cast<float>(limit))) return 0;
  // A count of 10 gives 13 elements: the count, the spacing and 11 elevations.
  return static_cast<std::size_t>(static_cast<std::int32_t>(count)) + 3;
}

bool same_bits(const std::vector<float>& kept, vt::TerrainProfile profile, std::size_t size) {
  return kept.size() == size && std::memcmp(kept.data(), profile, size * sizeof(float)) == 0;
}

}  // namespace

ProfileMemo::Entry* ProfileMemo::entry_of(vt::TerrainProfile profile) {
  const std::size_t size = key_size(profile, kMaxIntervals);
  if (size == 0) return nullptr;
  if (same_bits(entries_[last_].profile, profile, size)) return &entries_[last_];
  for (std::size_t i = 0; i < kProfiles; ++i) {
    if (same_bits(entries_[i].profile, profile, size)) {
      last_ = i;
      return &entries_[i];
    }
  }
  // The slots are refilled in turn by age of entry; a hit does not postpone an entry's
  // replacement.
  last_ = next_entry_;
  next_entry_ = (next_entry_ + 1) % kProfiles;
  Entry& entry = entries_[last_];
  entry.profile.assign(profile, profile + size);
  entry.mean_known = false;
  entry.analyses = 0;
  entry.next_analysis = 0;
  return &entry;
}

float ProfileMemo::mean_elevation(vt::TerrainProfile profile, std::int32_t intervals) {
  if (key_size(profile, kMaxIntervals) != static_cast<std::size_t>(intervals) + 3) {
    return internal::mean_elevation(profile + 2, intervals);
  }
  {
    const std::lock_guard<std::mutex> hold(lock_);
    const Entry* entry = entry_of(profile);
    if (entry->mean_known) return entry->mean;
  }
  const float mean = internal::mean_elevation(profile + 2, intervals);
  const std::lock_guard<std::mutex> hold(lock_);
  // Looked up afresh rather than kept from above, because the lock was released in between.
  Entry* entry = entry_of(profile);
  entry->mean = mean;
  entry->mean_known = true;
  return mean;
}

void ProfileMemo::put_geometry(vt::Model& model, vt::TerrainProfile profile) {
  if (key_size(profile, kMaxIntervals) == 0) {
    const std::lock_guard<std::mutex> hold(lock_);
    ++done_;
  } else {
    const vt::PropagationPath& path = model.path;
    // Taken before the analysis runs, so the key describes its input.
    const std::uint32_t heights[2] = {std::bit_cast<std::uint32_t>(path.antenna_height[0]),
                                      std::bit_cast<std::uint32_t>(path.antenna_height[1])};
    const auto curvature = std::bit_cast<std::uint32_t>(path.effective_curvature);
    const auto same = [&](const Analysis& a) {
      return a.height_bits[0] == heights[0] && a.height_bits[1] == heights[1] &&
             a.curvature_bits == curvature && a.variant == model.variant();
    };
    {
      const std::lock_guard<std::mutex> hold(lock_);
      const Entry* entry = entry_of(profile);
      for (std::size_t i = 0; i < entry->analyses; ++i) {
        if (same(entry->analysis[i])) {
          ++reused_;
          // Copied out under the lock, as another thread could otherwise overwrite the slot during
          // the copy.
          entry->analysis[i].geometry.put(model.path);
          return;
        }
      }
      ++done_;
    }
    vt::QVTPFL_GEOMETRY(model, profile);
    const std::lock_guard<std::mutex> hold(lock_);
    Entry* entry = entry_of(profile);
    for (std::size_t i = 0; i < entry->analyses; ++i) {
      if (same(entry->analysis[i])) return;  // another thread was quicker
    }
    // With four analyses held, the fifth overwrites the first.
    Analysis& a = entry->analysis[entry->next_analysis];
    entry->next_analysis = (entry->next_analysis + 1) % kAnalysesPerProfile;
    if (entry->analyses < kAnalysesPerProfile) ++entry->analyses;
    a = Analysis{{heights[0], heights[1]}, curvature, model.variant(),
                 vt::ProfileGeometry::of(model.path)};
    return;
  }
  vt::QVTPFL_GEOMETRY(model, profile);
}

}  // namespace vtprop::internal

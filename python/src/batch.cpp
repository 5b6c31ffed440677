/*
 * Runs a batch of link predictions on several threads and writes each result into arrays sized by
 * the caller. Workers draw blocks of item indices from a shared atomic counter, and each item owns
 * its own slots in the outputs, so results are written without a lock. An item that throws Error
 * is filled with NaN and zeros and noted in a list private to the worker, which is merged under a
 * mutex at the end. Any other exception stops the handing out of blocks and is rethrown to the
 * caller after every thread has joined.
 */
#include "batch.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <limits>
#include <mutex>
#include <thread>

namespace vtprop::batch {
namespace {

// Items are handed out in blocks: large enough that the shared counter is rarely touched,
// small enough that threads finish together.
constexpr std::size_t kBlockItems = 256;

// A span of one value serves every item; any other span must reach as far as `index`, which is not
// checked here.
float item_value(std::span<const float> values, std::size_t index) {
  return values.size() == 1 ? values[0] : values[index];
}

// Writes every output of the item, so nothing the caller's arrays held before shows through. The
// integer fields cannot hold NaN and get 0, which leaves `ok` to tell a failure from a real 0.
void fill_failed(const LinkOutputs& out, std::size_t index, std::size_t levels) {
  constexpr float nan = std::numeric_limits<float>::quiet_NaN();
  std::fill_n(out.loss_db.begin() + static_cast<std::ptrdiff_t>(index * levels), levels, nan);
  for (auto* field : {&out.free_space_loss_db, &out.reference_attenuation_db, &out.distance_km,
                      &out.terrain_irregularity_m, &out.surface_refractivity_n_units,
                      &out.earth_radius_factor}) {
    (*field)[index] = nan;
  }
  for (auto* pair : {&out.antenna_height_m, &out.effective_height_m, &out.horizon_distance_km,
                     &out.horizon_elevation_mrad}) {
    (*pair)[2 * index] = nan;
    (*pair)[2 * index + 1] = nan;
  }
  out.path_type[index] = 0;
  out.dominant_mode[index] = 0;
  out.warning[index] = 0;
  out.warning_causes[index] = 0;
  out.ok[index] = 0;
}

void store(const LinkOutputs& out, std::size_t index, const LinkResult& result,
           std::uint32_t cause_bits) {
  // The item's losses start at index * levels, so this size must equal the `levels` worked out in
  // predict_links. With 3 times, 2 locations and 1 confidence, item 4 fills places 24 to 29.
  const std::size_t levels = result.loss.loss_db.size();
  std::copy(result.loss.loss_db.begin(), result.loss.loss_db.end(),
            out.loss_db.begin() + static_cast<std::ptrdiff_t>(index * levels));
  out.free_space_loss_db[index] = result.free_space_loss_db;
  out.reference_attenuation_db[index] = result.reference_attenuation_db;
  out.distance_km[index] = result.distance_km;
  for (int end = 0; end < 2; ++end) {
    out.antenna_height_m[2 * index + end] = result.antenna_height_m[end];
    out.effective_height_m[2 * index + end] = result.effective_height_m[end];
    out.horizon_distance_km[2 * index + end] = result.horizon_distance_km[end];
    out.horizon_elevation_mrad[2 * index + end] = result.horizon_elevation_mrad[end];
  }
  out.terrain_irregularity_m[index] = result.terrain_irregularity_m;
  out.surface_refractivity_n_units[index] = result.surface_refractivity_n_units;
  out.earth_radius_factor[index] = result.earth_radius_factor;
  out.path_type[index] = static_cast<std::uint8_t>(result.path_type);
  out.dominant_mode[index] = static_cast<std::uint8_t>(result.dominant_mode);
  out.warning[index] = static_cast<std::uint8_t>(result.warning.level);
  out.warning_causes[index] = cause_bits;
  out.ok[index] = 1;
}

}  // namespace

// hardware_concurrency may return 0 when the count is unknown, hence the floor of 1.
unsigned default_threads() { return std::max(1u, std::thread::hardware_concurrency()); }

std::vector<ItemError> predict_links(const LinkInputs& in, const LinkOutputs& out,
                                     unsigned threads) {
  const std::size_t count = in.elevation_m.size();
  const std::size_t levels = in.time.deviate_values.size() * in.location.deviate_values.size() *
                             in.confidence.deviate_values.size();
  std::atomic<std::size_t> next{0};
  std::mutex errors_mutex;
  std::vector<ItemError> errors;
  std::exception_ptr fatal;  // anything but a bad item (out of memory) ends the batch

  auto work = [&] {
    std::vector<ItemError> local;
    LinkPredictor predictor;  // this thread's items, one after another in the same room
    try {
      for (;;) {
        // The atomic add gives each block to exactly one worker. The counter may run past count,
        // which simply ends the loop.
        const std::size_t first = next.fetch_add(kBlockItems);
        if (first >= count) break;
        const std::size_t last = std::min(count, first + kBlockItems);
        for (std::size_t i = first; i < last; ++i) {
          try {
            const Terminals terminals{item_value(in.tx_height_agl_m, i),
                                      item_value(in.rx_height_agl_m, i)};
            const LinkResult& result =
                predictor.predict(in.elevation_m[i], item_value(in.spacing_m, i), terminals,
                                  in.system, in.variability, in.time, in.location, in.confidence);
            store(out, i, result, predictor.warning_cause_bits());
          } catch (const Error& e) {
            fill_failed(out, i, levels);
            local.push_back({i, e.argument(), e.what()});
          }
        }
      }
    } catch (...) {
      // An exception leaving a thread's function would end the process, so it is kept for the
      // calling thread. Only the first one is kept. Moving the counter to count lets the others
      // finish their current block and then stop. This lock is released at the end of the handler,
      // before the next one is taken.
      const std::lock_guard lock(errors_mutex);
      if (!fatal) fatal = std::current_exception();
      next = count;
    }
    const std::lock_guard lock(errors_mutex);
    errors.insert(errors.end(), std::make_move_iterator(local.begin()),
                  std::make_move_iterator(local.end()));
  };

  if (threads == 0) threads = default_threads();
  // Rounded up: 1000 items make 4 blocks, so 16 requested threads become 4 workers, three started
  // here and the calling thread as the fourth. An empty batch keeps one worker, so workers - 1
  // cannot wrap round.
  const std::size_t blocks = (count + kBlockItems - 1) / kBlockItems;
  const std::size_t workers = std::min<std::size_t>(threads, std::max<std::size_t>(1, blocks));
  std::vector<std::jthread> pool;
  pool.reserve(workers - 1);
  for (std::size_t t = 1; t < workers; ++t) pool.emplace_back(work);
  work();
  pool.clear();  // joins
  // Read without the mutex, which is sound because every worker has joined.
  if (fatal) std::rethrow_exception(fatal);
  // Workers finish in no fixed order. An index occurs at most once, so ties need no rule.
  std::sort(errors.begin(), errors.end(),
            [](const ItemError& a, const ItemError& b) { return a.index < b.index; });
  return errors;
}

}  // namespace vtprop::batch

// Many point-to-point predictions in one call, spread over threads: what the Python
// package's vectorised calls run once the interpreter lock is released, and what the
// batch benchmark times without the interpreter. Plain C++ on the prediction library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "vtprop/vtprop.hpp"

namespace vtprop::batch {

// The inputs of n predictions. The per-item spans hold either one value for every item
// or one value per item.
struct LinkInputs {
  std::span<const std::span<const float>> elevation_m;  // one profile per item
  std::span<const float> spacing_m;
  std::span<const float> tx_height_agl_m;
  std::span<const float> rx_height_agl_m;
  SystemParameters system;
  Variability variability;
  Levels time, location, confidence;
};

// Everything a point-to-point result holds, one row per item. The caller sizes every span:
// n * time * location * confidence losses, 2 n for pairs (transmitter first), n otherwise.
// A failed item gets NaN in its real fields and false in `ok`.
struct LinkOutputs {
  std::span<float> loss_db;
  std::span<float> free_space_loss_db;
  std::span<float> reference_attenuation_db;
  std::span<float> distance_km;
  std::span<float> antenna_height_m;
  std::span<float> effective_height_m;
  std::span<float> horizon_distance_km;
  std::span<float> horizon_elevation_mrad;
  std::span<float> terrain_irregularity_m;
  std::span<float> surface_refractivity_n_units;
  std::span<float> earth_radius_factor;
  std::span<std::uint8_t> path_type;
  std::span<std::uint8_t> dominant_mode;
  std::span<std::uint8_t> warning;
  std::span<std::uint32_t> warning_causes;  // warning_cause_bits of each result
  std::span<std::uint8_t> ok;
};

// An item that could not be predicted: its index, the argument the library named and
// the library's sentence.
struct ItemError {
  std::size_t index;
  std::string argument;
  std::string message;
};

// The number of threads a batch uses when asked for 0: every hardware thread.
unsigned default_threads();

// Predicts every item; a bad item is recorded and the others go on. Returns the errors in
// index order. `threads` 0 means default_threads(); never more threads than items.
std::vector<ItemError> predict_links(const LinkInputs& inputs, const LinkOutputs& outputs,
                                     unsigned threads = 0);

}  // namespace vtprop::batch

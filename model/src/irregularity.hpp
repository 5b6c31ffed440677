// The terrain irregularity with the choice of its lane width made by the caller, so that
// both widths can be held to the interval-by-interval sampling.
#pragma once

#include "vt/model.hpp"

namespace vt::irregularity {

// DLTHX, taking the samples at exact positions one at a time or, with lanes_of_eight,
// eight at a time; lanes_of_eight only where processor::has_256_bit_vectors(). Both give
// the same irregularity to the bit.
float measure(TerrainProfile profile, float x1, float x2, bool lanes_of_eight);

}  // namespace vt::irregularity

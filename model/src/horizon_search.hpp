// The horizon search with the choice of its lane width made by the caller, so that both
// widths can be held to the point-by-point search.
#pragma once

#include "vt/model.hpp"

namespace vt::horizon_search {

// HZNS, four points at a time (one without SSE2) or, with lanes_of_eight, eight at a
// time; lanes_of_eight only where processor::has_256_bit_vectors(). Both give the same
// horizons to the bit.
void search(Model& model, TerrainProfile profile, bool lanes_of_eight);

}  // namespace vt::horizon_search

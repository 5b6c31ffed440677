// The link budget on the engine instance of the prediction it completes: the antennas'
// directions and gains, received power, field strength, margin, availability and the
// Fresnel clearance.
#pragma once

#include <span>

#include "vt/model.hpp"
#include "vtprop/vtprop.hpp"

namespace vtprop::internal {

// Refuses what no budget can use (Error naming the field): a value that is not finite,
// a sensitivity without a power, availability in single-message mode.
void check_budget(const LinkBudget& budget, const Variability& variability);

// The budget of `link` into `result`, every field set anew. `model` holds the prediction
// of `link` (its loss table at the deviates given) on the engine profile `profile`
// (intervals, spacing, elevations); a time availability evaluates the same instance at
// other time deviates.
void link_budget(BudgetResult& result, vt::Model& model, const LinkBudget& budget,
                 const LinkResult& link, std::span<const float> profile,
                 const Terminals& terminals, float frequency_mhz,
                 std::span<const float> location_deviates,
                 std::span<const float> confidence_deviates);

}  // namespace vtprop::internal

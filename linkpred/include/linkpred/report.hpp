// The case run and the link report.
#pragma once

#include <array>
#include <string>

#include "linkpred/deck.hpp"
#include "vt/model.hpp"
#include "vtprop/internal/profile_memo.hpp"

namespace linkpred {

// What the case run computes beyond the model records.
struct CaseResults {
  float free_space_loss;  // dB
  float k_factor;         // effective earth radius over the actual one
  // Basic transmission loss, dB, by reliability (row) and confidence (column).
  std::array<std::array<float, kListRoom>, kListRoom> loss;
};

// Mean elevation of the central part of the profile (the path without a tenth of it at
// each end), m; the profile must hold at least one interval.
// With a memo, the mean of an earlier run on the same profile is taken from it.
float system_elevation(const LinkCase& link_case,
                       vtprop::internal::ProfileMemo* memo = nullptr);

// Fills the model from a valid case, runs the model and computes the loss table.
// With a memo, a run on the profile, heights and curvature of an earlier run takes its
// analysis from the memo.
CaseResults compute_case(const LinkCase& link_case, vt::Model& model,
                         vtprop::internal::ProfileMemo* memo = nullptr);

enum class PathType { line_of_sight, single_horizon, double_horizon };

// From the horizon distances the run leaves: within half a profile interval of the path
// distance is a single horizon. A NaN geometry counts as a double-horizon path.
PathType path_type(const vt::Model& model, float interval_m);

// Troposcatter dominates beyond both the smooth-earth horizons and the scatter distance.
bool scatter_dominates(const vt::Model& model);

// Appends the report: the error form when `results` is null, else the full report.
void append_report(std::string& out, const LinkCase& link_case, const vt::Model& model,
                   const CaseResults* results);

// One run: the full report when the profile is valid, else the error form with no model
// routine called.
void run_case(const LinkCase& link_case, vt::Model& model, std::string& out,
              vtprop::internal::ProfileMemo* memo = nullptr);

}  // namespace linkpred

// What every map of the tool builds from its shared options, inside the module of the work
// on elevation data: the coverage request and the progress line.
#pragma once

#include <cstddef>
#include <string>

#include "dem_module.hpp"
#include "vtprop/coverage.hpp"

namespace vtprop::cli {

// The request of the shared map options: heights, system, levels, quantity and power, gains,
// threshold, box and cell size, per-cell spacing, void filling and threads. The caller sets
// the transmitter, the radius and the method. Throws FatalError.
coverage::Request make_map_request(const CoverageOptions& options);

// The progress line on standard error when it is a terminal, cleared at the end.
class ProgressLine {
 public:
  ProgressLine(bool wanted, std::string command);
  ~ProgressLine() { clear(); }
  void show(std::size_t done, std::size_t total, const char* what = "cells");
  void clear();

 private:
  bool on_;
  bool shown_ = false;
  std::string command_;
};

}  // namespace vtprop::cli

// What every map of the tool builds from its shared options, inside the module of the work
// on elevation data: the coverage request and the progress line.
#pragma once

#include <cstddef>
#include <string>

#include "dem_module.hpp"
#include "vtprop/coverage.hpp"

namespace vtprop::cli {

// The request of the map options vtprop coverage, network and site-select share, each
// checked the same way on all three: heights, system, levels, quantity and power, gains,
// the receivers' sensitivity of a margin map, threshold, box and cell size, method and
// per-cell spacing, void filling, memory limit and threads. The caller sets the rest: the
// transmitter, its antenna and the radius of one map, or the sites of a network. Throws
// FatalError.
coverage::Request make_map_request(const CoverageOptions& options);

// GDAL's block cache, unless GDAL_CACHEMAX sets it, kept to 64 MB: a map's files are written
// a part at a time and every thread's terrain handle keeps its own posts, so that memory
// does not grow with the map or the number of threads.
void keep_gdal_cache_small();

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

/*
 * Checks the options of a map command and turns them into a coverage request, and also holds the
 * progress line on the terminal and a limit on GDAL's block cache. Options that contradict each
 * other or are out of range end in a FatalError; an option left out mostly keeps the request's own
 * default.
 */
#include "map_request.hpp"
#include <cpl_conv.h>
#include <gdal.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>

namespace vtprop::cli {

namespace cv = vtprop::coverage;

// Progress needs a terminal on stderr; when it is redirected, the line stays off, so logs do not
// fill with carriage returns.
ProgressLine::ProgressLine(bool wanted, std::string command)
    : on_(wanted && ::isatty(::fileno(stderr))), command_(std::move(command)) {}

void ProgressLine::show(std::size_t done, std::size_t total, const char* what) {
  // A total of zero would divide by zero below, so nothing is shown then.
  if (!on_ || total == 0) return;
  std::fprintf(stderr, "\r%s: %3.0f %% of %zu %s", command_.c_str(), 100.0 * double(done) / double(total), total, what);
  std::fflush(stderr);
  shown_ = true;
}

// Returns to the line's start and erases to its end, so that the next message does not run into
// leftover progress text. It does nothing when no line is showing, so repeated calls are harmless.
void ProgressLine::clear() {
  if (shown_) std::fputs("\r\033[K", stderr);
  shown_ = false;
}

cv::Request make_map_request(const CoverageOptions& o) {
  cv::Request r;
  if (o.tx_height_agl_m) r.tx_height_agl_m = *o.tx_height_agl_m;
  if (o.rx_height_agl_m) r.rx_height_agl_m = *o.rx_height_agl_m;
  r.system = make_system(o.system, SystemParameters{});
  const Quantiles q = make_quantiles(o.levels, coverage_level_defaults());
  // A map has one value per cell, so each list must have exactly one entry before its first is
  // taken below.
  if (q.time.percent_values.size() != 1 || q.location.percent_values.size() != 1 ||
      q.confidence.percent_values.size() != 1)
    throw FatalError("a map takes one percentage each of time, locations and situations");
  r.variability = q.variability;
  r.time_percent = q.time.percent_values[0];
  r.location_percent = q.location.percent_values[0];
  r.confidence_percent = q.confidence.percent_values[0];

  const std::optional<cv::Quantity> quantity = cv::parse_quantity(o.quantity);
  if (!quantity)
    throw FatalError("--quantity: unknown quantity \"" + o.quantity + "\"; use loss, field, power or margin");
  r.quantity = *quantity;
  // Each non-empty text counts as 1, so --eirp with --erp gives 2 and is refused; giving none is
  // allowed here and leaves the power unset.
  const int powers = !o.eirp.empty() + !o.erp.empty() + !o.tx_power.empty();
  if (powers > 1) throw FatalError("give one of --eirp, --erp and --tx-power");
  try {
    if (!o.eirp.empty()) r.power = cv::parse_power(o.eirp, cv::PowerReference::eirp);
    if (!o.erp.empty()) r.power = cv::parse_power(o.erp, cv::PowerReference::erp);
    if (!o.tx_power.empty()) r.power = cv::parse_power(o.tx_power, cv::PowerReference::conducted);
  } catch (const cv::CoverageError& e) {
    throw FatalError(e.what());
  }
  r.tx_gain_dbi = o.tx_gain_dbi;
  r.rx_gain_dbi = o.rx_gain_dbi;
  // Margin and sensitivity are required together: this test refuses the quantity without the
  // number, the next one the number without the quantity.
  if (r.quantity == cv::Quantity::margin && !o.rx_sensitivity_dbm) {
    throw FatalError("--quantity margin needs the receivers' --rx-sensitivity-dbm");
  }
  if (o.rx_sensitivity_dbm && r.quantity != cv::Quantity::margin) {
    throw FatalError("--rx-sensitivity-dbm applies to --quantity margin");
  }
  if (o.rx_sensitivity_dbm) r.rx_sensitivity_dbm = static_cast<double>(*o.rx_sensitivity_dbm);
  if (o.threshold) {
    if (!std::isfinite(*o.threshold))
      throw FatalError("--threshold: " + cv::number_text(*o.threshold) + " is not a finite number");
    r.threshold = o.threshold;
  }

  if (!o.box.empty()) {
    if (o.box.size() != 4) throw FatalError("--box takes four numbers: MINX,MINY,MAXX,MAXY");
    r.extent.box = std::array<double, 4>{o.box[0], o.box[1], o.box[2], o.box[3]};
  }
  // NaN is the mark for a cell size that was not given.
  if (!std::isnan(o.cell_size)) r.extent.cell_size = o.cell_size;
  if (o.method == "radial") r.method = cv::Method::radial;
  else if (o.method == "per-cell") r.method = cv::Method::per_cell;
  else throw FatalError("--method: use radial or per-cell");
  // Has to follow the choice of method, because a spacing is accepted only with per-cell.
  if (o.spacing_m) {
    if (r.method == cv::Method::radial)
      throw FatalError("--spacing-m applies to --method per-cell; radials take the cell size");
    r.profile.spacing_m = *o.spacing_m;
  }
  r.profile.void_fill_m = o.void_fill_m;
  // Zero means no limit was given and leaves the request's own; the negated comparison also turns
  // away NaN.
  if (o.max_memory_mb != 0) {
    if (!(o.max_memory_mb > 0) || !std::isfinite(o.max_memory_mb))
      throw FatalError("--max-memory-mb: " + cv::number_text(o.max_memory_mb) + " is not a positive number");
    r.memory_limit_mb = o.max_memory_mb;
  }
  r.threads = unsigned(thread_count(o.threads));
  return r;
}

void keep_gdal_cache_small() {
  // A GDAL_CACHEMAX set by the user wins; otherwise the cache is held to 64 << 20 = 67108864
  // bytes.
  if (CPLGetConfigOption("GDAL_CACHEMAX", nullptr) == nullptr) GDALSetCacheMax64(std::int64_t{64} << 20);
}

}  // namespace vtprop::cli

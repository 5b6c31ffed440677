// The C interface: plain structs translated to the C++ interface, every exception caught
// and turned into a status with a per-thread message.
#include "vtprop/vtprop.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "vtprop/vtprop.hpp"

// Wraps the C++ prediction objects in handles that C callers create, use and destroy. Calls that
// can fail run their body inside guarded, which turns exceptions into a status and keeps the
// message in a per-thread string for vtprop_last_error. Inside the body, small converters check
// pointers and integer codes and build the C++ arguments; the results are then copied into the
// caller's structs and arrays. Predictions from a path check the room in those arrays before the
// first write, so a refused call leaves them as they were.
struct vtprop_path {
  vtprop::Path path;
};

// Each handle is a separate allocation made by its create function, and it must go back through
// the matching destroy function. The sweep is evaluated through a non-const handle, while path
// predictions take a const one.
struct vtprop_area_sweep {
  vtprop::AreaSweep sweep;
};

struct vtprop_antenna {
  vtprop::antenna::Pattern pattern;
};

namespace {

// Each thread has its own message, so a failure in one thread does not replace the text another is
// about to read.
thread_local std::string last_error;

// Storing the message may itself run out of memory. The text is then dropped, but the caller still
// gets the status.
vtprop_status fail(vtprop_status status, const std::string& message) {
  try {
    last_error = message;
  } catch (...) {
    last_error.clear();
  }
  return status;
}

// Runs `body`, which returns nothing or throws; every exception becomes a status.
template <typename Body>
vtprop_status guarded(Body&& body) noexcept {
  // The function is noexcept because an exception must not pass into C code. Success clears the
  // old message, so a text left by an earlier failure is not mistaken for a new one.
  try {
    body();
    last_error.clear();
    return VTPROP_OK;
  } catch (const vtprop::Error& e) {
    // The status is cast by number, so the values of vtprop::Status and vtprop_status must stay
    // the same.
    return fail(static_cast<vtprop_status>(e.status()), e.what());
  } catch (const vtprop::antenna::PatternError& e) {
    return fail(VTPROP_INVALID_ARGUMENT, e.what());
  } catch (const std::bad_alloc&) {
    // This handler has to stand before the one for std::exception: bad_alloc derives from it and
    // would otherwise be reported as an internal error.
    return fail(VTPROP_OUT_OF_MEMORY, "out of memory");
  } catch (const std::exception& e) {
    return fail(VTPROP_INTERNAL_ERROR, std::string("internal error: ") + e.what());
  } catch (...) {
    return fail(VTPROP_INTERNAL_ERROR, "internal error");
  }
}

// Throws, so it and the checks built on it belong inside a body run by guarded.
[[noreturn]] void refuse(const char* argument, const std::string& reason) {
  throw vtprop::Error(vtprop::Status::invalid_argument, argument,
                      std::string(argument) + ": " + reason);
}

template <typename T>
void require_pointer(const T* pointer, const char* argument) {
  if (pointer == nullptr) refuse(argument, "null pointer");
}

// Hands the code back so that the check can sit inside the cast to an enumeration. A climate of 8
// against the range 1 to 7 gives "climate: unknown code 8".
int in_range(int code, int low, int high, const char* argument) {
  if (code < low || code > high) refuse(argument, "unknown code " + std::to_string(code));
  return code;
}

// Integer codes are checked before the cast, since a C caller can pass any number. The codes are
// the numeric values of the C++ enumerators, so a change to an enumeration must be matched in the
// ranges here. The physical quantities pass through unchanged.
vtprop::SystemParameters system_of(const vtprop_system& s) {
  vtprop::SystemParameters out;
  out.frequency_mhz = s.frequency_mhz;
  out.polarization = static_cast<vtprop::Polarization>(in_range(s.polarization, 0, 1, "polarization"));
  out.relative_permittivity = s.relative_permittivity;
  out.conductivity_s_per_m = s.conductivity_s_per_m;
  out.refractivity_n_units = s.refractivity_n_units;
  out.refractivity_at_surface = s.refractivity_at_surface != 0;
  out.climate = static_cast<vtprop::Climate>(in_range(s.climate, 1, 7, "climate"));
  out.variant = static_cast<vtprop::Variant>(in_range(s.variant, 0, 1, "variant"));
  return out;
}

// The values are given by position: the mode, then the location flag, then the situation flag. Any
// non-zero flag counts as set.
vtprop::Variability variability_of(const vtprop_variability& v) {
  return {static_cast<vtprop::StatisticsMode>(in_range(v.mode, 0, 3, "mode")),
          v.location_variability_off != 0, v.situation_variance_off != 0};
}

vtprop::Levels levels_of(const vtprop_levels& levels, const char* argument) {
  // A null pointer is accepted with a count of zero and gives an empty list.
  if (levels.count > 0 && levels.values == nullptr) refuse(argument, "null values");
  // The error carries the name of the list, so a wrong kind in the time levels is reported as
  // "time".
  in_range(levels.kind, 0, 1, argument);
  // The values are copied, so the caller's array is needed only for the duration of the call.
  std::vector<float> values(levels.values, levels.values + levels.count);
  return levels.kind == VTPROP_LEVELS_PERCENT ? vtprop::Levels::percent(std::move(values))
                                              : vtprop::Levels::deviates(std::move(values));
}

// The defaults are read from a default-constructed C++ object, so they are written down in one
// place only.
void fill_system_defaults(vtprop_system& s) {
  const vtprop::SystemParameters d;
  s.frequency_mhz = d.frequency_mhz;
  s.polarization = static_cast<int>(d.polarization);
  s.relative_permittivity = d.relative_permittivity;
  s.conductivity_s_per_m = d.conductivity_s_per_m;
  s.refractivity_n_units = d.refractivity_n_units;
  s.refractivity_at_surface = d.refractivity_at_surface ? 1 : 0;
  s.climate = static_cast<int>(d.climate);
  s.variant = static_cast<int>(d.variant);
}

// Copies the single values of a result. The losses are not part of the C struct; they go to an
// array of the caller's.
void fill_link_result(const vtprop::LinkResult& r, vtprop_link_result& out) {
  out.free_space_loss_db = r.free_space_loss_db;
  out.reference_attenuation_db = r.reference_attenuation_db;
  out.distance_km = r.distance_km;
  // Index 0 and index 1 are the two ends of the path, in the same order as in the C++ result.
  for (int j = 0; j < 2; ++j) {
    out.antenna_height_m[j] = r.antenna_height_m[j];
    out.effective_height_m[j] = r.effective_height_m[j];
    out.horizon_distance_km[j] = r.horizon_distance_km[j];
    out.horizon_elevation_mrad[j] = r.horizon_elevation_mrad[j];
  }
  out.terrain_irregularity_m = r.terrain_irregularity_m;
  out.surface_refractivity_n_units = r.surface_refractivity_n_units;
  out.earth_radius_factor = r.earth_radius_factor;
  // Enumerations leave as plain integers, the reverse of the casts made on the way in.
  out.climate = static_cast<int>(r.climate);
  out.path_type = static_cast<int>(r.path_type);
  out.dominant_mode = static_cast<int>(r.dominant_mode);
  out.warning_level = static_cast<int>(r.warning.level);
}

// Refuses an output without room for `needed` values (none needed: it may be null).
void require_room(std::size_t needed, const void* out, size_t capacity, const char* argument) {
  // A null output counts as no room at all. With 12 values to store and a capacity of 10 the
  // message reads "loss_db: room for 10 values, 12 needed".
  if (needed > 0 && (out == nullptr || capacity < needed)) {
    refuse(argument, "room for " + std::to_string(out == nullptr ? 0 : capacity) + " values, " +
                         std::to_string(needed) + " needed");
  }
}

// vtprop_path_predict's work, for it and for vtprop_path_predict_causes.
vtprop::LinkResult predict_into(const vtprop_path* path, const vtprop_system* system,
                                const vtprop_variability* variability, vtprop_levels time,
                                vtprop_levels location, vtprop_levels confidence, float* loss_db,
                                size_t loss_capacity, vtprop_link_result* result) {
  // The pointers are checked before the prediction, so a null one costs no computation and is
  // reported by name.
  require_pointer(path, "path");
  require_pointer(system, "system");
  require_pointer(variability, "variability");
  require_pointer(result, "result");
  vtprop::LinkResult r =
      path->path.predict(system_of(*system), variability_of(*variability),
                         levels_of(time, "time"), levels_of(location, "location"),
                         levels_of(confidence, "confidence"));
  // The number of losses is read from the finished result, so the room can only be checked now.
  // The check comes before the copy and before the result struct is filled, so a refusal leaves
  // both untouched.
  require_room(r.loss.loss_db.size(), loss_db, loss_capacity, "loss_db");
  std::copy(r.loss.loss_db.begin(), r.loss.loss_db.end(), loss_db);
  fill_link_result(r, *result);
  // The full result goes back to the caller because the warning causes are not in the C struct.
  return r;
}

}  // namespace

extern "C" {

// Returns fixed text for a status. It does not touch the per-thread message, so it can be called
// before or after reading that.
const char* vtprop_status_message(vtprop_status status) {
  switch (status) {
    case VTPROP_OK:
      return "ok";
    case VTPROP_INVALID_ARGUMENT:
      return "invalid argument";
    case VTPROP_TOO_FEW_POINTS:
      return "too few profile points";
    case VTPROP_OUT_OF_MEMORY:
      return "out of memory";
    case VTPROP_INTERNAL_ERROR:
      return "internal error";
  }
  // Reached by a number that is no status, which a C caller can pass.
  return "unknown status";
}

// The pointer leads into this thread's string, so it holds only until the thread's next call that
// stores or clears a message. Copy the text to keep it longer. After a successful guarded call it
// is empty.
const char* vtprop_last_error(void) { return last_error.c_str(); }

const char* vtprop_version(void) { return VTPROP_VERSION_STRING; }

const char* vtprop_warning_text(int warning_level) {
  // Guards the cast to the enumeration below. An unknown level gives an empty string rather than
  // null, so the result can be printed directly.
  if (warning_level < 0 || warning_level > 4) return "";
  // The texts are literals: their data outlives every call.
  return vtprop::Warning{static_cast<vtprop::WarningLevel>(warning_level)}.text().data();
}

// The values point at the library's own constant array; the caller must not free them.
vtprop_levels vtprop_linkpred_default_levels(void) {
  return {vtprop::kLinkpredDefaultDeviates.data(), vtprop::kLinkpredDefaultDeviates.size(),
          VTPROP_LEVELS_DEVIATES};
}

// There is no status to return, so a null pointer is simply ignored.
void vtprop_system_defaults(vtprop_system* system) {
  if (system != nullptr) fill_system_defaults(*system);
}

// Fills the nested system and variability structs as well, so a caller can change single fields
// afterwards and leave the rest.
void vtprop_area_parameters_defaults(vtprop_area_parameters* parameters) {
  if (parameters == nullptr) return;
  const vtprop::AreaParameters d;
  fill_system_defaults(parameters->system);
  parameters->tx_height_agl_m = d.tx_height_agl_m;
  parameters->rx_height_agl_m = d.rx_height_agl_m;
  parameters->tx_siting = static_cast<int>(d.tx_siting);
  parameters->rx_siting = static_cast<int>(d.rx_siting);
  parameters->terrain_irregularity_m = d.terrain_irregularity_m;
  parameters->variability.mode = static_cast<int>(d.variability.mode);
  // The C++ flags are bool and become 0 or 1 in the C struct.
  parameters->variability.location_variability_off = d.variability.location_variability_off;
  parameters->variability.situation_variance_off = d.variability.situation_variance_off;
}

// On success the caller owns the new handle and releases it with vtprop_path_destroy. On failure
// *path is not assigned, so it should be read only after an ok status.
vtprop_status vtprop_path_create(const float* elevation_m, size_t count, float spacing_m,
                                 float tx_height_agl_m, float rx_height_agl_m,
                                 vtprop_path** path) {
  return guarded([&] {
    require_pointer(path, "path");
    // A null profile with a count of zero is let through as an empty span, and the Path
    // constructor judges it like any other profile.
    if (count > 0) require_pointer(elevation_m, "elevation_m");
    const std::span<const float> z(elevation_m, elevation_m == nullptr ? 0 : count);
    *path = new vtprop_path{vtprop::Path(z, spacing_m, {tx_height_agl_m, rx_height_agl_m})};
  });
}

// Deleting null does nothing, so a handle that was initialised to null can be passed here even if
// its creation failed.
void vtprop_path_destroy(vtprop_path* path) { delete path; }

// The full result of predict_into is dropped here; the caller keeps what was copied to loss_db and
// result.
vtprop_status vtprop_path_predict(const vtprop_path* path, const vtprop_system* system,
                                  const vtprop_variability* variability, vtprop_levels time,
                                  vtprop_levels location, vtprop_levels confidence,
                                  float* loss_db, size_t loss_capacity,
                                  vtprop_link_result* result) {
  return guarded([&] {
    predict_into(path, system, variability, time, location, confidence, loss_db, loss_capacity,
                 result);
  });
}

// Does the same prediction as vtprop_path_predict and adds the causes of the warning as text. The
// text may be cut to fit, while too little room for the losses is an error.
vtprop_status vtprop_path_predict_causes(const vtprop_path* path, const vtprop_system* system,
                                         const vtprop_variability* variability,
                                         vtprop_levels time, vtprop_levels location,
                                         vtprop_levels confidence, float* loss_db,
                                         size_t loss_capacity, vtprop_link_result* result,
                                         char* causes, size_t causes_capacity,
                                         size_t* causes_length) {
  return guarded([&] {
    // Null is allowed with a capacity of zero, for a caller who wants only the length. This is
    // checked before the prediction, so nothing has been written when it fails.
    if (causes == nullptr && causes_capacity > 0) refuse("causes", "null with room for text");
    const vtprop::LinkResult r = predict_into(path, system, variability, time, location,
                                              confidence, loss_db, loss_capacity, result);
    const std::string text = vtprop::warning_causes_text(r.warning_causes);
    // The full length without the terminating zero, even when the text is cut. A length equal to
    // or above the capacity tells the caller that it was.
    if (causes_length != nullptr) *causes_length = text.size();
    if (causes_capacity > 0) {
      // One place is kept for the terminating zero: a text of 30 characters with a capacity of 10
      // is cut to 9, and the length still says 30. The test for a capacity above zero keeps the
      // unsigned subtraction from wrapping round.
      const size_t n = std::min(text.size(), causes_capacity - 1);
      std::memcpy(causes, text.data(), n);
      causes[n] = '\0';
    }
  });
}

// Translates and checks all parameters before the sweep is built. The parameter struct is only
// read during the call, and *sweep is assigned only once construction has succeeded.
vtprop_status vtprop_area_sweep_create(const vtprop_area_parameters* parameters,
                                       vtprop_levels time, vtprop_levels location,
                                       vtprop_levels confidence, vtprop_area_sweep** sweep) {
  return guarded([&] {
    require_pointer(sweep, "sweep");
    require_pointer(parameters, "parameters");
    vtprop::AreaParameters p;
    p.system = system_of(parameters->system);
    p.tx_height_agl_m = parameters->tx_height_agl_m;
    p.rx_height_agl_m = parameters->rx_height_agl_m;
    // Siting codes are 0 random, 1 careful and 2 very careful, checked separately for each end so
    // that the message names the right one.
    p.tx_siting = static_cast<vtprop::Siting>(in_range(parameters->tx_siting, 0, 2, "tx_siting"));
    p.rx_siting = static_cast<vtprop::Siting>(in_range(parameters->rx_siting, 0, 2, "rx_siting"));
    p.terrain_irregularity_m = parameters->terrain_irregularity_m;
    p.variability = variability_of(parameters->variability);
    *sweep = new vtprop_area_sweep{vtprop::AreaSweep(p, levels_of(time, "time"),
                                                     levels_of(location, "location"),
                                                     levels_of(confidence, "confidence"))};
  });
}

void vtprop_area_sweep_destroy(vtprop_area_sweep* sweep) { delete sweep; }

// Each distance yields one loss per confidence level, so loss_db for vtprop_area_sweep_evaluate
// needs this number times the count of distances. A null sweep gives 0, as there is no status to
// report it.
size_t vtprop_area_sweep_confidence_count(const vtprop_area_sweep* sweep) {
  return sweep == nullptr ? 0 : sweep->sweep.confidence_count();
}

vtprop_status vtprop_area_sweep_geometry(const vtprop_area_sweep* sweep,
                                         float effective_height_m[2],
                                         float* surface_refractivity_n_units,
                                         float* earth_radius_factor) {
  return guarded([&] {
    require_pointer(sweep, "sweep");
    // Each output is optional: a null pointer means the caller does not want that value.
    if (effective_height_m != nullptr) {
      effective_height_m[0] = sweep->sweep.effective_height_m(0);
      effective_height_m[1] = sweep->sweep.effective_height_m(1);
    }
    if (surface_refractivity_n_units != nullptr) {
      *surface_refractivity_n_units = sweep->sweep.surface_refractivity_n_units();
    }
    if (earth_radius_factor != nullptr) *earth_radius_factor = sweep->sweep.earth_radius_factor();
  });
}

vtprop_status vtprop_area_sweep_evaluate(vtprop_area_sweep* sweep, const float* distance_km,
                                         size_t count, float* free_space_loss_db,
                                         float* loss_db, size_t loss_capacity,
                                         int* highest_warning) {
  return guarded([&] {
    require_pointer(sweep, "sweep");
    // With no distances the arrays may be null; otherwise all three are required.
    if (count > 0) {
      require_pointer(distance_km, "distance_km");
      require_pointer(free_space_loss_db, "free_space_loss_db");
      require_pointer(loss_db, "loss_db");
    }
    // The spans look directly at the caller's arrays, so the results are written in place without
    // a copy. free_space_loss_db has no capacity argument and must hold count values; the room in
    // loss_db is passed on as the size of its span.
    const vtprop::Warning warning = sweep->sweep.evaluate(
        std::span<const float>(distance_km, count), std::span<float>(free_space_loss_db, count),
        std::span<float>(loss_db, loss_db == nullptr ? 0 : loss_capacity));
    // The warning covers the sweep as a whole, not one distance, and may be left out by passing
    // null.
    if (highest_warning != nullptr) *highest_warning = static_cast<int>(warning.level);
  });
}

// A description that cannot be parsed raises a PatternError, which guarded reports as an invalid
// argument with the parser's message. *antenna is then not assigned.
vtprop_status vtprop_antenna_create(const char* description, vtprop_antenna** antenna) {
  return guarded([&] {
    require_pointer(antenna, "antenna");
    require_pointer(description, "description");
    *antenna = new vtprop_antenna{vtprop::antenna::Pattern::parse(description)};
  });
}

void vtprop_antenna_destroy(vtprop_antenna* antenna) { delete antenna; }

// The first two angles give the direction asked about; the last two say how the antenna is
// mounted. The result is the gain in that direction, not the peak gain.
vtprop_status vtprop_antenna_gain_toward(const vtprop_antenna* antenna, double azimuth_deg,
                                         double elevation_deg, double boresight_azimuth_deg,
                                         double mech_tilt_deg, double* gain_dbi) {
  return guarded([&] {
    require_pointer(antenna, "antenna");
    require_pointer(gain_dbi, "gain_dbi");
    *gain_dbi = antenna->pattern.gain_toward({azimuth_deg, elevation_deg},
                                             {boresight_azimuth_deg, mech_tilt_deg});
  });
}

// Follows the rules of vtprop::power_dbw, so "1 kW" stores 30. If the text is refused, *dbw keeps
// its old value.
vtprop_status vtprop_power_dbw(const char* text, double* dbw) {
  return guarded([&] {
    require_pointer(text, "text");
    require_pointer(dbw, "dbw");
    *dbw = vtprop::power_dbw(text);
  });
}

void vtprop_budget_defaults(vtprop_budget* budget) {
  if (budget == nullptr) return;
  // The C struct is zeroed first, which means no antennas, no power, no sensitivity and no Fresnel
  // clearance. Only the two fields set after that come from the C++ defaults.
  const vtprop::LinkBudget d;
  *budget = vtprop_budget{};
  budget->power_reference = static_cast<int>(d.power_reference);
  budget->availability = d.availability ? 1 : 0;
}

// Which outputs are needed depends on the budget: without a power only the losses are required,
// and rx_power_dbm, field_dbuv_m, margin_db and the availability arrays may be null. A power adds
// received power and field, a sensitivity adds the margin, and the availability flag adds the last
// two arrays.
vtprop_status vtprop_path_predict_budget(
    const vtprop_path* path, const vtprop_system* system, const vtprop_variability* variability,
    vtprop_levels time, vtprop_levels location, vtprop_levels confidence,
    const vtprop_budget* budget, float* loss_db, size_t loss_capacity, float* rx_power_dbm,
    float* field_dbuv_m, float* margin_db, float* availability_percent,
    int* availability_limit, size_t availability_capacity, vtprop_link_result* result,
    vtprop_budget_result* budget_result) {
  return guarded([&] {
    require_pointer(path, "path");
    require_pointer(system, "system");
    require_pointer(variability, "variability");
    require_pointer(budget, "budget");
    require_pointer(result, "result");
    require_pointer(budget_result, "budget_result");
    const vtprop_budget& in = *budget;
    vtprop::LinkBudget b;
    // Without an antenna handle the pattern that a default LinkBudget carries stays in place.
    if (in.tx_antenna != nullptr) b.tx.pattern = in.tx_antenna->pattern;
    if (in.rx_antenna != nullptr) b.rx.pattern = in.rx_antenna->pattern;
    b.tx.pointing = {in.tx_azimuth_deg, in.tx_mech_tilt_deg};
    b.rx.pointing = {in.rx_azimuth_deg, in.rx_mech_tilt_deg};
    b.tx.azimuth_to_other_deg = in.tx_azimuth_to_rx_deg;
    b.rx.azimuth_to_other_deg = in.rx_azimuth_to_tx_deg;
    // A separate flag is needed because 0 dBW is a valid power, equal to 1 W, and cannot stand for
    // a missing one. The sensitivity has a flag of its own for the same reason.
    if (in.has_power != 0) b.power_dbw = in.power_dbw;
    b.power_reference =
        static_cast<vtprop::PowerReference>(in_range(in.power_reference, 0, 2, "power_reference"));
    b.tx_line_loss_db = in.tx_line_loss_db;
    b.rx_line_loss_db = in.rx_line_loss_db;
    if (in.has_sensitivity != 0) b.rx_sensitivity_dbm = in.rx_sensitivity_dbm;
    b.availability = in.availability != 0;
    b.fresnel = in.fresnel != 0;
    const vtprop::LinkResult r =
        path->path.predict(system_of(*system), variability_of(*variability),
                           levels_of(time, "time"), levels_of(location, "location"),
                           levels_of(confidence, "confidence"), b);
    // The overload of predict that takes a budget is relied on to fill r.budget; the plain
    // prediction has none to read.
    const vtprop::BudgetResult& br = *r.budget;
    // Every room is checked before anything is written.
    require_room(r.loss.loss_db.size(), loss_db, loss_capacity, "loss_db");
    // These lists hold either one value per loss or nothing, so they share loss_capacity. An empty
    // list needs no room and its pointer may be null.
    require_room(br.rx_power_dbm.size(), rx_power_dbm, loss_capacity, "rx_power_dbm");
    require_room(br.field_dbuv_m.size(), field_dbuv_m, loss_capacity, "field_dbuv_m");
    require_room(br.margin_db.size(), margin_db, loss_capacity, "margin_db");
    // Availability has no time dimension and so has a capacity of its own: 5 time, 2 location and
    // 3 confidence levels give 30 losses but only 6 availabilities.
    require_room(br.availability_percent.size(), availability_percent, availability_capacity,
                 "availability_percent");
    require_room(br.availability_limit.size(), availability_limit, availability_capacity,
                 "availability_limit");
    std::copy(r.loss.loss_db.begin(), r.loss.loss_db.end(), loss_db);
    std::copy(br.rx_power_dbm.begin(), br.rx_power_dbm.end(), rx_power_dbm);
    std::copy(br.field_dbuv_m.begin(), br.field_dbuv_m.end(), field_dbuv_m);
    std::copy(br.margin_db.begin(), br.margin_db.end(), margin_db);
    std::copy(br.availability_percent.begin(), br.availability_percent.end(), availability_percent);
    // A loop replaces std::copy because a scoped enumeration does not convert to int by itself.
    // Where the limit is not "within", the percentage at the same index is NaN.
    for (std::size_t k = 0; k < br.availability_limit.size(); ++k) {
      availability_limit[k] = static_cast<int>(br.availability_limit[k]);
    }
    fill_link_result(r, *result);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    vtprop_budget_result& out = *budget_result;
    out.tx_gain_toward_rx_dbi = br.tx_gain_toward_rx_dbi;
    out.rx_gain_toward_tx_dbi = br.rx_gain_toward_tx_dbi;
    out.tx_azimuth_to_rx_deg = br.tx_azimuth_to_rx_deg;
    out.tx_elevation_to_rx_deg = br.tx_elevation_to_rx_deg;
    out.rx_azimuth_to_tx_deg = br.rx_azimuth_to_tx_deg;
    out.rx_elevation_to_tx_deg = br.rx_elevation_to_tx_deg;
    // link_budget leaves 0 here when there is no power, which would read as a real 0 dBW, so NaN
    // is stored instead. The Fresnel fields are also NaN when no clearance was asked for.
    out.eirp_toward_rx_dbw = b.power_dbw ? br.eirp_toward_rx_dbw : nan;
    out.fresnel_clearance_ratio = br.fresnel ? br.fresnel->ratio : nan;
    out.fresnel_worst_km = br.fresnel ? br.fresnel->worst_km : nan;
    out.effective_earth_radius_km = r.effective_earth_radius_km;
  });
}

}  // extern "C"

/*
 * Turns one parsed input row into a link request, loads the profile file that a request may name,
 * and writes the outcome as one output row. Reading starts from the option defaults and lets each
 * field present in the row overwrite its value; the first bad field ends the row with a RowError
 * naming its column. Row reading returns that error, while profile file loading throws it. On the
 * output side, the column list and the two writers must be given the same BudgetColumns, because
 * values are matched to names by position alone. Antenna patterns and profiles are remembered
 * between rows, each up to a fixed number.
 */
#include "link_rows.hpp"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "numbers.hpp"
#include "text.hpp"
#include "vtprop/resample.hpp"

namespace vtprop::cli {

// The position of a name here is its LinkColumn value: kN0 is 8 and the name at index 8 is
// n0_n_units. A name added or moved here needs the same change in the enum, or fields are read
// under the wrong column. The static is built on the first call and shared by later ones.
const Schema& link_schema() {
  static const Schema schema{{"id", "frequency_mhz", "tx_height_agl_m", "rx_height_agl_m",
                              "tx_lat_deg", "tx_lon_deg", "rx_lat_deg", "rx_lon_deg",
                              "n0_n_units", "ns_n_units", "polarization", "permittivity",
                              "conductivity_s_per_m", "climate", "variant", "profile_file",
                              "profile", "distance_km", "power", "power_reference",
                              "tx_line_loss_db", "rx_line_loss_db", "rx_sensitivity_dbm",
                              "tx_antenna", "rx_antenna", "tx_gain_dbi", "rx_gain_dbi",
                              "tx_azimuth_deg", "tx_mech_tilt_deg", "rx_azimuth_deg",
                              "rx_mech_tilt_deg"}};
  return schema;
}

// Removes the prefix only when the message really starts with the argument and a colon. For the
// argument "power" and the text "power: bad", 5 + 2 characters go and "bad" is left; other
// messages come back whole.
std::string without_argument(const Error& e) {
  std::string what = e.what();
  if (what.rfind(e.argument() + ": ", 0) == 0) what.erase(0, e.argument().size() + 2);
  return what;
}

namespace {

// Indexes the schema by the enum value, so it relies on the two being in the same order.
const std::string& name_of(LinkColumn column) { return link_schema().columns[column]; }

RowError error_at(LinkColumn column, std::string message) {
  return RowError{name_of(column), std::move(message)};
}

// Null stands for an absent field, which is how the readers below tell "use the default" from a
// value. The row must have a field for every LinkColumn, since the index is not checked, and the
// pointer lives only as long as the row.
const Field* given(const Row& row, LinkColumn column) {
  const Field& field = row.fields[column];
  return field.kind == Field::Kind::absent ? nullptr : &field;
}

// The text of a scalar field; an array is an error.
std::optional<RowError> scalar_text(const Row& row, LinkColumn column, const std::string*& text) {
  // Three outcomes: an error, no error with a null text (absent), or no error with a pointer into
  // the row. Callers must test the pointer before using it.
  text = nullptr;
  const Field* field = given(row, column);
  if (field == nullptr) return std::nullopt;
  if (field->kind == Field::Kind::numbers) return error_at(column, "an array where one value is expected");
  text = &field->text;
  return std::nullopt;
}

// An absent field leaves value as it was, so the caller puts the default there first. A field that
// fails to parse also leaves it untouched.
std::optional<RowError> read_float(const Row& row, LinkColumn column, float& value) {
  const std::string* text;
  if (auto e = scalar_text(row, column, text)) return e;
  if (text == nullptr) return std::nullopt;
  const auto number = parse_float(*text);
  if (!number) return error_at(column, float_fault(*text));
  value = *number;
  return std::nullopt;
}

// Unlike read_float, this clears the value first, so that an absent field can be told from a given
// one. The coordinates need this, as they have no default.
std::optional<RowError> read_double(const Row& row, LinkColumn column, std::optional<double>& value) {
  value.reset();
  const std::string* text;
  if (auto e = scalar_text(row, column, text)) return e;
  if (text == nullptr) return std::nullopt;
  const auto number = parse_double(*text);
  if (!number) return error_at(column, double_fault(*text));
  value = number;
  return std::nullopt;
}

// Reads a field that holds one word of a fixed set. The parser is passed in and returns nullopt
// for a word it does not know; what names the kind of word in the error. An absent field keeps the
// default already in value.
template <class T>
std::optional<RowError> read_name(const Row& row, LinkColumn column,
                                  std::optional<T> (*parse)(std::string_view), const char* what,
                                  T& value) {
  const std::string* text;
  if (auto e = scalar_text(row, column, text)) return e;
  if (text == nullptr) return std::nullopt;
  const auto parsed = parse(*text);
  if (!parsed) return error_at(column, std::string("unknown ") + what + " " + echo(*text));
  value = *parsed;
  return std::nullopt;
}

// One end's antenna: a description or pattern file, or an omnidirectional gain.
std::optional<RowError> read_antenna(const Row& row, LinkColumn antenna_column,
                                     LinkColumn gain_column, const std::string& base_directory,
                                     LinkRequest& r, antenna::Pattern& pattern) {
  // Both columns would set the same pattern, so a row with the two of them is refused rather than
  // letting one win silently.
  if (given(row, antenna_column) && given(row, gain_column)) {
    return error_at(gain_column, "give " + name_of(antenna_column) + " or " + name_of(gain_column) +
                                     ", not both: a pattern carries its gain");
  }
  const std::string* text;
  if (auto e = scalar_text(row, antenna_column, text)) return e;
  if (text != nullptr) {
    // The key is the text as written in the row, so two spellings of one file take two entries. A
    // text that fails to parse is not stored and is parsed again on the next row that names it.
    auto found = r.patterns.find(*text);
    if (found == r.patterns.end()) {
      // A bounded memory of the antennas seen: rows usually name a few.
      if (r.patterns.size() >= 64) r.patterns.clear();
      try {
        found = r.patterns.emplace(*text, antenna::Pattern::parse(*text, base_directory)).first;
      } catch (const antenna::PatternError& e) {
        return error_at(antenna_column, e.what());
      }
    }
    pattern = found->second;
  }
  // With neither column given, this step and the one above are both skipped and the pattern from
  // the option defaults stays.
  float gain = 0.0f;
  if (given(row, gain_column)) {
    if (auto e = read_float(row, gain_column, gain)) return e;
    try {
      pattern = antenna::Pattern::omni(static_cast<double>(gain));
    } catch (const antenna::PatternError& e) {
      return error_at(gain_column, e.what());
    }
  }
  return std::nullopt;
}

// Bridges read_double, which clears its target, and angles, which have a default to keep: the
// optional takes the clearing and the default is replaced only by a value that was read.
std::optional<RowError> read_angle(const Row& row, LinkColumn column, double& value) {
  std::optional<double> read;
  if (auto e = read_double(row, column, read)) return e;
  if (read) value = *read;
  return std::nullopt;
}

// The budget's inputs of a row over the options' budget.
std::optional<RowError> read_budget(const Row& row, const LinkRowDefaults& d, LinkRequest& r) {
  const BudgetColumns& on = d.budget_columns;
  // In JSON Lines a row may carry an input whose output columns the options left out.
  const struct {
    LinkColumn column;
    bool on;
    const char* option;
  } gates[] = {
      {kPower, on.power, "--power"},
      {kPowerReference, on.power, "--power"},
      {kTxLineLoss, on.power, "--power"},
      {kRxLineLoss, on.power, "--power"},
      {kRxSensitivity, on.sensitivity, "--rx-sensitivity-dbm"},
      {kTxAntenna, on.antennas, "--tx-antenna"},
      {kRxAntenna, on.antennas, "--rx-antenna"},
      {kTxGain, on.antennas, "--tx-gain-dbi"},
      {kRxGain, on.antennas, "--rx-gain-dbi"},
      {kTxAzimuth, on.antennas, "--tx-azimuth-deg"},
      {kTxMechTilt, on.antennas, "--tx-mech-tilt-deg"},
      {kRxAzimuth, on.antennas, "--rx-azimuth-deg"},
      {kRxMechTilt, on.antennas, "--rx-mech-tilt-deg"},
  };
  // The output columns are fixed by the options or header before this row is read, so an input
  // that would need others is an error here. Without this check its effect would be missing from
  // the output with no notice.
  for (const auto& gate : gates) {
    if (given(row, gate.column) && !gate.on) {
      return error_at(gate.column, std::string("the output has no columns for it; give ") +
                                       gate.option + " (the value of rows without one) to have them");
    }
  }
  // An output without budget columns carries no budget. The reset matters because the request is
  // reused, and an earlier row's budget could still be in it.
  if (!on.any()) {
    r.budget.reset();
    return std::nullopt;
  }
  // Starts each row from the options' budget, so that values of the row before do not carry over.
  // The reference b stays valid because the optional is not assigned again below.
  r.budget = d.budget;
  LinkBudget& b = *r.budget;
  const std::string* text;
  if (auto e = scalar_text(row, kPower, text)) return e;
  if (text != nullptr) {
    try {
      // The error already names the column through RowError, so the argument name at the front of
      // the library's sentence is taken off to avoid saying it twice.
      b.power_dbw = power_dbw(*text);
    } catch (const Error& e) {
      return error_at(kPower, without_argument(e));
    }
  }
  if (auto e = read_name(row, kPowerReference, parse_power_reference, "power reference",
                         b.power_reference)) {
    return e;
  }
  if (auto e = read_float(row, kTxLineLoss, b.tx_line_loss_db)) return e;
  if (auto e = read_float(row, kRxLineLoss, b.rx_line_loss_db)) return e;
  // Goes through a local float since the target may be empty: it is set only when the row has the
  // field, and otherwise keeps what the options gave, including nothing.
  if (given(row, kRxSensitivity)) {
    float sensitivity = 0.0f;
    if (auto e = read_float(row, kRxSensitivity, sensitivity)) return e;
    b.rx_sensitivity_dbm = sensitivity;
  }
  if (auto e = read_antenna(row, kTxAntenna, kTxGain, d.base_directory, r, b.tx.pattern)) return e;
  if (auto e = read_antenna(row, kRxAntenna, kRxGain, d.base_directory, r, b.rx.pattern)) return e;
  if (auto e = read_angle(row, kTxAzimuth, b.tx.pointing.azimuth_deg)) return e;
  if (auto e = read_angle(row, kTxMechTilt, b.tx.pointing.mech_tilt_deg)) return e;
  if (auto e = read_angle(row, kRxAzimuth, b.rx.pointing.azimuth_deg)) return e;
  if (auto e = read_angle(row, kRxMechTilt, b.rx.pointing.mech_tilt_deg)) return e;
  return std::nullopt;
}

}  // namespace

// Fills a request that is reused from row to row, so everything a row can set is first put back to
// its default. On an error the request is left half filled and only its id should be relied on.
// The terrain is chosen last, in the order profile file, inline profile, coordinates.
std::optional<RowError> read_link_row(const Row& row, const LinkRowDefaults& defaults,
                                      bool has_dem, LinkRequest& r) {
  // The id is read before anything that can fail later, so that a row with a bad field can still
  // be reported under its own id.
  r.id.clear();
  if (const Field* id = given(row, kId)) {
    if (id->kind == Field::Kind::numbers) return error_at(kId, "an array where one value is expected");
    r.id = id->text;
  }
  r.system = defaults.system;
  r.terminals = defaults.terminals;
  if (auto e = read_float(row, kFrequency, r.system.frequency_mhz)) return e;
  if (auto e = read_float(row, kTxHeight, r.terminals.tx_height_agl_m)) return e;
  if (auto e = read_float(row, kRxHeight, r.terminals.rx_height_agl_m)) return e;
  // Both columns write the same refractivity number and differ only in the flag that says where it
  // applies. Each branch below therefore sets number and flag together; with neither column given,
  // both come from the defaults.
  if (given(row, kN0) && given(row, kNs)) {
    return error_at(kNs, "give n0_n_units or ns_n_units, not both");
  }
  if (given(row, kN0)) {
    if (auto e = read_float(row, kN0, r.system.refractivity_n_units)) return e;
    r.system.refractivity_at_surface = false;
  }
  if (given(row, kNs)) {
    if (auto e = read_float(row, kNs, r.system.refractivity_n_units)) return e;
    r.system.refractivity_at_surface = true;
  }
  if (auto e = read_name(row, kPolarization, parse_polarization, "polarization",
                         r.system.polarization)) {
    return e;
  }
  if (auto e = read_float(row, kPermittivity, r.system.relative_permittivity)) return e;
  if (auto e = read_float(row, kConductivity, r.system.conductivity_s_per_m)) return e;
  if (auto e = read_name(row, kClimate, parse_climate, "climate", r.system.climate)) return e;
  if (auto e = read_name(row, kVariant, parse_variant, "variant", r.system.variant)) return e;
  if (auto e = read_budget(row, defaults, r)) return e;

  // Coordinates are parsed before the terrain is chosen, so a malformed one is an error even in a
  // row that has a profile. Well-formed ones beside a profile are then ignored.
  std::optional<double> coordinates[4];
  const LinkColumn coordinate_columns[4] = {kTxLat, kTxLon, kRxLat, kRxLon};
  for (int k = 0; k < 4; ++k) {
    if (auto e = read_double(row, coordinate_columns[k], coordinates[k])) return e;
  }

  const Field* file = given(row, kProfileFile);
  const Field* inline_profile = given(row, kProfile);
  if (file != nullptr && inline_profile != nullptr) {
    return error_at(kProfile, "give profile_file or profile, not both");
  }
  // A distance beside a profile file or coordinates is refused, since those determine the length
  // themselves and the number would go unused.
  if (given(row, kDistance) && inline_profile == nullptr) {
    return error_at(kDistance, "distance_km is the length of an inline profile; there is none");
  }
  if (file != nullptr) {
    if (file->kind == Field::Kind::numbers) return error_at(kProfileFile, "an array where a file name is expected");
    // The file is later opened through a C string, which ends at the first NUL, so a name holding
    // one would open a different, shorter path.
    if (file->text.find('\0') != std::string::npos) {
      return error_at(kProfileFile, "a file name cannot hold a NUL byte: " + echo(file->text));
    }
    r.terrain = TerrainKind::profile_file;
    const std::filesystem::path path(file->text);
    // An absolute path is kept; with the base directory /data, the name p/a.csv becomes
    // /data/p/a.csv. An empty base directory leaves a relative name relative to the working
    // directory.
    r.profile_file = path.is_absolute() ? path.string()
                                        : (std::filesystem::path(defaults.base_directory) / path).string();
    return std::nullopt;
  }
  if (inline_profile != nullptr) {
    if (inline_profile->kind != Field::Kind::numbers) {
      return error_at(kProfile, "an inline profile is a JSON array of elevations in metres; "
                                "in CSV use profile_file");
    }
    const auto& elevations = inline_profile->numbers;
    // Two elevations are the least that make one interval; with one, the spacing below would
    // divide by zero.
    if (elevations.size() < 2) return error_at(kProfile, "a profile needs at least two elevations");
    float distance_km = 0.0f;
    if (!given(row, kDistance)) return error_at(kDistance, "an inline profile needs its length, distance_km");
    if (auto e = read_float(row, kDistance, distance_km)) return e;
    // Written as a negated comparison so that NaN fails it as well as zero and negative lengths;
    // the second test stops infinity.
    if (!(distance_km > 0.0f) || !std::isfinite(distance_km)) {
      return error_at(kDistance, "the profile's length must be a positive number of km");
    }
    r.terrain = TerrainKind::inline_profile;
    r.profile.elevation_m.assign(elevations.begin(), elevations.end());
    // The spacing as the point-to-point program derives it from the distance.
    r.profile.spacing_m = 1000.0f * distance_km / static_cast<float>(elevations.size() - 1);
    return std::nullopt;
  }
  // The first missing coordinate decides the message. With none of the four given the row has no
  // terrain at all, and the error names no column; with only rx_lon_deg missing, it is reported
  // under that column.
  for (int k = 0; k < 4; ++k) {
    if (!coordinates[k]) {
      bool any = false;
      for (const auto& c : coordinates) any = any || c.has_value();
      if (!any) {
        return RowError{"", "no terrain: give profile_file, an inline profile (JSON), or the "
                            "four coordinates with --dem"};
      }
      return error_at(coordinate_columns[k], "missing: a link from coordinates needs all four");
    }
  }
  // Checked after the four coordinates, so an incomplete set is reported as such even when there
  // is no DEM.
  if (!has_dem) return RowError{"", "a link from coordinates needs --dem"};
  r.terrain = TerrainKind::coordinates;
  r.tx_lat_deg = *coordinates[0];
  r.tx_lon_deg = *coordinates[1];
  r.rx_lat_deg = *coordinates[2];
  r.rx_lon_deg = *coordinates[3];
  return std::nullopt;
}

// Reads the whole file into two parallel vectors, closes it, and only then resamples. Every
// failure leaves as a RowError on the profile_file column, with the path in front of the message
// so that the user can tell which file is meant.
Profile read_profile_file(const std::string& path, const ProfileFileOptions& options) {
  const std::string where = "profile_file";
  const std::string shown = echo(path, false);
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) throw RowError{where, "cannot open " + shown + ": " + std::strerror(errno)};
  std::vector<double> distance_km;
  std::vector<double> height_m;
  // The C file handle has no owner that closes it, so every handler below closes it before
  // throwing on. A new exit from this block must do the same.
  try {
    RecordReader reader(file, TableFormat::csv);
    reader.limit_bytes(options.max_bytes);
    std::string record;
    std::vector<std::string> fields;
    if (!reader.next(record)) throw RowError{where, shown + ": empty file"};
    static const Schema schema{{"distance_km", "height_m"}};
    std::vector<std::size_t> columns;
    try {
      columns = read_csv_header(record, schema);
    } catch (const std::runtime_error& e) {
      throw RowError{where, shown + ": " + e.what()};
    }
    if (columns.size() != 2) throw RowError{where, shown + ": the header needs distance_km and height_m"};
    while (reader.next(record)) {
      const std::string line = shown + ": line " + std::to_string(reader.first_line()) + ": ";
      if (auto error = split_csv(record, fields)) throw RowError{where, line + error->message};
      if (fields.size() != 2) throw RowError{where, line + "two fields expected"};
      double values[2];
      for (std::size_t k = 0; k < 2; ++k) {
        const auto value = parse_double(fields[k]);
        if (!value) throw RowError{where, line + double_fault(fields[k])};
        // The header tells where each field belongs. With height_m first, columns is {1, 0}: field
        // 0 lands in values[1] and field 1 in values[0], so values[0] is the distance in either
        // order.
        values[columns[k]] = *value;
      }
      distance_km.push_back(values[0]);
      height_m.push_back(values[1]);
    }
  } catch (const InputTooLong& e) {
    std::fclose(file);
    throw RowError{where, shown + ": " + e.what() + " (--profile-max-bytes raises the limit)"};
  } catch (const std::runtime_error& e) {
    std::fclose(file);
    throw RowError{where, shown + ": " + e.what()};
  } catch (...) {
    std::fclose(file);
    throw;
  }
  std::fclose(file);
  // Kept outside the block above, whose handlers would close the file a second time.
  try {
    return resample_profile(distance_km, height_m, options.spacing_m);
  } catch (const std::exception& e) {
    throw RowError{where, shown + ": " + e.what()};
  }
}

// A hit moves its entry to the front, so the entry dropped when full is the one unused for
// longest. The path alone is the key, so one cache must be used with the same options throughout.
// The returned reference holds until a later call evicts that entry.
const Profile& ProfileCache::get(const std::string& path, const ProfileFileOptions& options) {
  if (const auto found = index_.find(path); found != index_.end()) {
    // Splicing relinks the list node without copying the profile, and iterators to it stay valid,
    // so the index needs no update.
    entries_.splice(entries_.begin(), entries_, found->second);
    return found->second->second;
  }
  // Read before anything is evicted: if the file fails, the exception leaves the cache as it was.
  Profile profile = read_profile_file(path, options);
  if (entries_.size() >= capacity_) {
    // The index goes first because its key is taken from the entry that the next line destroys.
    index_.erase(entries_.back().first);
    entries_.pop_back();
  }
  entries_.emplace_front(path, std::move(profile));
  index_[path] = entries_.begin();
  return entries_.front().second;
}

// The special cases come first, for arguments whose names differ from the columns or depend on
// what the row gave. The rest is matched by prefix, so an argument with something after a column's
// name still finds that column; an argument that matches nothing is returned unchanged.
std::string column_of_argument(const std::string& argument, const LinkRequest& request) {
  const auto starts = [&](std::string_view prefix) { return argument.rfind(prefix, 0) == 0; };
  if (starts("relative_permittivity")) return name_of(kPermittivity);
  if (argument == "availability") return name_of(kRxSensitivity);
  if (starts("refractivity")) {
    return name_of(request.system.refractivity_at_surface ? kNs : kN0);
  }
  // A terrain fault is charged to the column the terrain came from. Terrain made from coordinates
  // has no single column, hence the empty name.
  if (starts("elevation") || starts("spacing") || starts("profile")) {
    switch (request.terrain) {
      case TerrainKind::profile_file: return name_of(kProfileFile);
      case TerrainKind::inline_profile: return name_of(kProfile);
      case TerrainKind::coordinates: return "";
    }
  }
  for (const auto& name : link_schema().columns) {
    if (starts(name)) return name;
  }
  return argument;
}

namespace {

// These 20 names follow the order in which write_link_result writes the fields, from
// free_space_loss_db to warning_causes. A change in one place needs the same change in the other.
constexpr const char* kResultColumns[] = {
    "free_space_loss_db",        "reference_attenuation_db",   "distance_km",
    "tx_antenna_height_m",       "rx_antenna_height_m",        "tx_effective_height_m",
    "rx_effective_height_m",     "tx_horizon_distance_km",     "rx_horizon_distance_km",
    "tx_horizon_elevation_mrad", "rx_horizon_elevation_mrad",  "terrain_irregularity_m",
    "surface_refractivity_n_units", "earth_radius_factor",     "climate",
    "path_type",                 "dominant_mode",              "warning_level",
    "warning",                   "warning_causes"};

constexpr const char* kAntennaColumns[] = {
    "tx_gain_toward_rx_dbi", "rx_gain_toward_tx_dbi",  "tx_azimuth_to_rx_deg",
    "tx_elevation_to_rx_deg", "rx_azimuth_to_tx_deg", "rx_elevation_to_tx_deg"};

// A value that may be missing: an empty field when it is not a number.
void number_or_empty(RowWriter& w, float value) {
  if (std::isnan(value)) {
    w.empty();
  } else {
    w.number(value);
  }
}

}  // namespace

// The order of blocks here is the order in which write_link_result writes them, and each block
// depends on the same flag there. Status and error stay last, which write_link_error counts on.
std::vector<std::string> link_output_columns(const Quantiles& quantiles,
                                             const BudgetColumns& budget) {
  std::vector<std::string> columns{"id"};
  for (auto& name : loss_columns(quantiles)) columns.push_back(std::move(name));
  for (const char* name : kResultColumns) columns.emplace_back(name);
  const auto append = [&](std::vector<std::string> names) {
    for (auto& name : names) columns.push_back(std::move(name));
  };
  if (budget.power) {
    append(quantile_columns(quantiles, "rx_power_dbm"));
    append(quantile_columns(quantiles, "field_dbuv_m"));
  }
  if (budget.sensitivity) append(quantile_columns(quantiles, "margin_db"));
  if (budget.availability) {
    append(location_confidence_columns(quantiles, "availability_percent"));
    append(location_confidence_columns(quantiles, "availability_limit"));
  }
  if (budget.antennas) {
    for (const char* name : kAntennaColumns) columns.emplace_back(name);
  }
  if (budget.fresnel) {
    columns.emplace_back("fresnel_clearance_ratio");
    columns.emplace_back("fresnel_worst_km");
  }
  columns.emplace_back("status");
  columns.emplace_back("error");
  return columns;
}

// Values carry no names, so each call must line up with one column of link_output_columns for the
// same budget flags. When any budget column is on, the result must hold a budget, as it is
// dereferenced without a test.
void write_link_result(RowWriter& w, std::string& out, const std::string& id,
                       const LinkResult& r, const BudgetColumns& budget) {
  w.begin(out);
  w.text(id);
  for (const float loss : r.loss.loss_db) w.number(loss);
  w.number(r.free_space_loss_db);
  w.number(r.reference_attenuation_db);
  w.number(r.distance_km);
  w.number(r.antenna_height_m[0]);
  w.number(r.antenna_height_m[1]);
  w.number(r.effective_height_m[0]);
  w.number(r.effective_height_m[1]);
  w.number(r.horizon_distance_km[0]);
  w.number(r.horizon_distance_km[1]);
  w.number(r.horizon_elevation_mrad[0]);
  w.number(r.horizon_elevation_mrad[1]);
  w.number(r.terrain_irregularity_m);
  w.number(r.surface_refractivity_n_units);
  w.number(r.earth_radius_factor);
  w.integer(static_cast<int>(r.climate));
  w.text(path_type_name(r.path_type));
  w.text(dominant_mode_name(r.dominant_mode));
  w.integer(static_cast<int>(r.warning.level));
  w.text(r.warning.text());
  w.text(warning_causes_text(r.warning_causes));
  if (budget.any()) {
    const BudgetResult& b = *r.budget;
    // A table the row's budget did not compute (a row without a power) is left empty.
    const auto table = [&](const std::vector<float>& values) {
      if (values.empty()) {
        for (std::size_t k = 0; k < r.loss.loss_db.size(); ++k) w.empty();
      } else {
        for (const float v : values) number_or_empty(w, v);
      }
    };
    if (budget.power) {
      table(b.rx_power_dbm);
      table(b.field_dbuv_m);
    }
    if (budget.sensitivity) table(b.margin_db);
    if (budget.availability) {
      // Availability is itself a share of time, so its tables have no time dimension: 3 locations
      // and 2 confidences give 6 cells, however many times were asked for. A cell past the end of
      // the computed values is left empty.
      const std::size_t cells = r.loss.location_count * r.loss.confidence_count;
      for (std::size_t k = 0; k < cells; ++k) {
        if (k < b.availability_percent.size() && !std::isnan(b.availability_percent[k])) {
          // To 0.01 % of the time.
          w.number_double(std::round(static_cast<double>(b.availability_percent[k]) * 100.0) / 100.0);
        } else {
          w.empty();
        }
      }
      for (std::size_t k = 0; k < cells; ++k) {
        // An availability within the limits needs no remark, so its field is empty and only the
        // other states are spelled out.
        if (k < b.availability_limit.size() && b.availability_limit[k] != AvailabilityLimit::within) {
          w.text(availability_limit_name(b.availability_limit[k]));
        } else {
          w.empty();
        }
      }
    }
    if (budget.antennas) {
      w.number(b.tx_gain_toward_rx_dbi);
      w.number(b.rx_gain_toward_tx_dbi);
      w.number(b.tx_azimuth_to_rx_deg);
      w.number(b.tx_elevation_to_rx_deg);
      w.number(b.rx_azimuth_to_tx_deg);
      w.number(b.rx_elevation_to_tx_deg);
    }
    if (budget.fresnel) {
      // A result without a clearance is passed on as NaN, which comes out as an empty field and
      // keeps both columns in place.
      number_or_empty(w, b.fresnel ? b.fresnel->ratio : NAN);
      number_or_empty(w, b.fresnel ? b.fresnel->worst_km : NAN);
    }
  }
  w.text("ok");
  w.empty();
  w.end();
}

// Keeps the row as wide as a result row. The 3 taken off are id, status and error: with one loss
// column and no budget there are 1 + 1 + 20 + 2 = 24 columns, so 21 are blank. The writer must
// already know its columns.
void write_link_error(RowWriter& w, std::string& out, const std::string& id,
                      const std::string& message) {
  w.begin(out);
  w.text(id);
  // Every column between the id and the status is empty.
  const std::size_t blanks = w.columns().size() - 3;
  for (std::size_t k = 0; k < blanks; ++k) w.empty();
  w.text("error");
  w.text(message);
  w.end();
}

}  // namespace vtprop::cli

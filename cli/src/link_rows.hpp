// The rows of `vtprop link`: the input columns and their defaults, one row read into a
// prediction request, and one result (or error) written as an output row.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "commands.hpp"
#include "table.hpp"
#include "vtprop/vtprop.hpp"

namespace vtprop::cli {

// The input columns, in the order of link_schema().
enum LinkColumn : std::size_t {
  kId,
  kFrequency,
  kTxHeight,
  kRxHeight,
  kTxLat,
  kTxLon,
  kRxLat,
  kRxLon,
  kN0,
  kNs,
  kPolarization,
  kPermittivity,
  kConductivity,
  kClimate,
  kVariant,
  kProfileFile,
  kProfile,
  kDistance,
  // The link budget's inputs.
  kPower,
  kPowerReference,
  kTxLineLoss,
  kRxLineLoss,
  kRxSensitivity,
  kTxAntenna,
  kRxAntenna,
  kTxGain,
  kRxGain,
  kTxAzimuth,
  kTxMechTilt,
  kRxAzimuth,
  kRxMechTilt,
  kLinkColumnCount
};
const Schema& link_schema();

// The link budget's output columns. A set is written when its inputs are given, as
// options or as columns of a CSV header; otherwise the output is the loss alone.
struct BudgetColumns {
  bool antennas = false;      // an antenna, gain, azimuth or tilt: gains toward, directions
  bool power = false;         // a power: received power and field strength
  bool sensitivity = false;   // a sensitivity: the margin
  bool availability = false;  // with a sensitivity, outside single-message mode
  bool fresnel = false;       // --fresnel: the worst first-zone clearance
  bool any() const { return antennas || power || sensitivity || fresnel; }
};

// What a row leaves out: the system parameters of the options, 3 m antennas, and the
// budget of the options (omnidirectional 0 dBi antennas pointed at each other, no power).
struct LinkRowDefaults {
  SystemParameters system;
  Terminals terminals;
  std::string base_directory;  // of the input file: profile_file paths are relative to it
  BudgetColumns budget_columns;
  LinkBudget budget;
};

enum class TerrainKind { profile_file, inline_profile, coordinates };

struct LinkRequest {
  std::string id;
  SystemParameters system;
  Terminals terminals;
  TerrainKind terrain = TerrainKind::profile_file;
  std::string profile_file;  // resolved against the base directory
  Profile profile;           // inline
  double tx_lat_deg = 0, tx_lon_deg = 0, rx_lat_deg = 0, rx_lon_deg = 0;
  std::optional<LinkBudget> budget;  // when the output has budget columns
  // Antennas already read by this request's thread, by their text as given.
  std::map<std::string, antenna::Pattern> patterns;
};

// Reads a row into `request` (its buffers reused); `has_dem` says whether coordinates can
// be turned into a profile.
std::optional<RowError> read_link_row(const Row& row, const LinkRowDefaults& defaults,
                                      bool has_dem, LinkRequest& request);

// How profile files are read: the spacing to resample to (nullopt: the file's median
// spacing) and the most bytes a file may have.
inline constexpr std::uint64_t kDefaultProfileMaxBytes = std::uint64_t{64} << 20;
struct ProfileFileOptions {
  std::optional<double> spacing_m;
  std::uint64_t max_bytes = kDefaultProfileMaxBytes;
};

// A profile file: CSV with the columns distance_km and height_m (in any order, no
// others), distances from the transmitter increasing, resampled to even spacing. A file
// of more than `max_bytes` is an error, found after reading at most about that much.
// Throws RowError.
Profile read_profile_file(const std::string& path, const ProfileFileOptions& options);

// Profile files already read by one thread, by path; the oldest go first when full.
class ProfileCache {
 public:
  explicit ProfileCache(std::size_t capacity = 32) : capacity_(capacity) {}
  const Profile& get(const std::string& path, const ProfileFileOptions& options);

 private:
  std::size_t capacity_;
  std::list<std::pair<std::string, Profile>> entries_;  // newest first
  std::unordered_map<std::string, std::list<std::pair<std::string, Profile>>::iterator> index_;
};

// The library's sentence without the argument's name in front.
std::string without_argument(const Error& error);

// The column a library argument error belongs to, in the request's terms.
std::string column_of_argument(const std::string& argument, const LinkRequest& request);

// The output columns: id, one loss column per quantile, every field of the result, the
// budget's columns that are on, status and error.
std::vector<std::string> link_output_columns(const Quantiles& quantiles,
                                             const BudgetColumns& budget = {});
void write_link_result(RowWriter& writer, std::string& out, const std::string& id,
                       const LinkResult& result, const BudgetColumns& budget = {});
void write_link_error(RowWriter& writer, std::string& out, const std::string& id,
                      const std::string& message);

}  // namespace vtprop::cli

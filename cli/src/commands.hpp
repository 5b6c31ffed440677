// The subcommands of the `vtprop` tool and what they share: opening the input and output,
// the quantile levels and the system-parameter options.
//
// A subcommand is one source file with one registration function, declared here and
// called from main.cpp. Its callback ends the run by returning normally (exit status 0)
// or through finish(status); a usage error or an input that cannot be read is a
// FatalError (status 2).
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "table.hpp"
#include "vtprop/vtprop.hpp"

namespace vtprop::cli {

void register_link_command(CLI::App& app);
void register_profile_command(CLI::App& app);
void register_area_command(CLI::App& app);
void register_antenna_command(CLI::App& app);
void register_coverage_command(CLI::App& app);  // built with the coverage component
void register_network_command(CLI::App& app);   // built with the network component
void register_site_select_command(CLI::App& app);
void register_mesh_command(CLI::App& app);

// ---------------------------------------------------------------------------------------
// Exit statuses
// ---------------------------------------------------------------------------------------

inline constexpr int kExitSuccess = 0;     // every row succeeded
inline constexpr int kExitRowsFailed = 1;  // some rows failed, the others were written
inline constexpr int kExitUsage = 2;       // a usage error, or an input that cannot be read

// Ends the run with a usage error: main prints "vtprop <command>: <message>" and exits 2.
class FatalError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Ends a subcommand's callback with an exit status.
[[noreturn]] void finish(int status);

// Makes `run` the subcommand's callback; its result is the exit status.
void on_run(CLI::App& command, std::function<int()> run);

// A one-line diagnostic on standard error, "vtprop <command>: <message>".
void diagnostic(const std::string& command, const std::string& message);

// ---------------------------------------------------------------------------------------
// Input and output
// ---------------------------------------------------------------------------------------

// A file to read, or standard input for "-". Throws FatalError when it cannot be opened.
class Input {
 public:
  explicit Input(const std::string& path);
  ~Input();
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;

  std::FILE* file() const { return file_; }
  const std::string& name() const { return name_; }       // the path or "standard input"
  const std::string& directory() const { return directory_; }  // for relative paths in rows
  std::optional<std::uint64_t> size() const { return size_; }  // of a regular file

 private:
  std::FILE* file_ = nullptr;
  std::string name_;
  std::string directory_;
  std::optional<std::uint64_t> size_;
};

// A file to write, or standard output for "-". A file FILE is written as
// FILE.partial-PID and renamed to FILE by close(): until then an earlier FILE stays as it
// was, and a run that ends otherwise (a usage or read error, an exception, SIGINT or
// SIGTERM) removes the partial file. Throws FatalError when it cannot be opened and from
// write(), flush() or close() when writing fails.
class Output {
 public:
  explicit Output(const std::string& path);
  ~Output();
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  void write(std::string_view text);
  // Hands what was written to the system, so that a reader sees it now.
  void flush();
  void close();
  const std::string& name() const { return name_; }

 private:
  std::FILE* file_ = nullptr;
  std::string name_;
  std::string partial_;  // the file being written; empty for standard output
};

// The table format: the --format value when given, else the file's extension, else
// `fallback` (standard input and output, unknown extensions).
TableFormat choose_format(const std::string& option, const std::string& path,
                          TableFormat fallback);
// Adds "-o,--output FILE" (default "-", standard output).
CLI::Option* add_output_option(CLI::App& command, std::string& path);
// Adds "-f,--format" (or another name) taking csv or jsonl.
CLI::Option* add_format_option(CLI::App& command, const std::string& name, std::string& value,
                               const std::string& description);

// ---------------------------------------------------------------------------------------
// Options
// ---------------------------------------------------------------------------------------

// A float option read exactly (shortest text to nearest float), refusing what is not a
// number.
CLI::Option* add_float_option(CLI::App& command, const std::string& name,
                              std::optional<float>& value, const std::string& description);

// "--spacing-m", the distance between profile points in metres, read in double precision
// (a spacing is geometry: L / 1000 read as a float gives 1001 intervals as often as not);
// a value that is not a positive finite number is refused.
CLI::Option* add_spacing_option(CLI::App& command, std::optional<double>& value,
                                const std::string& description);

// "--radius-m", a map's radius (or a site's default reach) in metres, read in double
// precision; a value that is not a number or not finite is refused (a map checks the rest).
// The value stays NaN when the option is not given.
CLI::Option* add_radius_option(CLI::App& command, double& value, const std::string& description);

// Quantile levels and the variability mode.
struct LevelOptions {
  std::vector<std::string> time_percent;
  std::vector<std::string> location_percent;
  std::vector<std::string> confidence_percent;
  std::string mode;
  std::string location_variability;  // "on" or "off"
  std::string situation_variance;    // "on" or "off"
};

// What a subcommand runs with when the options are not given.
struct LevelDefaults {
  std::vector<float> time_percent;
  std::vector<float> location_percent;
  std::vector<float> confidence_percent;
  Variability variability;
  // The point-to-point program's stored deviates for 50, 90 and 10 percent instead of
  // values converted from the percentages.
  bool stored_deviates = false;
};

// The point-to-point program's: 50, 90, 10 % of time and confidence with its stored
// deviates, 50 % of locations, accidental service without location variability.
LevelDefaults link_level_defaults();
// The area program's: 50 % of time and of locations, 50, 90, 10 % confidence, broadcast.
LevelDefaults area_level_defaults();
// A map's: a single level of each kind, broadcast service at 50 % of time, locations and
// situations.
LevelDefaults coverage_level_defaults();

void add_level_options(CLI::App& command, LevelOptions& options, const LevelDefaults& defaults);

struct Quantiles {
  Levels time;
  Levels location;
  Levels confidence;
  Variability variability;
};
// Throws FatalError for a percentage out of range or an unknown mode.
Quantiles make_quantiles(const LevelOptions& options, const LevelDefaults& defaults);

// "{quantity}_t{T}_l{L}_c{C}" with each level's percentage as its shortest text, e.g.
// loss_db_t50_l50_c90.
std::string quantile_column(std::string_view quantity, float time_percent,
                            float location_percent, float confidence_percent);
// One column per combination, time-major, then location, then confidence.
std::vector<std::string> quantile_columns(const Quantiles& quantiles, std::string_view quantity);
std::vector<std::string> loss_columns(const Quantiles& quantiles);  // "loss_db"
// "{quantity}_l{L}_c{C}", one per location and confidence, location-major.
std::vector<std::string> location_confidence_columns(const Quantiles& quantiles,
                                                     std::string_view quantity);

// System parameters: each option, when given, replaces the subcommand's default (for
// `link`, the value of a row that leaves the column empty).
struct SystemOptions {
  std::optional<float> frequency_mhz;
  std::string polarization;
  std::optional<float> permittivity;
  std::optional<float> conductivity_s_per_m;
  std::optional<float> n0_n_units;
  std::optional<float> ns_n_units;
  std::string climate;
  std::string variant;
};
void add_system_options(CLI::App& command, SystemOptions& options,
                        const SystemParameters& defaults);
// Throws FatalError for an unknown name or both refractivities.
SystemParameters make_system(const SystemOptions& options, SystemParameters defaults);

// The toolkit's system defaults are SystemParameters{} (100 MHz, vertical, 15 and 0.005
// S/m, 301 N-units at sea level reduced with the path's mean elevation, continental
// temperate, the standard variant), which `link`, `coverage`, Python and the planner use.
// The point-to-point program's (`link --defaults deck`): the same with 310 N-units at sea
// level.
SystemParameters deck_system_defaults();
// The area program's: 301 N-units at the surface, the rest as the toolkit's.
SystemParameters area_system_defaults();

// Names accepted in options and table fields; nullopt for anything else.
std::optional<Polarization> parse_polarization(std::string_view text);  // horizontal|h|0, vertical|v|1
std::optional<Climate> parse_climate(std::string_view text);  // 1..7 or a name, '_' or '-' for blanks
std::optional<Variant> parse_variant(std::string_view text);  // standard | linkpred
std::optional<StatisticsMode> parse_mode(std::string_view text);  // single-message | accidental | mobile | broadcast

// The distances of an area table: values and ranges "START:STOP:STEP" separated by
// commas. A range runs from START by STEP, each distance the previous one plus STEP in
// single precision, up to STOP, and one step further when STOP is at least a quarter of
// the way to it, as the area program counts its table. Throws FatalError.
std::vector<float> parse_distances(const std::string& text);

// Adds "-j,--threads N": 0 (the default) for every core, else 1 to kMaxThreads.
inline constexpr int kMaxThreads = 1024;
CLI::Option* add_threads_option(CLI::App& command, int& threads);
// The worker threads to use: the --threads value, or every core for 0.
std::size_t thread_count(int option);

// The long name of an option given as "-j,--threads" (the name itself when it has one).
std::string name_of(const std::string& names);

}  // namespace vtprop::cli

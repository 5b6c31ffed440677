// What the subcommands share: files, formats, levels and system parameters.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "partial_files.hpp"

#include "commands.hpp"
#include "numbers.hpp"
#include "text.hpp"

namespace vtprop::cli {

// Carries a subcommand from its option texts to its exit status. The add_ functions bind options
// to variables of the caller, which must outlive the parse, and their defaults appear in the help
// only. After the parse, make_quantiles and make_system lay the given values over a set of
// defaults and throw FatalError for what they refuse. Output gathers a table in a partial file
// that reaches its final name only through close(). A nonzero status leaves the callback as a
// CLI::RuntimeError, thrown here.
void finish(int status) { throw CLI::RuntimeError(status); }

// The callback owns `run`, so whatever the function captured lives as long as the command. Status
// 0 returns normally; any other, such as 1 for failed rows, is thrown by finish() and unwinds out
// of the parser.
void on_run(CLI::App& command, std::function<int()> run) {
  command.callback([run = std::move(run)] {
    const int status = run();
    if (status != kExitSuccess) finish(status);
  });
}

void diagnostic(const std::string& command, const std::string& message) {
  std::string line = "vtprop";
  if (!command.empty()) line += " " + command;
  line += ": ";
  append_printable(line, message);
  line += '\n';
  // The line is put together first and handed over in one call, so that its pieces are not written
  // separately.
  std::fwrite(line.data(), 1, line.size(), stderr);
}

// ---------------------------------------------------------------------------------------
// Files
// ---------------------------------------------------------------------------------------

Input::Input(const std::string& path) {
  // An empty path counts as standard input, just like "-".
  if (path.empty() || path == "-") {
    file_ = stdin;
    name_ = "standard input";
    directory_ = ".";
  } else {
    file_ = std::fopen(path.c_str(), "rb");
    if (file_ == nullptr) {
      throw FatalError("cannot open " + path + ": " + std::strerror(errno));
    }
    name_ = path;
    const auto parent = std::filesystem::path(path).parent_path();
    // "data/links.csv" gives "data"; a bare "links.csv" has no parent and gives ".", the working
    // directory.
    directory_ = parent.empty() ? "." : parent.string();
  }
  struct stat status;
  // Asks the open descriptor, not the path, so standard input redirected from a regular file has a
  // size too. For a pipe or a terminal the size stays empty.
  if (fstat(fileno(file_), &status) == 0 && S_ISREG(status.st_mode)) {
    size_ = static_cast<std::uint64_t>(status.st_size);
  }
}

Input::~Input() {
  // Standard input belongs to the process and is left open.
  if (file_ != nullptr && file_ != stdin) std::fclose(file_);
}

Output::Output(const std::string& path) {
  if (path.empty() || path == "-") {
    file_ = stdout;
    name_ = "standard output";
    return;
  }
  name_ = path;
  // What is not a regular file (/dev/null, a terminal, a pipe such as /dev/stdout) is
  // written as it is: it cannot be replaced by a rename, and it holds no output to keep.
  struct stat status;
  // A path that does not exist yet makes stat fail and takes the partial-file branch, as an
  // existing regular file does.
  if (stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
    file_ = std::fopen(path.c_str(), "wb");
  } else {
    // The partial file sits beside its target, which keeps the later rename within one directory,
    // and the process number keeps two simultaneous runs from writing to the same partial file.
    partial_ = path + ".partial-" + std::to_string(getpid());
    file_ = std::fopen(partial_.c_str(), "wb");
    if (file_ != nullptr) {
      // Registered only once the file has been opened; after a failed open the name is cleared
      // instead, so nothing is left to remove.
      remove_on_signal(partial_);
    } else {
      partial_.clear();
    }
  }
  if (file_ == nullptr) throw FatalError("cannot create " + path + ": " + std::strerror(errno));
}

Output::~Output() {
  // close() sets file_ to null, so going past this line means the output was abandoned. The
  // partial file is then dropped and an earlier file under the final name stays untouched.
  if (file_ == nullptr || file_ == stdout) return;
  std::fclose(file_);
  if (!partial_.empty()) {
    std::remove(partial_.c_str());
    keep_on_signal(partial_);
  }
}

void Output::write(std::string_view text) {
  // A short count is a failure, but a full one may only mean that the text is buffered; a full
  // disk can surface as late as flush() or close().
  if (std::fwrite(text.data(), 1, text.size(), file_) != text.size()) {
    throw FatalError("cannot write " + name_ + ": " + std::strerror(errno));
  }
}

void Output::flush() {
  if (std::fflush(file_) != 0) throw FatalError("cannot write " + name_ + ": " + std::strerror(errno));
}

void Output::close() {
  // ferror also catches a failure left on the stream by an earlier write, which a flush that now
  // succeeds would hide.
  const bool failed = std::fflush(file_) != 0 || std::ferror(file_) != 0;
  // Saved at once, since fclose may overwrite errno before the message is made.
  const int error = errno;
  // Standard output is flushed but not closed, and file_ stays set.
  if (file_ == stdout) {
    if (failed) throw FatalError("cannot write " + name_ + ": " + std::strerror(error));
    return;
  }
  const bool close_failed = std::fclose(file_) != 0;
  const int close_error = errno;
  // The stream is gone whether or not fclose succeeded. Null keeps the destructor from closing it
  // again; from here on nothing may be written to this object.
  file_ = nullptr;
  // Once file_ is null the destructor does no cleaning up, so each failure below has to remove the
  // partial file itself before it throws.
  const auto fail = [&](int code) {
    if (!partial_.empty()) {
      std::remove(partial_.c_str());
      keep_on_signal(partial_);
    }
    throw FatalError("cannot write " + name_ + ": " + std::strerror(code));
  };
  // The flush failure came first and is the one reported, though the stream has been closed by now
  // in either case.
  if (failed) fail(error);
  if (close_failed) fail(close_error);
  if (!partial_.empty()) {
    // Runs after the flush and the close have both succeeded, so an incomplete table does not
    // replace an earlier one. On POSIX the rename swaps the file in one step: a reader sees the
    // old table or the new one.
    if (std::rename(partial_.c_str(), name_.c_str()) != 0) fail(errno);
    keep_on_signal(partial_);
  }
}

TableFormat choose_format(const std::string& option, const std::string& path,
                          TableFormat fallback) {
  // An explicit format wins over the extension: csv with out.jsonl writes CSV under that name. An
  // empty option falls through to the path.
  if (option == "csv") return TableFormat::csv;
  if (option == "jsonl") return TableFormat::jsonl;
  if (path.empty() || path == "-") return fallback;
  return format_from_extension(path).value_or(fallback);
}

CLI::Option* add_output_option(CLI::App& command, std::string& path) {
  return command.add_option("-o,--output", path, "Output table, - for standard output (default -)")
      ->type_name("FILE");
}

CLI::Option* add_format_option(CLI::App& command, const std::string& name, std::string& value,
                               const std::string& description) {
  // The names here must match those compared in choose_format, which would silently pass over any
  // other and go by the extension.
  return command.add_option(name, value, description)
      ->check(CLI::IsMember({"csv", "jsonl"}));
}

// ---------------------------------------------------------------------------------------
// Options
// ---------------------------------------------------------------------------------------

std::string name_of(const std::string& names) {
  // The long name of "-j,--threads", the only one of "--radius-m".
  const auto comma = names.rfind(',');
  // In "-j,--threads" the last comma is at 2, and the text from 3 on is "--threads".
  return comma == std::string::npos ? names : names.substr(comma + 1);
}

CLI::Option* add_float_option(CLI::App& command, const std::string& name,
                              std::optional<float>& value, const std::string& description) {
  // Read as text and converted here instead of by the parser, so that parse_float decides the
  // value and float_fault words the refusal. The name is copied into the callback, while the value
  // is held by reference and changes only after a successful conversion.
  return command
      .add_option_function<std::string>(
          name,
          [&value, name](const std::string& text) {
            const auto number = parse_float(text);
            if (!number) throw CLI::ValidationError(name_of(name) + ": " + float_fault(text));
            value = number;
          },
          description)
      ->type_name("NUMBER");
}

CLI::Option* add_spacing_option(CLI::App& command, std::optional<double>& value,
                                const std::string& description) {
  return command
      .add_option_function<std::string>(
          "--spacing-m",
          [&value](const std::string& text) {
            const auto number = parse_double(text);
            if (!number) throw CLI::ValidationError("--spacing-m: " + double_fault(text));
            // Written as a negated condition: NaN, either infinity, zero and negative lengths all
            // fail it.
            if (!(std::isfinite(*number) && *number > 0.0)) {
              throw CLI::ValidationError("--spacing-m: " + echo(text) + " is not a positive length");
            }
            value = number;
          },
          description)
      ->type_name("NUMBER");
}

CLI::Option* add_radius_option(CLI::App& command, double& value, const std::string& description) {
  // The validator only judges the text, and an empty string means accepted. The parser itself then
  // converts the text into the bound double.
  return command.add_option("--radius-m", value, description)
      ->check(CLI::Validator(
          [](std::string& text) {
            const auto number = parse_double(text);
            if (!number) return double_fault(text);
            // (Not a number would read as no radius given.)
            if (!std::isfinite(*number)) return echo(text) + " is not a finite number of metres";
            return std::string();
          },
          "METRES"));
}

namespace {

std::string lowercase_words(std::string_view text) {
  std::string out;
  for (const char c : text) {
    // Both separators become a blank, so "continental_temperate" and "Continental-Temperate"
    // compare equal.
    if (c == '_' || c == '-') {
      out += ' ';
    } else {
      // The cast matters for bytes above 127: where char is signed they would be negative, which
      // tolower does not allow.
      out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
  }
  return out;
}

std::vector<float> percent_list(const std::vector<std::string>& texts, const char* option) {
  std::vector<float> values;
  for (std::size_t k = 0; k < texts.size(); ++k) {
    const std::string& text = texts[k];
    const auto value = parse_float(text);
    if (!value) throw FatalError(std::string(option) + ": " + float_fault(text));
    // The ends are excluded because the normal deviate of 0 or 100 percent is infinite. NaN fails
    // the comparison too.
    if (!(*value > 0.0f && *value < 100.0f)) {
      throw FatalError(std::string(option) + ": " + echo(text, false) +
                       " is not a percentage strictly between 0 and 100");
    }
    // A level's column is named by its single-precision value: two entries that read as
    // one value would give two columns of one name.
    for (std::size_t j = 0; j < values.size(); ++j) {
      // Each earlier text either threw or added exactly one value, so index j means the same entry
      // in both lists. With "50,90,50.0" the third text reads as 50 again and the message points
      // to entry 1.
      if (values[j] == *value) {
        throw FatalError(std::string(option) + ": " + echo(text) + " is the level " +
                         float_text(*value) + " again (entry " + std::to_string(j + 1) +
                         " is " + echo(texts[j]) + "): each level names its own column");
      }
    }
    values.push_back(*value);
  }
  return values;
}

std::string list_text(const std::vector<float>& values) {
  std::string text;
  for (const float v : values) {
    if (!text.empty()) text += ',';
    text += float_text(v);
  }
  return text;
}

Levels levels_of(const std::vector<float>& percent, bool stored_deviates, const char* option) {
  // The point-to-point program's default lists: its stored deviates, not QERFI's values.
  if (stored_deviates) return Levels::linkpred_defaults();
  try {
    return Levels::percent(percent);
  } catch (const Error& e) {
    // Names the option, since the same conversion serves time, location and confidence.
    throw FatalError(std::string(option) + ": " + e.what());
  }
}

bool on_off(const std::string& text, bool fallback) {
  if (text == "on") return true;
  if (text == "off") return false;
  // Reached for an empty text, that is, an option not given; the parser admits no word but "on"
  // and "off".
  return fallback;
}

}  // namespace

LevelDefaults link_level_defaults() {
  const std::vector<float> stored(kLinkpredDefaultPercent.begin(), kLinkpredDefaultPercent.end());
  // The order is time, location, confidence. The final flag concerns time and confidence only:
  // make_quantiles converts the location list from its percentages in any case.
  return {stored, {50.0f}, stored, kLinkpredVariability, true};
}

LevelDefaults area_level_defaults() {
  return {{50.0f},
          {50.0f},
          {50.0f, 90.0f, 10.0f},
          Variability{StatisticsMode::broadcast, false, false},
          false};
}

LevelDefaults coverage_level_defaults() {
  return {{50.0f}, {50.0f}, {50.0f}, Variability{StatisticsMode::broadcast, false, false}, false};
}

void add_level_options(CLI::App& command, LevelOptions& options, const LevelDefaults& d) {
  // Registers one list option. The parser's callback keeps only a reference to the target, so the
  // LevelOptions object must still exist when the command line is parsed.
  const auto list = [&](const char* name, std::vector<std::string>& target,
                        const std::vector<float>& fallback, const char* what) {
    // One argument holding the list with commas, so that an input name after it is not
    // taken for a level.
    command
        .add_option_function<std::string>(
            name,
            [&target](const std::string& list) {
              target.clear();
              std::size_t begin = 0;
              for (;;) {
                // For "50,90,10" the commas are at 2 and 5, giving the pieces at 0, 3 and 6. At
                // the last one find returns npos, and substr cuts the oversized length back to the
                // end of the text. An empty piece, as after a trailing comma, is kept for
                // percent_list to judge.
                const std::size_t comma = list.find(',', begin);
                target.push_back(list.substr(begin, comma - begin));
                if (comma == std::string::npos) break;
                begin = comma + 1;
              }
            },
            std::string(what) + " (default " + list_text(fallback) + ")")
        ->type_name("PERCENT,...");
  };
  list("-t,--time", options.time_percent, d.time_percent,
       "Percentages of time (reliabilities), strictly between 0 and 100");
  list("-l,--location", options.location_percent, d.location_percent,
       "Percentages of locations");
  list("-c,--confidence", options.confidence_percent, d.confidence_percent,
       "Percentages of situations (confidences)");
  command
      .add_option("--mode", options.mode,
                  "Variability mode (default " +
                      std::string(statistics_mode_name(d.variability.mode)) + ")")
      ->check(CLI::IsMember({"single-message", "accidental", "mobile", "broadcast"}));
  // The settings are stored as "off" flags but offered as on or off, so the help text turns them
  // round.
  command
      .add_option("--location-variability", options.location_variability,
                  std::string("Location variability (default ") +
                      (d.variability.location_variability_off ? "off" : "on") + ")")
      ->check(CLI::IsMember({"on", "off"}));
  command
      .add_option("--situation-variance", options.situation_variance,
                  std::string("The basic situation variance (default ") +
                      (d.variability.situation_variance_off ? "off" : "on") + ")")
      ->check(CLI::IsMember({"on", "off"}));
}

Quantiles make_quantiles(const LevelOptions& o, const LevelDefaults& d) {
  Quantiles q;
  // An empty list means that the option was not given.
  const auto levels = [&](const std::vector<std::string>& given, const std::vector<float>& fallback,
                          bool stored, const char* option) {
    if (given.empty()) return levels_of(fallback, stored, option);
    // Given levels never use the stored deviates: even "50,90,10" typed by the user is converted
    // from the percentages, and can differ slightly from the same list left as the default.
    return levels_of(percent_list(given, option), false, option);
  };
  q.time = levels(o.time_percent, d.time_percent, d.stored_deviates, "--time");
  q.location = levels(o.location_percent, d.location_percent, false, "--location");
  q.confidence = levels(o.confidence_percent, d.confidence_percent, d.stored_deviates,
                        "--confidence");
  q.variability = d.variability;
  if (!o.mode.empty()) {
    const auto mode = parse_mode(o.mode);
    if (!mode) throw FatalError("--mode: unknown mode \"" + o.mode + "\"");
    q.variability.mode = *mode;
  }
  // Two negations, because the field says "off" and the option says "on". With a default of off
  // and no option, on_off returns its fallback false and the field stays true; "on" makes it
  // false.
  q.variability.location_variability_off =
      !on_off(o.location_variability, !d.variability.location_variability_off);
  q.variability.situation_variance_off =
      !on_off(o.situation_variance, !d.variability.situation_variance_off);
  return q;
}

std::string quantile_column(std::string_view quantity, float time_percent,
                            float location_percent, float confidence_percent) {
  return std::string(quantity) + "_t" + float_text(time_percent) + "_l" +
         float_text(location_percent) + "_c" + float_text(confidence_percent);
}

std::vector<std::string> quantile_columns(const Quantiles& q, std::string_view quantity) {
  std::vector<std::string> columns;
  // Confidence runs fastest: one time, one location and confidences 50, 90, 10 give c50, c90, c10
  // side by side. Code that fills the rows has to nest its loops the same way, or values land
  // under the wrong heading.
  for (const float t : q.time.percent_values) {
    for (const float l : q.location.percent_values) {
      for (const float c : q.confidence.percent_values) {
        columns.push_back(quantile_column(quantity, t, l, c));
      }
    }
  }
  return columns;
}

std::vector<std::string> loss_columns(const Quantiles& q) { return quantile_columns(q, "loss_db"); }

std::vector<std::string> location_confidence_columns(const Quantiles& q, std::string_view quantity) {
  std::vector<std::string> columns;
  // The same nesting as quantile_columns without the time level, for quantities that do not depend
  // on it.
  for (const float l : q.location.percent_values) {
    for (const float c : q.confidence.percent_values) {
      columns.push_back(std::string(quantity) + "_l" + float_text(l) + "_c" + float_text(c));
    }
  }
  return columns;
}

SystemParameters deck_system_defaults() {
  SystemParameters s;
  s.refractivity_n_units = 310.0f;
  s.refractivity_at_surface = false;
  return s;
}

SystemParameters area_system_defaults() {
  SystemParameters s;
  // Only the meaning of the refractivity changes; its value stays the one SystemParameters starts
  // with.
  s.refractivity_at_surface = true;
  return s;
}

void add_system_options(CLI::App& command, SystemOptions& o, const SystemParameters& d) {
  add_float_option(command, "--frequency-mhz", o.frequency_mhz,
                   "Frequency, MHz (default " + float_text(d.frequency_mhz) + ")");
  command
      .add_option("--polarization", o.polarization,
                  std::string("horizontal or vertical (default ") +
                      (d.polarization == Polarization::vertical ? "vertical" : "horizontal") + ")")
      ->type_name("POL");
  add_float_option(command, "--permittivity", o.permittivity,
                   "Relative permittivity of the ground (default " +
                       float_text(d.relative_permittivity) + ")");
  add_float_option(command, "--conductivity-s-per-m", o.conductivity_s_per_m,
                   "Conductivity of the ground, S/m (default " +
                       float_text(d.conductivity_s_per_m) + ")");
  // There is one default refractivity, and the flag says which kind it is. It is shown at the
  // matching option only, so the help does not suggest that both are in force.
  const std::string refractivity = float_text(d.refractivity_n_units);
  add_float_option(command, "--n0-n-units", o.n0_n_units,
                   "Surface refractivity at sea level, reduced with the path's mean elevation" +
                       (d.refractivity_at_surface ? std::string()
                                                  : " (default " + refractivity + ")"));
  add_float_option(command, "--ns-n-units", o.ns_n_units,
                   "Surface refractivity used as it stands" +
                       (d.refractivity_at_surface ? " (default " + refractivity + ")"
                                                  : std::string()));
  command
      .add_option("--climate", o.climate,
                  "Radio climate, 1 to 7 or its name, e.g. continental_temperate (default " +
                      std::to_string(static_cast<int>(d.climate)) + ")")
      ->type_name("CLIMATE");
  command
      .add_option("--variant", o.variant,
                  std::string("Model variant, standard or linkpred (default ") +
                      (d.variant == Variant::linkpred ? "linkpred" : "standard") + ")")
      ->type_name("VARIANT");
}

// The defaults arrive by value and serve as the working copy; fields whose option was not given
// pass through unchanged. The numbers are optionals, so a given 0 still counts as given, while for
// the names an empty text means absent.
SystemParameters make_system(const SystemOptions& o, SystemParameters s) {
  if (o.frequency_mhz) s.frequency_mhz = *o.frequency_mhz;
  if (!o.polarization.empty()) {
    const auto value = parse_polarization(o.polarization);
    if (!value) throw FatalError("--polarization: unknown polarization \"" + o.polarization + "\"");
    s.polarization = *value;
  }
  if (o.permittivity) s.relative_permittivity = *o.permittivity;
  if (o.conductivity_s_per_m) s.conductivity_s_per_m = *o.conductivity_s_per_m;
  // Both options write the same field, so without this check the surface value would silently win,
  // being applied second.
  if (o.n0_n_units && o.ns_n_units) {
    throw FatalError("--n0-n-units and --ns-n-units: give one refractivity, not both");
  }
  if (o.n0_n_units) {
    // Value and flag change together: a sea-level number left with the surface flag set would be
    // used without the reduction for elevation.
    s.refractivity_n_units = *o.n0_n_units;
    s.refractivity_at_surface = false;
  }
  if (o.ns_n_units) {
    s.refractivity_n_units = *o.ns_n_units;
    s.refractivity_at_surface = true;
  }
  if (!o.climate.empty()) {
    const auto value = parse_climate(o.climate);
    if (!value) throw FatalError("--climate: unknown climate \"" + o.climate + "\"");
    s.climate = *value;
  }
  if (!o.variant.empty()) {
    const auto value = parse_variant(o.variant);
    if (!value) throw FatalError("--variant: unknown variant \"" + o.variant + "\"");
    s.variant = *value;
  }
  return s;
}

std::optional<Polarization> parse_polarization(std::string_view text) {
  const std::string name = lowercase_words(text);
  // The comparison is on lowercased text, so "H" and "Vertical" are accepted as well.
  if (name == "horizontal" || name == "h" || name == "0") return Polarization::horizontal;
  if (name == "vertical" || name == "v" || name == "1") return Polarization::vertical;
  return std::nullopt;
}

std::optional<Climate> parse_climate(std::string_view text) {
  const std::string name = lowercase_words(text);
  // Relies on the climates being numbered 1 to 7 without a gap. Digits are compared as text, so
  // "5" matches and "05" does not. The library's own name goes through lowercase_words too, so its
  // capitals and hyphens do not matter.
  for (int k = 1; k <= 7; ++k) {
    const auto climate = static_cast<Climate>(k);
    if (name == std::to_string(k) || name == lowercase_words(climate_name(climate))) {
      return climate;
    }
  }
  return std::nullopt;
}

std::optional<Variant> parse_variant(std::string_view text) {
  const std::string name = lowercase_words(text);
  if (name == "standard") return Variant::standard;
  if (name == "linkpred") return Variant::linkpred;
  return std::nullopt;
}

std::optional<StatisticsMode> parse_mode(std::string_view text) {
  const std::string name = lowercase_words(text);
  // Relies on the modes being numbered 0 to 3. Unlike the climates, they are known by name only:
  // the digit itself is not accepted.
  for (int k = 0; k <= 3; ++k) {
    const auto mode = static_cast<StatisticsMode>(k);
    if (name == lowercase_words(statistics_mode_name(mode))) return mode;
  }
  return std::nullopt;
}

CLI::Option* add_threads_option(CLI::App& command, int& threads) {
  return command
      .add_option_function<std::string>(
          "-j,--threads",
          [&threads](const std::string& text) {
            int value = -1;
            const char* const last = text.data() + text.size();
            const auto [end, ec] = std::from_chars(text.data(), last, value);
            // from_chars takes no leading blank or plus sign and stops at the first character that
            // does not fit, so "4x" is caught by end != last. Empty text and a number too large
            // for int come back as an error code.
            if (ec != std::errc{} || end != last || value < 0 || value > kMaxThreads) {
              throw CLI::ValidationError("--threads: " + echo(text) + " is not a count of threads from 0 to " +
                                         std::to_string(kMaxThreads) + " (0: every core)");
            }
            threads = value;
          },
          "Worker threads, 1 to " + std::to_string(kMaxThreads) + ", or 0 for every core (default 0)")
      ->type_name("N");
}

std::size_t thread_count(int option) {
  if (option > 0) return static_cast<std::size_t>(option);
  // hardware_concurrency may return 0 when the count is unknown; the maximum then still gives one
  // worker.
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace vtprop::cli

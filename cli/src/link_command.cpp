// `vtprop link`: one point-to-point prediction per input row, on all cores, output rows
// in input order.
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "commands.hpp"
#include "dem_module.hpp"
#include "link_rows.hpp"
#include "pipeline.hpp"
#include "progress.hpp"
#include "text.hpp"

namespace vtprop::cli {

namespace {

// Carries the command from its options to its exit code. register_link_command binds the options,
// and run_link checks them, reads the CSV header, settles the budget columns and only then opens
// the output and starts the workers. From there produce fills a Batch, a LinkWorker turns its rows
// into the text of a BatchResult, and consume writes that text and adds up the counts. A row that
// fails becomes an error row and a diagnostic while the run goes on; a FatalError ends the run.
// Workers hold the defaults, quantiles and profile options by reference, so these must be complete
// before run_ordered starts and stay unchanged while it runs.
struct LinkOptions {
  std::string input = "-";
  std::string output = "-";
  std::string format;
  std::string output_format;
  std::string dem;
  std::optional<double> spacing_m;
  std::uint64_t profile_max_bytes = kDefaultProfileMaxBytes;
  std::string defaults = "toolkit";
  int threads = 0;
  bool quiet = false;
  SystemOptions system;
  LevelOptions levels;
  // The link budget: each value, when given, is that of rows that leave it out.
  std::string power;
  std::string power_reference;
  // Optional, so that a given 0 differs from a value left out: --rx-sensitivity-dbm 0 still turns
  // the sensitivity columns on, and --tx-gain-dbi 0 still counts as an antenna option.
  std::optional<float> tx_line_loss_db, rx_line_loss_db, rx_sensitivity_dbm;
  std::string tx_antenna, rx_antenna;
  std::optional<float> tx_gain_dbi, rx_gain_dbi;
  std::optional<float> tx_azimuth_deg, tx_mech_tilt_deg, rx_azimuth_deg, rx_mech_tilt_deg;
  bool fresnel = false;
};

// Rows travel in batches of about this much input text: one hand-over between threads per
// batch, not per row, and the text of JSON Lines read straight into the batch.
constexpr std::size_t kBatchBytes = 256 * 1024;

// Filled by produce, then read by one worker. The row number is fixed while reading, because a
// worker cannot know how many rows the batches before its own held.
struct Batch {
  RecordBlock records;
  long first_row = 0;
  // The reader's position after this block, not the size of the block; it only feeds the progress
  // line.
  std::uint64_t bytes_read = 0;
};

// Finished text rather than values: the worker does the formatting, which leaves consume only
// writing and counting.
struct BatchResult {
  std::string output;
  std::string diagnostics;
  std::size_t rows = 0;
  std::size_t failed = 0;
  std::uint64_t bytes_read = 0;
};

// Everything one thread needs: its own row parser, output writer, profile cache and
// terrain handle.
class LinkWorker {
 public:
  // The defaults, quantiles and profile options are kept as references and must outlive the
  // worker. `terrain` is not owned; null means that there is no elevation data. The writer is the
  // worker's own copy.
  LinkWorker(std::unique_ptr<RowParser> parser, RowWriter writer, const LinkRowDefaults& defaults,
             const Quantiles& quantiles, const ProfileFileOptions& profile_files,
             LinkTerrain* terrain, std::string input_name)
      : parser_(std::move(parser)),
        writer_(std::move(writer)),
        defaults_(defaults),
        quantiles_(quantiles),
        profile_files_(profile_files),
        terrain_(terrain),
        input_name_(std::move(input_name)) {}

  // Clears the result first, so that it holds this batch alone even if the object carried an
  // earlier one. Then runs the rows in order, appending to the same two strings, which keeps
  // output rows and diagnostics in input order within the batch.
  void operator()(Batch& batch, BatchResult& result) {
    result.output.clear();
    result.diagnostics.clear();
    result.rows = batch.records.size();
    result.failed = 0;
    // Passed along with the batch so that progress shows how far the written rows reach, not how
    // far the reader has run ahead.
    result.bytes_read = batch.bytes_read;
    for (std::size_t k = 0; k < batch.records.size(); ++k) {
      // With first_row 101, the record at k = 2 is row 103. The line is kept apart from the row
      // number because the two can differ, for instance by the header line of a CSV table.
      row_.number = batch.first_row + static_cast<long>(k);
      row_.line = batch.records.first_line(k);
      run_row(batch.records.record(k), result);
    }
  }

 private:
  // The record is one of a block's, followed by a NUL.
  void run_row(std::string_view record, BatchResult& result) {
    // Parsing, reading the request and predicting form a chain: a step runs only if those before
    // it left `error` empty, so the first fault is the one reported.
    std::optional<RowError> error = parser_->parse_terminated(record, row_);
    if (!error) error = read_link_row(row_, defaults_, terrain_ != nullptr, request_);
    if (!error) {
      try {
        // predict() is an argument, so it finishes before write_link_result begins. If it throws,
        // nothing of this row is in the output yet and the error row written below stands alone.
        write_link_result(writer_, result.output, request_.id, predict(),
                          defaults_.budget_columns);
        return;
      } catch (const RowError& e) {
        error = e;
      } catch (const Error& e) {
        // The library's sentence begins with the argument's name; the column says it.
        error = RowError{column_of_argument(e.argument(), request_), without_argument(e)};
      } catch (const std::exception& e) {
        // Any other standard exception also costs only this row. No column is known for it, so the
        // message names none.
        error = RowError{"", e.what()};
      }
    }
    // Only failed rows get here, since a written row has returned above; this keeps `failed` equal
    // to the number of error rows.
    ++result.failed;
    // Names and values from the input are printable here, so that the diagnostic is one
    // whole line.
    std::string message = "row " + std::to_string(row_.number) + " (line " +
                          std::to_string(row_.line) + ")";
    if (!error->column.empty()) message += ", column " + echo(error->column, false);
    message += ": ";
    append_printable(message, error->message);
    result.diagnostics += "vtprop link: " + input_name_ + ": " + message + "\n";
    // The id when the row got that far; an error in the id itself leaves it empty.
    const std::string id =
        row_.fields.size() > kId && row_.fields[kId].kind == Field::Kind::value ? row_.fields[kId].text : "";
    // A refused row still produces its output row, so that the output keeps one row per input row.
    write_link_error(writer_, result.output, id, message);
  }

  // Needs a request_ that read_link_row has accepted. Profiles, inline or from a file, go through
  // on_profile; coordinates leave the switch and go to the terrain handle. Failures come out as
  // exceptions, which run_row turns into the row's error.
  LinkResult predict() {
    const Quantiles& q = quantiles_;
    const auto on_profile = [&](const Profile& profile) {
      // A profile without coordinates: each antenna's azimuth is relative to the other end.
      if (request_.budget) {
        // The budget is handed over only when the request has one; otherwise the overload without
        // it is called.
        return predict_link(profile, request_.terminals, request_.system, q.variability, q.time,
                            q.location, q.confidence, *request_.budget);
      }
      return predict_link(profile, request_.terminals, request_.system, q.variability, q.time,
                          q.location, q.confidence);
    };
    switch (request_.terrain) {
      case TerrainKind::inline_profile:
        return on_profile(request_.profile);
      case TerrainKind::profile_file:
        return on_profile(cache_.get(request_.profile_file, profile_files_));
      case TerrainKind::coordinates:
        break;
    }
    // Rows are read as coordinates only when there is elevation data.
    return terrain_->predict(request_, q, profile_files_.spacing_m);
  }

  std::unique_ptr<RowParser> parser_;
  RowWriter writer_;
  const LinkRowDefaults& defaults_;
  const Quantiles& quantiles_;
  const ProfileFileOptions& profile_files_;
  // Borrowed from the vector in run_link; null when --dem was not given.
  LinkTerrain* terrain_;
  std::string input_name_;
  // Reused from row to row. The JSON Lines parser resets only the kind of the fields, so text from
  // an earlier row can still be in them: test kind before reading text, as run_row does for the
  // id.
  Row row_;
  LinkRequest request_;
  ProfileCache cache_;
};

// The budget of the options, and which budget columns the output has: those whose inputs
// are options or columns of the CSV header (`header`; empty for JSON Lines).
void set_up_budget(const LinkOptions& o, const Quantiles& quantiles,
                   const std::vector<std::size_t>& header, LinkRowDefaults& defaults) {
  // False for any column with JSON Lines input, where the header is empty. The output columns are
  // fixed before the first row is read, so there only options can turn them on.
  const auto in_header = [&](LinkColumn column) {
    return std::find(header.begin(), header.end(), column) != header.end();
  };
  BudgetColumns& on = defaults.budget_columns;
  on.power = !o.power.empty() || in_header(kPower);
  on.sensitivity = o.rx_sensitivity_dbm.has_value() || in_header(kRxSensitivity);
  on.antennas = !o.tx_antenna.empty() || !o.rx_antenna.empty() || o.tx_gain_dbi || o.rx_gain_dbi ||
                o.tx_azimuth_deg || o.tx_mech_tilt_deg || o.rx_azimuth_deg || o.rx_mech_tilt_deg;
  for (const LinkColumn c : {kTxAntenna, kRxAntenna, kTxGain, kRxGain, kTxAzimuth, kTxMechTilt,
                             kRxAzimuth, kRxMechTilt}) {
    // Or-ed with the value so far, so that a column missing from the header does not undo what an
    // option turned on.
    on.antennas = on.antennas || in_header(c);
  }
  on.fresnel = o.fresnel;
  // Single-message mode has no time variability to make an availability of.
  on.availability = on.sensitivity && quantiles.variability.mode != StatisticsMode::single_message;

  // These values only modify a power. They are collected here so that, for example,
  // --tx-line-loss-db 2 without a power stops the run instead of being silently ignored.
  const bool power_inputs = !o.power_reference.empty() || o.tx_line_loss_db || o.rx_line_loss_db ||
                            in_header(kPowerReference) || in_header(kTxLineLoss) ||
                            in_header(kRxLineLoss);
  if (power_inputs && !on.power) {
    throw FatalError("a power reference or line loss needs the power: --power or a power column");
  }
  if (on.sensitivity && !on.power) {
    throw FatalError("a sensitivity needs the power for a margin: --power or a power column");
  }

  // A reference into `defaults`, so the assignments below change what the workers will read.
  // Options left out keep the initial values of the budget.
  LinkBudget& b = defaults.budget;
  try {
    if (!o.power.empty()) b.power_dbw = power_dbw(o.power);
  } catch (const Error& e) {
    throw FatalError("--power: " + without_argument(e));
  }
  if (!o.power_reference.empty()) {
    const auto reference = parse_power_reference(o.power_reference);
    if (!reference) {
      throw FatalError("--power-reference: \"" + o.power_reference + "\" is none of eirp, erp, tx");
    }
    b.power_reference = *reference;
  }
  if (o.tx_line_loss_db) b.tx_line_loss_db = *o.tx_line_loss_db;
  if (o.rx_line_loss_db) b.rx_line_loss_db = *o.rx_line_loss_db;
  if (o.rx_sensitivity_dbm) b.rx_sensitivity_dbm = *o.rx_sensitivity_dbm;
  // One check for both ends: with end_name "tx" its messages speak of --tx-antenna and
  // --tx-gain-dbi. A description and a gain together are refused, even a gain of 0; with neither,
  // the pattern stays as it was.
  const auto end = [](const std::string& description, const std::optional<float>& gain, const char* end_name,
                      AntennaEnd& out) {
    const std::string antenna_option = std::string("--") + end_name + "-antenna";
    if (!description.empty() && gain) {
      throw FatalError("give " + antenna_option + " or --" + end_name +
                       "-gain-dbi, not both: a pattern carries its gain");
    }
    try {
      if (!description.empty()) out.pattern = antenna::Pattern::parse(description);
      if (gain) out.pattern = antenna::Pattern::omni(static_cast<double>(*gain));
    } catch (const antenna::PatternError& e) {
      throw FatalError(antenna_option + ": " + e.what());
    }
  };
  end(o.tx_antenna, o.tx_gain_dbi, "tx", b.tx);
  end(o.rx_antenna, o.rx_gain_dbi, "rx", b.rx);
  if (o.tx_azimuth_deg) b.tx.pointing.azimuth_deg = static_cast<double>(*o.tx_azimuth_deg);
  if (o.tx_mech_tilt_deg) b.tx.pointing.mech_tilt_deg = static_cast<double>(*o.tx_mech_tilt_deg);
  if (o.rx_azimuth_deg) b.rx.pointing.azimuth_deg = static_cast<double>(*o.rx_azimuth_deg);
  if (o.rx_mech_tilt_deg) b.rx.pointing.mech_tilt_deg = static_cast<double>(*o.rx_mech_tilt_deg);
  // Taken from the column switches, so that what is asked of the prediction matches the columns
  // that the output will have.
  b.availability = on.availability;
  b.fresnel = on.fresnel;
}

// The order of steps matters: the header is needed for the budget, the budget decides the output
// columns, and the output is opened after both, so that a bad option or header is reported before
// the output is touched. Returns the exit code; faults that end the run are thrown as FatalError.
int run_link(const LinkOptions& options) {
  // The options first: a usage error is said before any file is opened.
  LinkRowDefaults defaults;
  defaults.system = make_system(
      options.system, options.defaults == "deck" ? deck_system_defaults() : SystemParameters{});
  const Quantiles quantiles = make_quantiles(options.levels, link_level_defaults());

  Input input(options.input);
  const TableFormat in_format = choose_format(options.format, options.input, TableFormat::csv);
  // Falls back on the input's format, so it has to be chosen after in_format.
  const TableFormat out_format = choose_format(options.output_format, options.output, in_format);
  defaults.base_directory = input.directory();
  const ProfileFileOptions profile_files{options.spacing_m, options.profile_max_bytes};
  const std::size_t threads = thread_count(options.threads);

  // One terrain handle per worker thread.
  std::vector<std::unique_ptr<LinkTerrain>> terrain;
  if (!options.dem.empty()) {
#ifdef VTPROP_CLI_WITH_TERRAIN
    try {
      // The source is opened once and the other handles are reopened from the first: with 4
      // threads, one open and three reopens. A failure at any of them ends the run before a row is
      // read.
      terrain.push_back(dem_module().open_link_terrain(options.dem));
      while (terrain.size() < threads) terrain.push_back(terrain.front()->reopen());
    } catch (const std::exception& e) {
      throw FatalError("--dem: " + std::string(e.what()));
    }
#else
    throw FatalError("--dem: this build of vtprop reads no elevation data");
#endif
  }

  const Schema& schema = link_schema();
  RecordReader reader(input.file(), in_format);
  std::vector<std::size_t> header;
  std::string record;
  // The header is taken off the reader here, before any batch, so that row 1 is the first data
  // row. Its column order is later given to the parser of each worker.
  if (in_format == TableFormat::csv) {
    // A CSV input with no record at all is an error, as it lacks even the header. An empty JSON
    // Lines input passes and gives a run of 0 rows.
    if (!reader.next(record)) throw FatalError(input.name() + ": no header row");
    try {
      header = read_csv_header(record, schema);
    } catch (const std::runtime_error& e) {
      throw FatalError(input.name() + ": " + e.what());
    }
  }

  set_up_budget(options, quantiles, header, defaults);

  Output output(options.output);
  const RowWriter writer(out_format, link_output_columns(quantiles, defaults.budget_columns));
  output.write(writer.header());

  Progress progress(stderr, !options.quiet, input.size());
  long next_row = 1;
  std::size_t rows = 0;
  std::size_t failed = 0;
  std::size_t worker_index = 0;
  std::mutex worker_mutex;

  // Returns false when there is no further block. next_row moves on by the records read: if the
  // first block holds 1200, its first_row is 1 and that of the next block 1201.
  auto produce = [&](Batch& batch) {
    batch.first_row = next_row;
    if (!reader.next_block(batch.records, kBatchBytes)) return false;
    next_row += static_cast<long>(batch.records.size());
    batch.bytes_read = reader.bytes_read();
    return true;
  };
  auto make_worker = [&] {
    std::size_t index;
    {
      // Guards the counter, so that workers made at the same time on different threads still get
      // different indexes.
      std::lock_guard lock(worker_mutex);
      // Also the index of the worker's terrain handle. With --dem there are `threads` handles, so
      // no more than `threads` workers may be made.
      index = worker_index++;
    }
    auto parser = in_format == TableFormat::csv ? make_csv_parser(schema, header)
                                                : make_jsonl_parser(schema);
    return LinkWorker(std::move(parser), writer, defaults, quantiles, profile_files,
                      terrain.empty() ? nullptr : terrain[index].get(), input.name());
  };
  auto consume = [&](BatchResult& result) {
    // The progress line is ended before the diagnostics are written, since both go to stderr and
    // would otherwise run into each other.
    if (!result.diagnostics.empty()) {
      progress.finish();
      std::fwrite(result.diagnostics.data(), 1, result.diagnostics.size(), stderr);
    }
    output.write(result.output);
    // A batch is written whole as soon as it and those before it are done: while the
    // input stalls, the rows predicted so far are out (a batch ends where the input
    // paused).
    output.flush();
    rows += result.rows;
    failed += result.failed;
    progress.update(rows, result.bytes_read);
  };
  try {
    run_ordered<Batch, BatchResult>(threads, 4 * threads, produce, make_worker, consume);
  } catch (const FatalError&) {
    // Here and in the handlers below, the progress line is ended before the exception leaves, so
    // that the error message starts on a line of its own.
    progress.finish();
    // Passed on unchanged: its message is already meant for the user and needs no input name in
    // front.
    throw;
  } catch (const std::system_error& e) {
    // std::system_error derives from std::runtime_error, so this handler must stay ahead of the
    // next one, which would otherwise report a thread that could not start as a fault of the
    // input.
    progress.finish();
    throw FatalError("--threads: cannot start " + std::to_string(threads) +
                     " worker threads: " + e.code().message());
  } catch (const std::runtime_error& e) {
    // A read error of the input.
    progress.finish();
    throw FatalError(input.name() + ": " + e.what());
  }
  progress.finish();
  // Closed before the count of rows is printed, so that a FatalError thrown by the closing would
  // not follow a summary of success.
  output.close();
  if (!options.quiet) {
    // For 10 rows of which 2 failed, this says "10 rows read, 8 written, 2 refused". The refused
    // rows are in the output too, as error rows.
    diagnostic("link", std::to_string(rows) + (rows == 1 ? " row" : " rows") + " read, " +
                           std::to_string(rows - failed) + " written, " + std::to_string(failed) +
                           " refused");
  }
  // One refused row is enough for the other exit code, even though the rest were predicted and
  // written.
  return failed == 0 ? kExitSuccess : kExitRowsFailed;
}

}  // namespace

void register_link_command(CLI::App& app) {
  // Shared, because the parser keeps references to these members and fills them after this
  // function has returned. The callback registered at the end holds a copy of the pointer, which
  // keeps them alive until the run.
  auto options = std::make_shared<LinkOptions>();
  CLI::App* command = app.add_subcommand(
      "link",
      "Point-to-point predictions, one per row of a CSV or JSON Lines table: terrain from a "
      "profile file, an inline profile or coordinates on a DEM; one output row per input row, "
      "in input order");
  command->add_option("input", options->input, "Input table, - for standard input (default -)")
      ->type_name("FILE");
  add_output_option(*command, options->output);
  add_format_option(*command, "-f,--format", options->format,
                    "Input format (default: the file's extension, else csv)");
  add_format_option(*command, "--output-format", options->output_format,
                    "Output format (default: the output file's extension, else the input's)");
  command->add_option("--dem", options->dem,
                      "Elevation data for rows given by coordinates: a raster, a VRT or a "
                      "directory of SRTM tiles")
      ->type_name("SOURCE");
  add_spacing_option(*command, options->spacing_m,
                   "Profile spacing, m (default: the DEM's pixel size; for a profile file "
                   "its median spacing)");
  command
      ->add_option("--profile-max-bytes", options->profile_max_bytes,
                   "The most bytes a profile file may have; a longer one is an error of its "
                   "row (default " + std::to_string(kDefaultProfileMaxBytes) + ", 64 MiB)")
      ->type_name("BYTES")
      ->check(CLI::Range(std::uint64_t{1}, std::numeric_limits<std::uint64_t>::max()));
  add_threads_option(*command, options->threads);
  command->add_flag("-q,--quiet", options->quiet,
                    "No progress line and no count of rows at the end; only diagnostics");
  // The check limits the value to the two names, which run_link relies on: it tests for "deck"
  // alone and takes anything else as toolkit.
  command
      ->add_option("--defaults", options->defaults,
                   "toolkit: the defaults of coverage, Python and the planner (301 N-units at "
                   "sea level); deck: the point-to-point program's (310 N-units at sea level) "
                   "(default toolkit)")
      ->type_name("SET")
      ->check(CLI::IsMember({"toolkit", "deck"}));
  add_system_options(*command, options->system, SystemParameters{});
  add_level_options(*command, options->levels, link_level_defaults());
  command->add_option("--power", options->power,
                      "Transmitter power with its unit: W, kW, dBW or dBm (adds the received "
                      "power and field strength columns)")
      ->type_name("POWER");
  command->add_option("--power-reference", options->power_reference,
                      "What the power is: eirp, erp (EIRP - 2.15 dB) or tx (the "
                      "transmitter's output into its line) (default eirp)")
      ->type_name("REF");
  add_float_option(*command, "--tx-line-loss-db", options->tx_line_loss_db,
                   "Transmitter line loss, dB, for a tx power (default 0)");
  add_float_option(*command, "--rx-line-loss-db", options->rx_line_loss_db,
                   "Receiver line loss, dB (default 0)");
  add_float_option(*command, "--rx-sensitivity-dbm", options->rx_sensitivity_dbm,
                   "Receiver sensitivity, dBm (adds the margin and availability columns)");
  command->add_option("--tx-antenna", options->tx_antenna,
                      "Transmitting antenna: omni[:gain_dbi=G], sector:gain_dbi=G,"
                      "h_beamwidth_deg=B,v_beamwidth_deg=V[,...] or a pattern file (default omni)")
      ->type_name("ANTENNA");
  command->add_option("--rx-antenna", options->rx_antenna, "Receiving antenna, as --tx-antenna")
      ->type_name("ANTENNA");
  // The clash with --tx-antenna is not tested here but in set_up_budget, once the run has begun;
  // the same holds for the receiving end.
  add_float_option(*command, "--tx-gain-dbi", options->tx_gain_dbi,
                   "Omnidirectional transmitting antenna of this gain, dBi (not with --tx-antenna)");
  add_float_option(*command, "--rx-gain-dbi", options->rx_gain_dbi,
                   "Omnidirectional receiving antenna of this gain, dBi (not with --rx-antenna)");
  add_float_option(*command, "--tx-azimuth-deg", options->tx_azimuth_deg,
                   "Transmitting antenna's boresight, degrees clockwise from true north (for a "
                   "profile, from the receiver's direction) (default 0)");
  add_float_option(*command, "--tx-mech-tilt-deg", options->tx_mech_tilt_deg,
                   "Transmitting antenna's mechanical tilt, degrees, positive down (default 0)");
  add_float_option(*command, "--rx-azimuth-deg", options->rx_azimuth_deg,
                   "Receiving antenna's boresight, as --tx-azimuth-deg (default 0)");
  add_float_option(*command, "--rx-mech-tilt-deg", options->rx_mech_tilt_deg,
                   "Receiving antenna's mechanical tilt, degrees, positive down (default 0)");
  command->add_flag("--fresnel", options->fresnel,
                    "Add the worst first Fresnel zone clearance and where it is");
  // Captures the pointer by value; a reference to the local `options` would dangle by the time the
  // command runs.
  on_run(*command, [options] { return run_link(*options); });
}

}  // namespace vtprop::cli

// `vtprop antenna`: an antenna pattern, from a description or a pattern file, as a table
// of its two cuts and optionally as a polar picture.
#include <memory>
#include <string>

#include "commands.hpp"
#include "dem_module.hpp"
#include "vtprop/antenna.hpp"

namespace vtprop::cli {

namespace {

// Turns an antenna description into a table of 360 rows, one a whole degree, with the attenuation
// and the gain of the horizontal and vertical cuts. Registration binds the options to a shared
// object, and the callback hands it to run_antenna. There the pattern is parsed first, then the
// table is written and closed, and a picture is drawn last where the build has one. Faults in the
// description or the drawing come out as FatalError.
struct AntennaOptions {
  std::string description;
  std::string output = "-";
  std::string format;
  std::string plot;
};

int run_antenna(const AntennaOptions& o) {
  antenna::Pattern pattern;
  try {
    pattern = antenna::Pattern::parse(o.description);
  } catch (const antenna::PatternError& e) {
    throw FatalError(e.what());
  }
#ifndef VTPROP_CLI_WITH_CAIRO
  // Refused before the output is opened, so that a request that cannot be met creates no table.
  if (!o.plot.empty()) throw FatalError("--plot: this build of vtprop draws no pictures");
#endif
  Output output(o.output);
  const TableFormat format = choose_format(o.format, o.output, TableFormat::csv);
  RowWriter writer(format, {"angle_deg", "horizontal_attenuation_db", "vertical_attenuation_db",
                            "horizontal_gain_dbi", "vertical_gain_dbi"});
  std::string text = writer.header();
  for (int angle = 0; angle < 360; ++angle) {
    const double h = pattern.horizontal_db(angle);
    const double v = pattern.vertical_db(angle);
    writer.begin(text);
    writer.integer(angle);
    writer.number_double(h);
    writer.number_double(v);
    // Attenuation counts down from the main beam: 12 dBi of gain with 3 dB of attenuation gives 9
    // dBi.
    writer.number_double(pattern.gain_dbi() - h);
    writer.number_double(pattern.gain_dbi() - v);
    writer.end();
  }
  output.write(text);
  // Puts the finished table in place before any drawing, so a failed picture still leaves it.
  output.close();
#if defined(VTPROP_CLI_WITH_CAIRO) && defined(VTPROP_CLI_WITH_TERRAIN)
  if (!o.plot.empty()) {
    try {
      dem_module().write_antenna_plot(o.plot, pattern, pattern.name());
    } catch (const FatalError&) {
      // FatalError is itself a std::exception: without this handler the next one would catch it
      // and prefix its message.
      throw;
    } catch (const std::exception& e) {
      throw FatalError("--plot: " + std::string(e.what()));
    }
  }
#endif
  return kExitSuccess;
}

}  // namespace

void register_antenna_command(CLI::App& app) {
  // Parsing happens after this function has returned; the callback's copy of the pointer keeps the
  // bound strings alive until then.
  auto options = std::make_shared<AntennaOptions>();
  CLI::App* command = app.add_subcommand(
      "antenna",
      "An antenna pattern as a table of its two cuts, one row a degree (attenuation relative "
      "to the main beam and gain), and optionally a polar picture of both cuts");
  command->add_option("antenna", options->description,
                      "The antenna: omni[:gain_dbi=G], sector:gain_dbi=G,h_beamwidth_deg=B,"
                      "v_beamwidth_deg=V[,...] or a pattern file")
      ->type_name("FILE_OR_DESCRIPTION")
      ->required();
  add_output_option(*command, options->output);
  add_format_option(*command, "-f,--format", options->format,
                    "Output format (default: the output file's extension, else csv)");
  command->add_option("--plot", options->plot,
                      "Also draw both cuts in polar form as a PNG, with rings labelled in dB")
      ->type_name("FILE");
  on_run(*command, [options] { return run_antenna(*options); });
}

}  // namespace vtprop::cli

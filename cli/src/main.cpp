// The `vtprop` tool: one executable, one subcommand per task.
#include <CLI/CLI.hpp>
#include <exception>
#include <string>

#include "commands.hpp"
#include "vtprop/vtprop.hpp"

int main(int argc, char** argv) {
  using namespace vtprop::cli;
  CLI::App app{"vtprop: radio propagation predictions over irregular terrain", "vtprop"};
  app.set_version_flag("--version", std::string(vtprop::version()));
  app.require_subcommand(1);
  register_link_command(app);
  register_profile_command(app);
  register_area_command(app);
  register_antenna_command(app);
#ifdef VTPROP_CLI_WITH_COVERAGE
  register_coverage_command(app);
#endif
#ifdef VTPROP_CLI_WITH_NETWORK
  register_network_command(app);
  register_site_select_command(app);
  register_mesh_command(app);
#endif

  const auto command_name = [&app] {
    const auto parsed = app.get_subcommands();
    return parsed.empty() ? std::string() : parsed.front()->get_name();
  };
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // A subcommand's own exit status passes through; help and version are successes;
    // everything else CLI11 reports is a usage error, one diagnostic line as every other.
    if (e.get_name() == "RuntimeError") return e.get_exit_code();
    if (e.get_exit_code() == 0) return app.exit(e) == 0 ? kExitSuccess : kExitUsage;
    diagnostic(command_name(), std::string(e.what()) + " (--help lists the options)");
    return kExitUsage;
  } catch (const FatalError& e) {
    diagnostic(command_name(), e.what());
    return kExitUsage;
  } catch (const std::exception& e) {
    diagnostic(command_name(), e.what());
    return kExitUsage;
  }
  return kExitSuccess;
}

// The microwave hop of examples/line_of_sight_microwave_hop.deck, whose report
// (tests/linkpred/cases/line_of_sight_microwave_hop.out) prints a free-space loss of
// 126.1 dB and, at 99 % reliability, 126.4 135.9 123.2 dB with 50, 90 and 10 % confidence.
// Built with fast-math on purpose: the library's results must not depend on the
// consumer's floating-point flags.
#include <cstdio>
#include <cstring>
#include <string>

#include <vtprop/vtprop.hpp>

int main() {
  const vtprop::Profile profile{{95, 95, 92, 85, 78, 74, 73, 73, 71, 65, 58, 53, 51,
                                 51, 50, 45, 38, 32, 29, 29, 29, 25, 18, 11, 7},
                                500.0f};
  vtprop::SystemParameters system;
  system.frequency_mhz = 4000.0f;
  system.polarization = vtprop::Polarization::horizontal;
  system.refractivity_n_units = 320.0f;
  system.climate = vtprop::Climate::maritime_temperate_over_land;
  system.variant = vtprop::Variant::linkpred;
  const vtprop::LinkResult r = vtprop::predict_link(
      profile, {40.0f, 35.0f}, system, vtprop::kLinkpredVariability,
      vtprop::Levels::percent({99.0f}), vtprop::Levels::percent({50.0f}),
      vtprop::Levels::linkpred_defaults());
  char printed[64];
  std::snprintf(printed, sizeof printed, "%.1f %.1f %.1f %.1f", r.free_space_loss_db,
                r.loss.at(0, 0, 0), r.loss.at(0, 0, 1), r.loss.at(0, 0, 2));
  std::printf("vtprop %s: %s\n", std::string(vtprop::version()).c_str(), printed);
  if (std::strcmp(printed, "126.1 126.4 135.9 123.2") != 0) return 1;
  try {
    system.frequency_mhz = -1.0f;
    vtprop::predict_link(profile, {}, system, {}, vtprop::Levels::percent({50.0f}),
                         vtprop::Levels::percent({50.0f}), vtprop::Levels::percent({50.0f}));
    return 1;
  } catch (const vtprop::Error& e) {
    if (e.argument() != "frequency_mhz") return 1;
  }
  return 0;
}

// Opens an elevation model and predicts one link across it through the installed package.
#include <cstdio>

#include "vtprop/terrain.hpp"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  vtprop::TerrainSource dem = vtprop::TerrainSource::open(argv[1]);
  const vtprop::CoordinateLinkResult r = vtprop::predict_link(
      dem, {37.3839, -113.0330}, 10.0f, {37.2000, -112.9867}, 2.0f, vtprop::SystemParameters{},
      vtprop::kLinkpredVariability, vtprop::Levels::percent({50.0f}),
      vtprop::Levels::percent({50.0f}), vtprop::Levels::percent({50.0f}));
  std::printf("%zu points, %.1f dB\n", r.profile.points.size(),
              static_cast<double>(r.link.loss.at(0, 0, 0)));
  return r.profile.points.size() > 2 ? 0 : 1;
}

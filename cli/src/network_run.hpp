// vtprop network and vtprop site-select, inside the module of the work on elevation data.
#pragma once

#include "dem_module.hpp"

namespace vtprop::cli {

int run_network(const NetworkOptions& options);
int run_site_select(const SiteSelectOptions& options);
int run_mesh(const MeshOptions& options);

}  // namespace vtprop::cli

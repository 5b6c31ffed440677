// Loading the module of the work on elevation data: from the executable's own directory
// (the build tree), else from where the installation puts it relative to the executable.
#include <dlfcn.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "dem_module.hpp"

namespace vtprop::cli {

namespace {

const DemModule* load_dem_module() {
  std::error_code error;
  const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) throw FatalError("cannot find the executable's directory: " + error.message());
  const std::filesystem::path directory = executable.parent_path();
  const std::filesystem::path candidates[] = {directory / VTPROP_DEM_MODULE_FILE,
                                              directory / VTPROP_DEM_MODULE_INSTALLED};
  for (const auto& path : candidates) {
    if (!std::filesystem::exists(path, error)) continue;
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      throw FatalError("cannot load the elevation data module: " + std::string(::dlerror()));
    }
    using Entry = const DemModule* (*)();
    const auto entry = reinterpret_cast<Entry>(::dlsym(handle, kDemModuleEntry));
    if (entry == nullptr) {
      throw FatalError(path.string() + " is not the elevation data module of this vtprop");
    }
    return entry();
  }
  throw FatalError("the elevation data module " + std::string(VTPROP_DEM_MODULE_FILE) +
                   " is neither beside " + executable.string() + " nor at " +
                   candidates[1].lexically_normal().string());
}

}  // namespace

const DemModule& dem_module() {
  // Loaded once; a failed load throws again at the next call.
  static const DemModule* const module = load_dem_module();
  return *module;
}

}  // namespace vtprop::cli

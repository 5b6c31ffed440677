# The terrain component of the installed vtprop package, vtprop::terrain: its dependencies
# (GDAL and GeographicLib), then its target.
include(CMakeFindDependencyMacro)
find_dependency(GDAL CONFIG)
include("${CMAKE_CURRENT_LIST_DIR}/GeographicLibTarget.cmake")
if(NOT GeographicLib_FOUND)
  set(vtprop_FOUND FALSE)
  set(vtprop_NOT_FOUND_MESSAGE "vtprop::terrain needs GeographicLib, which was not found")
  return()
endif()
include("${CMAKE_CURRENT_LIST_DIR}/vtpropTerrainTargets.cmake")

# Defines the imported target GeographicLib::GeographicLib from the installed library and
# headers (Debian ships no CMake package for it), and sets GeographicLib_FOUND.
if(NOT TARGET GeographicLib::GeographicLib)
  find_path(GeographicLib_INCLUDE_DIR GeographicLib/Geodesic.hpp)
  find_library(GeographicLib_LIBRARY GeographicLib)
  if(GeographicLib_INCLUDE_DIR AND GeographicLib_LIBRARY)
    add_library(GeographicLib::GeographicLib UNKNOWN IMPORTED GLOBAL)
    set_target_properties(GeographicLib::GeographicLib PROPERTIES
      IMPORTED_LOCATION "${GeographicLib_LIBRARY}"
      INTERFACE_INCLUDE_DIRECTORIES "${GeographicLib_INCLUDE_DIR}")
  endif()
endif()
if(TARGET GeographicLib::GeographicLib)
  set(GeographicLib_FOUND TRUE)
else()
  set(GeographicLib_FOUND FALSE)
endif()

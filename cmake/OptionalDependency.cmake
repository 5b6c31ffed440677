# Toolkit components that need more than the standard library are built only when their
# dependencies are found. VTPROP_REQUIRE_ALL turns a missing dependency into a configure
# error, so a build that must test everything cannot silently test less.
option(VTPROP_REQUIRE_ALL "Fail the configure step when a toolkit component's dependency is missing" OFF)

# vtprop_component_available(<component> <found-variable> <what is missing>)
# Sets <found-variable> in the caller's scope to its own value; prints the skip message or
# fails when VTPROP_REQUIRE_ALL is on.
function(vtprop_component_available component found missing)
  if(NOT ${found})
    if(VTPROP_REQUIRE_ALL)
      message(FATAL_ERROR "${component}: ${missing} not found (VTPROP_REQUIRE_ALL is ON)")
    else()
      message(STATUS "${component}: ${missing} not found, skipping ${component}")
    endif()
  endif()
endfunction()

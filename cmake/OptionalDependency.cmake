# Toolkit components that need more than the standard library are built only when their
# dependencies are found. VTPROP_REQUIRE_ALL turns a missing dependency into a configure
# error, so a build that must test everything cannot silently test less.
option(VTPROP_REQUIRE_ALL "Fail the configure step when a toolkit component's dependency is missing" OFF)

# vtprop_component_available(<component> <found-variable> <what is missing>)
# When <found-variable> is false, prints the skip message or fails when VTPROP_REQUIRE_ALL
# is on.
function(vtprop_component_available component found missing)
  if(NOT ${found})
    if(VTPROP_REQUIRE_ALL)
      message(FATAL_ERROR "${component}: ${missing} not found (VTPROP_REQUIRE_ALL is ON)")
    else()
      message(STATUS "${component}: ${missing} not found, skipping ${component}")
    endif()
  endif()
endfunction()

# vtprop_component_requires(<component> <found-variable> [<missing dependency>...])
# For a component with several dependencies: sets <found-variable> in the caller's scope,
# ON when none is listed as missing, otherwise OFF after one message naming them all.
function(vtprop_component_requires component found)
  if(ARGN)
    set(component_found OFF)
  else()
    set(component_found ON)
  endif()
  list(JOIN ARGN " and " missing)
  vtprop_component_available(${component} component_found "${missing}")
  set(${found} ${component_found} PARENT_SCOPE)
endfunction()

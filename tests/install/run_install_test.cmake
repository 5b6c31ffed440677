# Installs the build tree into a fresh prefix, then builds and runs two consumers of the
# installed package: a C++ one through find_package (shared and static) and a C one
# through pkg-config. Checks that the engine's header and the internal recipes are not
# installed and that the programs are, and runs the installed tool.
# -DBUILD_DIR -DWORK -DSOURCE -DC_COMPILER -DCXX_COMPILER -DGENERATOR -DDEM
file(REMOVE_RECURSE ${WORK})
set(prefix ${WORK}/prefix)

include(${CMAKE_CURRENT_LIST_DIR}/run_step.cmake)

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

foreach(program linkpred linkpred32 areapred)
  if(NOT EXISTS ${prefix}/bin/${program})
    message(FATAL_ERROR "${program} is not installed")
  endif()
endforeach()
foreach(header vtprop/vtprop.hpp vtprop/vtprop.h vtprop/version.h vtprop/export.h)
  if(NOT EXISTS ${prefix}/include/${header})
    message(FATAL_ERROR "${header} is not installed")
  endif()
endforeach()
# The installed tool runs from the prefix: its shared library and, for elevation data, its
# module are found from where they were installed.
if(EXISTS ${prefix}/bin/vtprop)
  run(${prefix}/bin/vtprop --version)
  if(EXISTS ${DEM})
    run(${prefix}/bin/vtprop profile --dem ${DEM} --from 37.3839,-113.0330 --to 37.2000,-112.9867
        --spacing-m 2000 -o ${WORK}/profile.csv)
  endif()
endif()
file(GLOB_RECURSE leaked ${prefix}/include/vt/* ${prefix}/include/*/internal/*)
if(leaked)
  message(FATAL_ERROR "internal headers are installed: ${leaked}")
endif()

# C++: find_package, built with flags that would change single-precision results.
run(${CMAKE_COMMAND} -S ${SOURCE}/cxx_consumer -B ${WORK}/cxx -G ${GENERATOR}
    -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DCMAKE_PREFIX_PATH=${prefix}
    "-DCMAKE_CXX_FLAGS=-ffast-math -O3" -DCMAKE_BUILD_TYPE=Release)
run(${CMAKE_COMMAND} --build ${WORK}/cxx)
run(${WORK}/cxx/consumer_shared)
run(${WORK}/cxx/consumer_static)

# C: pkg-config.
set(ENV{PKG_CONFIG_PATH} ${prefix}/lib/pkgconfig)
execute_process(COMMAND pkg-config --cflags --libs vtprop OUTPUT_VARIABLE flags
                RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "pkg-config does not find vtprop")
endif()
separate_arguments(flags UNIX_COMMAND "${flags}")
run(${C_COMPILER} -std=c11 -Wall -Werror ${SOURCE}/c_consumer/main.c ${flags}
    -Wl,-rpath,${prefix}/lib -o ${WORK}/c_consumer)
run(${WORK}/c_consumer)

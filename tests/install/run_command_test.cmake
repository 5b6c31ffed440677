# The README's run command on a machine with only what `scripts/setup run` installs (a
# compiler, CMake and make): every other package is hidden from the configure step, which
# must skip the parts that need them; linkpred is built and runs the example deck.
# -DSOURCE=<source tree> -DWORK=<scratch directory> -DGENERATOR=<generator>
#  -DCXX_COMPILER=<compiler> -DC_COMPILER=<compiler>
include(${CMAKE_CURRENT_LIST_DIR}/run_step.cmake)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

# What only `scripts/setup test` installs, as CMake finds it.
set(hidden GTest benchmark GDAL GeographicLib CLI11 simdjson nlohmann_json PkgConfig Python3
           pybind11 TBB)
set(options)
foreach(package IN LISTS hidden)
  list(APPEND options -DCMAKE_DISABLE_FIND_PACKAGE_${package}=ON)
endforeach()
run(${CMAKE_COMMAND} -S ${SOURCE} -B ${WORK}/build -G ${GENERATOR} -DCMAKE_BUILD_TYPE=Release
    -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DCMAKE_C_COMPILER=${C_COMPILER} ${options})
run(${CMAKE_COMMAND} --build ${WORK}/build -j 4 --target linkpred)
execute_process(COMMAND ${WORK}/build/linkpred/linkpred
                INPUT_FILE ${SOURCE}/examples/two_reports_rerun_at_200_mhz.deck
                OUTPUT_VARIABLE report RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT report MATCHES "HILL PATH, 20 KM")
  message(FATAL_ERROR "linkpred on the example deck: status ${rc}\n${report}")
endif()

# The profiles of scripts/setup: `run` asks for the compiler, CMake and make only.
execute_process(COMMAND bash -c "source <(sed -n '/^run_packages=(/,/^)/p' '${SOURCE}/scripts/setup') && echo \${run_packages[*]}"
                OUTPUT_VARIABLE run_packages OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT run_packages STREQUAL "g++ cmake make")
  message(FATAL_ERROR "scripts/setup run installs \"${run_packages}\", not only g++ cmake make")
endif()
file(REMOVE_RECURSE ${WORK})

# Runs the area program in a fresh directory on scripted answers and compares what it
# shows and writes.
#   -DPROGRAM=<executable> -DWORK=<directory to run in> -DANSWERS=<standard input>
#   -DCONSOLE=<expected standard output> -DSTATUS=<expected exit status>
#   [-DFILE_NAME=<output file the run leaves>] [-DFILE=<its expected content, in DATA>]
#     (FILE_NAME without FILE: the run must leave no such file)
#   [-DERROR=<text the one line on standard error names>] (none: standard error empty)
#   [-DMAKE_DIRECTORY=<directory to create before the run>] -DDATA=<data directory>
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
if(MAKE_DIRECTORY)
  file(MAKE_DIRECTORY "${WORK}/${MAKE_DIRECTORY}")
endif()

execute_process(
  COMMAND "${PROGRAM}"
  WORKING_DIRECTORY "${WORK}"
  INPUT_FILE "${ANSWERS}"
  OUTPUT_VARIABLE out
  ERROR_VARIABLE err
  RESULT_VARIABLE status)

set(failed FALSE)
if(NOT status STREQUAL "${STATUS}")
  message(SEND_ERROR "exit status ${status}, expected ${STATUS}")
  set(failed TRUE)
endif()

file(READ "${CONSOLE}" expected_out)
if(NOT out STREQUAL expected_out)
  file(WRITE "${WORK}/console.actual" "${out}")
  message(SEND_ERROR "the console differs from ${CONSOLE}\n  diff ${CONSOLE} ${WORK}/console.actual")
  set(failed TRUE)
endif()

if(FILE_NAME AND FILE)
  if(NOT EXISTS "${WORK}/${FILE_NAME}")
    message(SEND_ERROR "no output file ${FILE_NAME}")
    set(failed TRUE)
  else()
    file(READ "${WORK}/${FILE_NAME}" written)
    file(READ "${DATA}/${FILE}" expected_file)
    if(NOT written STREQUAL expected_file)
      message(SEND_ERROR "${FILE_NAME} differs from ${DATA}/${FILE}\n  diff ${DATA}/${FILE} ${WORK}/${FILE_NAME}")
      set(failed TRUE)
    endif()
  endif()
elseif(FILE_NAME AND EXISTS "${WORK}/${FILE_NAME}")
  message(SEND_ERROR "the run left ${FILE_NAME}, expected none")
  set(failed TRUE)
endif()

if(ERROR)
  string(FIND "${err}" "${ERROR}" at)
  string(REGEX MATCHALL "\n" line_ends "${err}")
  list(LENGTH line_ends lines)
  if(at EQUAL -1 OR NOT lines EQUAL 1 OR NOT err MATCHES "\n$")
    message(SEND_ERROR "standard error should be one line naming ${ERROR}; it was:\n${err}")
    set(failed TRUE)
  endif()
elseif(NOT err STREQUAL "")
  message(SEND_ERROR "standard error should be empty; it was:\n${err}")
  set(failed TRUE)
endif()

if(failed)
  message(FATAL_ERROR "areapred on ${ANSWERS} failed")
endif()

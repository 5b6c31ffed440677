# Runs one point-to-point program on a deck and compares what it writes.
#   -DPROGRAM=<executable> -DNAME=<linkpred|linkpred32> -DDECK=<input file>
#   -DEXPECTED=<expected standard output> [-DEXPECTED_ERR=<expected standard error>]
#   -DSTATUS=<expected exit status> -DCLOSING=<ON|OFF> -DACTUAL=<file for the output>
# The expected files are shared by both programs: "@PROGRAM@" in the expected standard
# error stands for the program's name, and with CLOSING=ON the closing line is expected
# after the reports of a deck that ends normally.
cmake_minimum_required(VERSION 3.20)
execute_process(
  COMMAND "${PROGRAM}"
  INPUT_FILE "${DECK}"
  OUTPUT_VARIABLE out
  ERROR_VARIABLE err
  RESULT_VARIABLE status)

file(READ "${EXPECTED}" expected_out)
if(CLOSING AND STATUS EQUAL 0)
  string(APPEND expected_out "Stop - Program terminated.\n")
endif()
set(expected_err "")
if(DEFINED EXPECTED_ERR)
  file(READ "${EXPECTED_ERR}" expected_err)
  string(REPLACE "@PROGRAM@" "${NAME}" expected_err "${expected_err}")
endif()

set(failed FALSE)
if(NOT status STREQUAL "${STATUS}")
  message(SEND_ERROR "exit status ${status}, expected ${STATUS}")
  set(failed TRUE)
endif()
if(NOT out STREQUAL expected_out)
  file(WRITE "${ACTUAL}" "${out}")
  file(WRITE "${ACTUAL}.expected" "${expected_out}")
  message(SEND_ERROR "standard output differs from ${EXPECTED}; it is in ${ACTUAL}\n"
                     "  diff ${ACTUAL}.expected ${ACTUAL}")
  set(failed TRUE)
endif()
if(NOT err STREQUAL expected_err)
  message(SEND_ERROR "standard error was:\n${err}\nexpected:\n${expected_err}")
  set(failed TRUE)
endif()
if(failed)
  message(FATAL_ERROR "${NAME} on ${DECK} failed")
endif()

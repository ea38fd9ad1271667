# Runs one fuzzer once on each input in REGRESSIONS (the findings of earlier
# runs, kept by fuzz/run.sh), each of which must now pass.
# cmake -DFUZZER=... -DREGRESSIONS=... -P run_regressions.cmake
file(GLOB inputs LIST_DIRECTORIES false ${REGRESSIONS}/*)
if(NOT inputs)
  message(STATUS "no regression inputs in ${REGRESSIONS}")
  return()
endif()
# Each input on every fast path of its target, not only the one it picks.
set(ENV{QOR_FUZZ_EVERY_KERNEL} 1)
execute_process(COMMAND ${FUZZER} -runs=1 ${inputs} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${FUZZER} fails on a regression input of ${REGRESSIONS} (${result})")
endif()

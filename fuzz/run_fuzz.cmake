# Runs one fuzz target for a bounded time from a fresh copy of its seed corpus (cmake -P).
#   -DFUZZER=<executable> -DSEEDS=<seed folder> -DSCRATCH=<scratch corpus folder>
#   -DARTIFACTS=<folder for failing inputs> -DSECONDS=<run time>
foreach(variable FUZZER SEEDS SCRATCH ARTIFACTS SECONDS)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "run_fuzz.cmake needs -D${variable}=...")
  endif()
endforeach()
if(NOT IS_DIRECTORY "${SEEDS}")
  message(FATAL_ERROR "No seed corpus at ${SEEDS}")
endif()

file(REMOVE_RECURSE "${SCRATCH}")
file(MAKE_DIRECTORY "${SCRATCH}" "${ARTIFACTS}")
file(GLOB seeds "${SEEDS}/*")
file(COPY ${seeds} DESTINATION "${SCRATCH}")

# New inputs go into the scratch folder, the first one named; a hang of 10 s on one input counts as
# a failure.
execute_process(
  COMMAND "${FUZZER}" -max_total_time=${SECONDS} -timeout=10 -print_final_stats=1
          "-artifact_prefix=${ARTIFACTS}/" "${SCRATCH}"
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${FUZZER} failed (${result}); the input that broke it is in ${ARTIFACTS}")
endif()

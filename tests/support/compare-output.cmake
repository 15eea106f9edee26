# Runs HOST and compares what it prints with the golden file GOLDEN; on a mismatch the actual
# output is written beside it as GOLDEN.ACTUAL.
execute_process(COMMAND ${HOST} OUTPUT_VARIABLE actual RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${HOST} exited with ${status}")
endif()
file(READ ${GOLDEN} golden)
if(NOT actual STREQUAL golden)
  file(WRITE ${GOLDEN}.ACTUAL "${actual}")
  message(FATAL_ERROR "the output differs from ${GOLDEN}; actual output in ${GOLDEN}.ACTUAL")
endif()

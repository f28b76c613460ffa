# Runs PROGRAM in the current directory and shows its console output only if it
# fails, so that the progress lines of a good run do not flood the build log.
execute_process(COMMAND "${PROGRAM}" RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "${PROGRAM} failed (${status}):\n${out}")
endif()

# Compiles SOURCE with COMPILER and FLAGS (blank-separated) and fails when the compiler prints any note,
# warning or error: what the build prints must be worth reading.
separate_arguments(flags UNIX_COMMAND "${FLAGS}")
execute_process(COMMAND ${COMPILER} ${flags} -c ${SOURCE} -o ${OUTPUT}
  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT result EQUAL 0 OR NOT out STREQUAL "")
  message(FATAL_ERROR "${COMPILER} printed:\n${out}")
endif()

# Runs the vector generator (under EMULATOR, '|' between its words, in a
# cross build) into OUTPUT and fails unless it matches COMMITTED.
string(REPLACE "|" ";" emulator "${EMULATOR}")
execute_process(COMMAND ${emulator} ${GENERATOR} ${OUTPUT} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "make_builtin_vectors failed: ${rc}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUTPUT} ${COMMITTED} RESULT_VARIABLE same)
if(NOT same EQUAL 0)
  message(FATAL_ERROR "regenerated vectors differ from ${COMMITTED}")
endif()
message(STATUS "regenerated vectors match ${COMMITTED}")

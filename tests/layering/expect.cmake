# cmake -DTOOL=... -DTREE=... -DEXPECTED=... [-DORDER=...] [-DEMULATOR=...] -P expect.cmake
# Runs the include checker on a tree that breaks its rules: it must fail and print exactly
# what it found and the includes that do it.
execute_process(COMMAND ${EMULATOR} ${TOOL} ${TREE} ${ORDER} OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
file(READ ${EXPECTED} want)
if(NOT rc EQUAL 1)
  message(FATAL_ERROR "exit status ${rc}, expected 1 (rules broken)\n${out}${err}")
endif()
if(NOT out STREQUAL want)
  message(FATAL_ERROR "printed:\n${out}\nexpected:\n${want}")
endif()

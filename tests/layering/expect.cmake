# cmake -DTOOL=... -DTREE=... -DEXPECTED=... [-DEMULATOR=...] -P expect.cmake
# Runs the include checker on a tree that has cycles: it must fail and print exactly the
# cycles and the includes that close them.
execute_process(COMMAND ${EMULATOR} ${TOOL} ${TREE} OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
file(READ ${EXPECTED} want)
if(NOT rc EQUAL 1)
  message(FATAL_ERROR "exit status ${rc}, expected 1 (cycles found)\n${out}${err}")
endif()
if(NOT out STREQUAL want)
  message(FATAL_ERROR "printed:\n${out}\nexpected:\n${want}")
endif()

# Compiles every script source of an installation tree, <tree>/scripts/*.gs,
# into <tree>/libraries/ with the tree's own korvexutil, then closes the
# daemon that korvexutil started. Run as
#   cmake -DKORVEX_TREE=<tree> -P CompileScriptLibraries.cmake
# The same source gives the same bytes, so running it again changes nothing.
if(NOT KORVEX_TREE OR NOT IS_ABSOLUTE "${KORVEX_TREE}")
  message(FATAL_ERROR "CompileScriptLibraries: KORVEX_TREE is not an absolute path: '${KORVEX_TREE}'")
endif()
if(NOT EXISTS "${KORVEX_TREE}/scripts/gs.gs")
  message(FATAL_ERROR "CompileScriptLibraries: no script sources in ${KORVEX_TREE}/scripts")
endif()
set(program "${KORVEX_TREE}/bin/korvexutil")
file(MAKE_DIRECTORY "${KORVEX_TREE}/libraries")
file(GLOB sources RELATIVE "${KORVEX_TREE}/scripts" "${KORVEX_TREE}/scripts/*.gs")
list(SORT sources)
set(failed "")
foreach(source ${sources})
  # From the scripts folder, so that includes resolve beside the source.
  execute_process(COMMAND "${program}" compile -p../libraries/ "${source}"
                  WORKING_DIRECTORY "${KORVEX_TREE}/scripts"
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0 OR NOT out STREQUAL "OK (0 Errors, 0 Warnings)\n")
    set(failed "${source} (status ${status}):\n${out}${err}")
    break()
  endif()
endforeach()
execute_process(COMMAND "${program}" closeqeldaemon WORKING_DIRECTORY "${KORVEX_TREE}"
                OUTPUT_QUIET ERROR_QUIET)
if(failed)
  message(FATAL_ERROR "Compiling the script libraries failed: ${failed}")
endif()
list(LENGTH sources count)
message(STATUS "Compiled ${count} script libraries into ${KORVEX_TREE}/libraries")

# Runs lupdate on the program's sources into a copy of a catalogue and fails
# when the copy then holds a text not translated yet (a new text, or one
# whose translation was left unfinished) or a translation whose text the
# sources no longer have. The catalogue itself is left alone: after a change
# of the texts, `cmake --build build --target update_translations` brings it
# up to date for the translator.
#   cmake -DLUPDATE=... "-DOPTIONS=<lupdate's options, | between them>" -DSOURCES=<dir>
#         -DCATALOGUE=<file.ts> -DWORK=<dir> -P check_catalogue.cmake
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
get_filename_component(name "${CATALOGUE}" NAME)
set(copy "${WORK}/${name}")
file(COPY_FILE "${CATALOGUE}" "${copy}")
string(REPLACE "|" ";" options "${OPTIONS}")
execute_process(
  COMMAND "${LUPDATE}" ${options} "${SOURCES}" -ts "${copy}"
  RESULT_VARIABLE status
  OUTPUT_VARIABLE report
  ERROR_VARIABLE report)
message("${report}")
if(NOT status EQUAL 0)
  message(FATAL_ERROR "lupdate failed (${status})")
endif()
file(READ "${copy}" text)
set(problems "")
foreach(kind unfinished obsolete vanished)
  string(REGEX MATCHALL "<translation type=\"${kind}\"" found "${text}")
  list(LENGTH found count)
  if(count GREATER 0)
    string(APPEND problems " ${count} ${kind}")
  endif()
endforeach()
if(problems)
  execute_process(COMMAND diff -u "${CATALOGUE}" "${copy}" OUTPUT_VARIABLE changes)
  message("${changes}")
  message(FATAL_ERROR "${name} is not up to date with the sources:${problems}")
endif()

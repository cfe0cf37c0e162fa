# Writes a man page, gzip-compressed, from a program's own --help and
# --version texts (with help2man), so that the page and the help never
# differ. For a subcommand the page is named after it ("tilloro-send").
#
# SEE_ALSO names the related pages (the page's own name among them is left
# out) for its SEE ALSO section.
#
#   cmake -DHELP2MAN=... -DPROGRAM=... [-DCOMMAND=send] -DNAME=tilloro-send
#         -DDESCRIPTION="..." -DOUTPUT=.../tilloro-send.1.gz
#         [-DSEE_ALSO=tilloro,tilloro-print,...] -P TilloroManPage.cmake
set(options --no-info --no-discard-stderr "--name=${DESCRIPTION}")
string(REPLACE "," ";" related "${SEE_ALSO}")
list(REMOVE_ITEM related ${NAME})
if(related)
  set(see_also "[SEE ALSO]\n")
  set(separator "")
  foreach(page IN LISTS related)
    string(REPLACE "-" "\\-" escaped "${page}")
    string(APPEND see_also "${separator}.BR ${escaped} (1)")
    set(separator ",\n")
  endforeach()
  string(REGEX REPLACE "\\.gz$" ".see-also" include "${OUTPUT}")
  file(WRITE ${include} "${see_also}\n")
  list(APPEND options "--include=${include}")
endif()
if(COMMAND)
  list(APPEND options "--help-option=${COMMAND} --help" "--version-option=${COMMAND} --version")
endif()
execute_process(COMMAND ${HELP2MAN} ${options} ${PROGRAM}
                OUTPUT_VARIABLE page RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "help2man could not write the page of ${NAME}")
endif()
# help2man names the page after the program; a subcommand's has its own name.
get_filename_component(program ${PROGRAM} NAME)
string(TOUPPER "${program}" upper)
string(TOUPPER "${NAME}" upperName)
string(REPLACE ".TH ${upper} " ".TH ${upperName} " page "${page}")
string(REPLACE "\n${program} \\- " "\n${NAME} \\- " page "${page}")
get_filename_component(dir ${OUTPUT} DIRECTORY)
string(REGEX REPLACE "\\.gz$" "" plain "${OUTPUT}")
file(WRITE ${plain} "${page}")
execute_process(COMMAND gzip -9nf ${plain} RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "could not compress ${plain}")
endif()

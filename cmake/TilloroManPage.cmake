# Writes a man page, gzip-compressed, from a program's own --help and
# --version texts (with help2man), so that the page and the help never
# differ. For a subcommand the page is named after it ("tilloro-send").
#
#   cmake -DHELP2MAN=... -DPROGRAM=... [-DCOMMAND=send] -DNAME=tilloro-send
#         -DDESCRIPTION="..." -DOUTPUT=.../tilloro-send.1.gz -P TilloroManPage.cmake
set(options --no-info --no-discard-stderr "--name=${DESCRIPTION}")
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

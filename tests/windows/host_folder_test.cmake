# Runs the host client (host_client.c) from <WORK>/app, with TilloroEx.dll
# and our driver alone in <WORK>/native: neither the program's folder nor
# the working directory holds the driver or any MinGW runtime DLL.
# cmake -DCLIENT=<exe> -DFILES=<a|b|...> -DWORK=<dir> -DMODE=<cdecl|stdcall>
#       -DEMULATOR=<wine> -P host_folder_test.cmake
string(REPLACE "|" ";" files "${FILES}")
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/app ${WORK}/native)
file(COPY ${CLIENT} DESTINATION ${WORK}/app)
file(COPY ${files} DESTINATION ${WORK}/native)
get_filename_component(client ${CLIENT} NAME)
execute_process(COMMAND ${EMULATOR} ${WORK}/app/${client} ${MODE} ${WORK}/native/TilloroEx.dll
                WORKING_DIRECTORY ${WORK}/app RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the host client failed (${rc})")
endif()

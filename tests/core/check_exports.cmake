cmake_minimum_required(VERSION 3.20)
# Checks a built TilloroEx binary exports every flat function of the one
# export list (src/api/flat_exports.h) under its plain name, on Windows also
# the stdcall forms ("<name>Std", undecorated), and no flat function the list
# lacks (for the shared object, nothing outside the public API at all); and
# that TilloroApi.h declares no flat function the list lacks. (A list entry
# that TilloroApi.h does not declare fails to compile: stdcall_api.cpp.) Run as:
#   cmake -DLIBRARY=<file> -DTOOL=<nm or objdump> -DKIND=<elf|pe|pe64>
#         -DSOURCE=<source dir> -P check_exports.cmake
include(${SOURCE}/cmake/TilloroExportList.cmake)
tilloro_export_list(${SOURCE}/src/api/flat_exports.h flat stdcall)

file(READ ${SOURCE}/include/TilloroApi.h header)
string(REGEX MATCHALL "TILLORO_CALL[ \t\r\n]+Tl[A-Za-z0-9_]+[ \t]*\\(" declared "${header}")
foreach(declaration ${declared})
  string(REGEX REPLACE "^TILLORO_CALL[ \t\r\n]+" "" name "${declaration}")
  string(REGEX REPLACE "[ \t]*\\($" "" name "${name}")
  if(NOT name IN_LIST flat)
    message(FATAL_ERROR "TilloroApi.h declares ${name}, which src/api/flat_exports.h lacks")
  endif()
endforeach()

if(KIND MATCHES "^pe")
  execute_process(COMMAND ${TOOL} -p ${LIBRARY} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${TOOL} failed")
  endif()
  # KIND pe: the 32-bit DLL; pe64: the x86-64 one.
  if(KIND STREQUAL "pe64" AND NOT dump MATCHES "file format pei-x86-64")
    message(FATAL_ERROR "${LIBRARY} is not a 64-bit PE DLL")
  elseif(KIND STREQUAL "pe" AND NOT dump MATCHES "file format pei-i386")
    message(FATAL_ERROR "${LIBRARY} is not a 32-bit PE DLL")
  endif()
  foreach(name ${flat} ${stdcall})
    if(NOT dump MATCHES "\\] ${name}\n")
      message(FATAL_ERROR "export ${name} missing or decorated")
    endif()
  endforeach()
  # No flat function outside the list. Export names follow "] " in the dump;
  # the bracket is replaced first, since one in a CMake list element stops
  # the list splitting there.
  string(REPLACE "] " "=export= " marked "${dump}")
  string(REGEX MATCHALL "=export= Tl[A-Za-z0-9_@]*\n" exported "${marked}")
  foreach(entry ${exported})
    string(REGEX REPLACE "^=export= |\n$" "" name "${entry}")
    if(NOT name IN_LIST flat AND NOT name IN_LIST stdcall)
      message(FATAL_ERROR "unexpected export: ${name}, which src/api/flat_exports.h lacks")
    endif()
  endforeach()
else()
  execute_process(COMMAND ${TOOL} -D --defined-only --format=posix ${LIBRARY}
                  OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${TOOL} failed")
  endif()
  string(REPLACE "\n" ";" lines "${dump}")
  set(names)
  foreach(line ${lines})
    string(REGEX REPLACE " .*" "" name "${line}")
    list(APPEND names ${name})
  endforeach()
  foreach(name ${flat})
    if(NOT name IN_LIST names)
      message(FATAL_ERROR "export ${name} missing")
    endif()
  endforeach()
  # The stdcall forms are for Windows callers only.
  foreach(name ${stdcall})
    if(name IN_LIST names)
      message(FATAL_ERROR "unexpected export: ${name}")
    endif()
  endforeach()
  # Everything else must belong to the public classes (mangled names that
  # mention Tilloro); internals are hidden, and so is any flat function the
  # list lacks.
  foreach(name ${names})
    if(NOT name IN_LIST flat AND NOT name MATCHES "^_Z.*Tilloro" AND NOT name STREQUAL "")
      message(FATAL_ERROR "unexpected export: ${name}")
    endif()
  endforeach()
endif()
# The hot-plug monitor's private part is exported whole, as the monitor's
# interface has it: its constructor, destructor and thread functions, and on
# Windows its window functions, which must be there. No window member exists
# anywhere else.
set(private_members "C[12]E|D[12]E|13monitorThreadE|7deliverE|10stopThreadE")
set(window_members "12createWindowE|10windowProcE|12windowThreadE")
if(KIND MATCHES "^pe")
  string(APPEND private_members "|${window_members}")
  foreach(member C1E D1E 12createWindowEv 10windowProcE 12windowThreadEP17TilloroUsbHotplug)
    if(NOT dump MATCHES "\\] _ZN24TilloroUsbHotplugPrivate${member}")
      message(FATAL_ERROR "the hot-plug monitor's private part does not export ${member}")
    endif()
  endforeach()
endif()
string(REGEX MATCHALL "_ZN[0-9]+TilloroUsbHotplugPrivate[A-Za-z0-9_]*" private_exports "${dump}")
foreach(name ${private_exports})
  if(NOT name MATCHES "^_ZN24TilloroUsbHotplugPrivate(${private_members})")
    message(FATAL_ERROR "unexpected export of the hot-plug monitor's private part: ${name}")
  endif()
endforeach()
message(STATUS "exports of ${LIBRARY} are as expected")

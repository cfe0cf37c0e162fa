cmake_minimum_required(VERSION 3.20)
# Checks a built TilloroEx binary exports the fourteen flat functions under
# their plain names and, for the shared object, nothing outside the public
# API. Run as: cmake -DLIBRARY=<file> -DTOOL=<nm or objdump> -DKIND=<elf|pe|pe64> -P check_exports.cmake
set(flat TlApiInitA TlApiInitW TlOpenCom TlOpenCom2 TlOpenLpt TlOpenLpt2 TlOpenNet TlOpenNet2
         TlOpenNet3 TlOpenUsb TlOpenUsbById TlRead TlWrite TlClose
         TlLastError TlLastErrorMessage TlOpenUriA TlOpenUriW TlOpenQueueA TlOpenQueueW TlQueryStatus TlClearStatus
         TlDecodeStatus TlPortStatus TlListPrinters TlProbeNetwork TlPrinterCount TlPrinterField TlFreePrinterList
         TlHotplugStart TlHotplugStop TlVersion
         TlWaitPrinted)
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
  foreach(name ${flat})
    if(NOT dump MATCHES "\\] ${name}\n")
      message(FATAL_ERROR "export ${name} missing or decorated")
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
  # Everything else must belong to the public classes (mangled names that
  # mention Tilloro); internals are hidden.
  foreach(name ${names})
    if(NOT name MATCHES "^Tl" AND NOT name MATCHES "Tilloro" AND NOT name STREQUAL "")
      message(FATAL_ERROR "unexpected export: ${name}")
    endif()
  endforeach()
endif()
message(STATUS "exports of ${LIBRARY} are as expected")

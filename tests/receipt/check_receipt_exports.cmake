cmake_minimum_required(VERSION 3.20)
# Checks the receipt library exports every C function its header declares,
# under its plain name, and (shared object) nothing but those and the public
# classes. Run as: cmake -DLIBRARY=<file> -DHEADER=<TilloroReceipt.h>
#   -DTOOL=<nm or objdump> -DKIND=<elf|pe> -P check_receipt_exports.cmake
file(READ ${HEADER} header)
string(REGEX MATCHALL "TILLORO_RECEIPT_API [^(;]*[ *](TlReceipt[A-Za-z0-9]*)\\(" declarations "${header}")
set(functions)
foreach(declaration ${declarations})
  string(REGEX REPLACE ".*[ *](TlReceipt[A-Za-z0-9]*)\\($" "\\1" name "${declaration}")
  list(APPEND functions ${name})
endforeach()
list(LENGTH functions count)
if(count LESS 20)
  message(FATAL_ERROR "found only ${count} functions in ${HEADER}")
endif()
# The exported names: from the PE export table ("[ n] Name" lines) or the
# ELF dynamic symbols (a name, then its type and value).
if(KIND STREQUAL "pe")
  execute_process(COMMAND ${TOOL} -p ${LIBRARY} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
  # Square brackets would keep CMake from splitting the list of rows.
  string(REPLACE "[" "(" dump "${dump}")
  string(REPLACE "]" ")" dump "${dump}")
  string(REGEX MATCHALL "\\) [^ \n]+\n" rows "${dump}")
else()
  execute_process(COMMAND ${TOOL} -D --defined-only --format=posix ${LIBRARY}
                  OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
  string(REGEX MATCHALL "[^ \n]+ [A-Za-z] " rows "${dump}")
endif()
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${TOOL} failed")
endif()
list(TRANSFORM rows REPLACE "^\\) |\n$| [A-Za-z] $" "" OUTPUT_VARIABLE names)
set(missing ${functions})
list(REMOVE_ITEM missing ${names})
if(missing)
  message(FATAL_ERROR "exports missing or decorated: ${missing}")
endif()
# A shared object exports nothing else but the classes; a DLL's table also
# lists the runtime's own exports of a MinGW build, which are not checked.
if(KIND STREQUAL "elf")
  list(FILTER names EXCLUDE REGEX "^TlReceipt|TilloroReceipt")
  if(names)
    message(FATAL_ERROR "unexpected exports: ${names}")
  endif()
endif()
message(STATUS "the ${count} functions of ${LIBRARY} are exported as expected")

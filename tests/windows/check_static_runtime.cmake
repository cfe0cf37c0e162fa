# TilloroEx.dll and our driver link their C++ runtime in: they import no
# MinGW runtime DLL (a host may have loaded another build's copy under the
# same name, and a DLL loaded by its path has its imports looked for in the
# program's folder), and no DLL of ours (TilloroEx loads the driver itself).
# cmake -DLIBRARY=<Tilloro.dll> -DTOOL=<objdump> -P check_static_runtime.cmake
execute_process(COMMAND ${TOOL} -p ${LIBRARY} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${TOOL} failed")
endif()
string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${dump}")
if(NOT imports)
  message(FATAL_ERROR "no imports found in ${LIBRARY}")
endif()
foreach(import ${imports})
  if(import MATCHES "libstdc\\+\\+|libgcc|libwinpthread|Tilloro")
    message(FATAL_ERROR "${LIBRARY} imports a MinGW runtime DLL or one of ours: ${import}")
  endif()
endforeach()
message(STATUS "${LIBRARY}: ${imports}")

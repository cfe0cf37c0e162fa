# Our driver links its C++ runtime in: it imports no MinGW runtime DLL
# (a host may have loaded another build's copy under the same name).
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
  if(import MATCHES "libstdc\\+\\+|libgcc|libwinpthread")
    message(FATAL_ERROR "${LIBRARY} imports a MinGW runtime DLL: ${import}")
  endif()
endforeach()
message(STATUS "${LIBRARY}: ${imports}")

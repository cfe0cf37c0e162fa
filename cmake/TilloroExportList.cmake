# Reads the one export list of the flat functions (src/api/flat_exports.h).
# tilloro_export_list(<header> <names var> <stdcall names var>): the
# functions in list order, and the extra stdcall exports ("<name>Std") of
# those marked STDCALL. Usable from a project and from a -P script.
function(tilloro_export_list header names_var stdcall_var)
  file(READ "${header}" text)
  # Whole lines are matched, without the backslash that ends them (a
  # backslash in a CMake list would join it to the next element).
  string(REGEX MATCHALL "\n[ \t]*TILLORO_FLAT\\([^\n\\\\]*" entries "${text}")
  set(names)
  set(stdcall)
  foreach(entry IN LISTS entries)
    if(NOT entry MATCHES "^\n[ \t]*TILLORO_FLAT\\(([A-Za-z0-9_]+),.*, *(NO_STDCALL|STDCALL)\\) *$")
      message(FATAL_ERROR "${header}: cannot read the entry: ${entry}")
    endif()
    list(APPEND names ${CMAKE_MATCH_1})
    if(CMAKE_MATCH_2 STREQUAL "STDCALL")
      list(APPEND stdcall ${CMAKE_MATCH_1}Std)
    endif()
  endforeach()
  if(NOT names)
    message(FATAL_ERROR "${header}: no TILLORO_FLAT entries")
  endif()
  set(${names_var} ${names} PARENT_SCOPE)
  set(${stdcall_var} ${stdcall} PARENT_SCOPE)
endfunction()

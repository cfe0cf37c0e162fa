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

# tilloro_vb_declarations(<header> <output file>): a VB module declaring
# every stdcall form of the list ("Declare ... Alias "<name>Std""), with the
# C types of TilloroApi.h in their VB counterparts, twice, chosen by
# #If VBA7: for VBA 7 (Office 2010 and later, 32- and 64-bit: PtrSafe,
# handles and pointers LongPtr) and for VB6 and older VBA (32-bit: Long).
function(tilloro_vb_declarations header output)
  file(READ "${header}" text)
  string(REGEX MATCHALL "\n[ \t]*TILLORO_FLAT\\([^\n\\\\]*" entries "${text}")
  set(vba7_lines)
  set(vb6_lines)
  foreach(entry IN LISTS entries)
    if(NOT entry MATCHES "TILLORO_FLAT\\(([A-Za-z0-9_]+), ([^(]+), \\(([^)]*)\\), \\([^)]*\\), *STDCALL\\)")
      continue()  # no stdcall form
    endif()
    set(name ${CMAKE_MATCH_1})
    set(result "${CMAKE_MATCH_2}")
    set(parameters "${CMAKE_MATCH_3}")
    set(vb_parameters)  # @PTR@: LongPtr in VBA 7, Long in VB6
    if(NOT parameters STREQUAL "void")
      string(REPLACE ", " ";" parameters "${parameters}")
      foreach(parameter IN LISTS parameters)
        string(REGEX MATCH "[A-Za-z0-9_]+$" pname "${parameter}")
        string(REGEX REPLACE " *[A-Za-z0-9_]+$" "" ptype "${parameter}")
        if(pname MATCHES "^(data|buffer)$")
          set(vb "ByRef ${pname} As Byte")           # the first byte of a Byte array
        elseif(ptype MATCHES "^(const )?char\\*$")
          set(vb "ByVal ${pname} As String")         # 8-bit text; one written to: String * 32
        elseif(ptype STREQUAL "unsigned short")
          set(vb "ByVal ${pname} As Integer")
        elseif(ptype STREQUAL "unsigned char")
          set(vb "ByVal ${pname} As Byte")
        elseif(ptype STREQUAL "int")
          set(vb "ByVal ${pname} As Long")
        elseif(ptype STREQUAL "TlPrinterStatus*")
          set(vb "ByRef ${pname} As TlPrinterStatus")
        elseif(ptype MATCHES "^(StreamHandle|TlSpool\\*|const wchar_t\\*|(const )?TlPrinterList\\*)$")
          set(vb "ByVal ${pname} As @PTR@")          # wide text: StrPtr(text)
        else()
          message(FATAL_ERROR "${header}: no VB type for \"${ptype}\" of ${name}")
        endif()
        list(APPEND vb_parameters "${vb}")
      endforeach()
    endif()
    list(JOIN vb_parameters ", " vb_parameters)
    set(declare "Public Declare @SAFE@")
    set(target "Lib \"TilloroEx.dll\" Alias \"${name}Std\" (${vb_parameters})")
    if(result STREQUAL "void")
      set(line "${declare}Sub ${name} ${target}")
    elseif(result STREQUAL "int")
      set(line "${declare}Function ${name} ${target} As Long")
    else()  # handles and pointers (a returned text is a UTF-8 pointer)
      set(line "${declare}Function ${name} ${target} As @PTR@")
    endif()
    string(REPLACE "@SAFE@" "PtrSafe " vba7 "    ${line}")
    string(REPLACE "@PTR@" "LongPtr" vba7 "${vba7}")
    string(REPLACE "@SAFE@" "" vb6 "    ${line}")
    string(REPLACE "@PTR@" "Long" vb6 "${vb6}")
    list(APPEND vba7_lines "${vba7}")
    list(APPEND vb6_lines "${vb6}")
  endforeach()
  list(JOIN vba7_lines "\r\n" vba7_lines)
  list(JOIN vb6_lines "\r\n" vb6_lines)
  set(lines "#If VBA7 Then\r\n${vba7_lines}\r\n#Else\r\n${vb6_lines}\r\n#End If")
  file(CONFIGURE OUTPUT ${output} NEWLINE_STYLE CRLF CONTENT
"Attribute VB_Name = \"TilloroEx\"
' TilloroEx's flat functions for VB6 and VBA, through their stdcall forms.
' Generated from src/api/flat_exports.h, the one export list: edit that, not
' this file. TilloroApi.h documents each function.
' VBA 7 (Office 2010 and later) takes the PtrSafe declarations: 32-bit
' Office loads the win32 archive's TilloroEx.dll, 64-bit Office the win64
' archive's, whose functions have one calling convention (the Std names
' are the same functions there). VB6 and older VBA take the others, with
' the win32 archive's DLL. A StreamHandle, a printer list and a returned
' text are a LongPtr (VB6: a Long); 8-bit text is a String; wide text is
' StrPtr(text); bytes to write or read
' are the first element of a Byte array (data(0)). Texts the library returns
' are pointers to UTF-8 that it owns: copy them, never free them. An
' unsigned 16-bit value (a TCP port, a USB id) is an Integer: above 32767
' pass the value - 65536 (a hex literal such as &H9100 already is that).
' The hot-plug monitor is not here: its callback runs on a thread of the
' library's, where VB code must not run.
Option Explicit

' TlPrinterStatus in TilloroApi.h.
Public Type TlPrinterStatus
    answered As Long
    raw(0 To 3) As Byte
    online As Long
    drawer As Long
    feedButton As Long
    coverOpen As Long
    paperNearEnd As Long
    paperOut As Long
    mechanicalError As Long
    autocutterError As Long
    unrecoverableError As Long
    recoverableError As Long
    anyError As Long  ' error
End Type

${lines}
" @ONLY)
endfunction()

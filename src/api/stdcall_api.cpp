// The flat functions again with the stdcall convention, for callers that
// can call nothing else (VB6 and VBA "Declare", which report "Bad DLL
// calling convention" for a cdecl function): "TlOpenNet" is also exported
// as "TlOpenNetStd", and so on for every function marked STDCALL in the
// export list (flat_exports.h). Each forwards to the cdecl function; the
// cdecl exports stay exactly as they are.
//
// Built everywhere, so that every build checks each list entry against its
// declaration in TilloroApi.h; the entry points themselves exist on Windows
// only. On x86-64 Windows there is one convention, so there they are the
// same functions under a second name, which lets one VBA declaration serve
// 32- and 64-bit Office.
#include <type_traits>

#include "TilloroApi.h"
#include "flat_exports.h"

// Every entry is declared in TilloroApi.h with exactly this signature.
#define TILLORO_CHECK_DECLARATION(name, result, parameters, arguments, convention)      \
    static_assert(std::is_same<decltype(&name), result(TILLORO_CALL*) parameters>::value, \
                  #name " in flat_exports.h differs from its declaration in TilloroApi.h");
TILLORO_FLAT_FUNCTIONS(TILLORO_CHECK_DECLARATION)
#undef TILLORO_CHECK_DECLARATION

#if defined(_WIN32)

#define TILLORO_STRINGIFY2(x) #x
#define TILLORO_STRINGIFY(x) TILLORO_STRINGIFY2(x)
// The symbol exactly as the .def file names it: without the "@N" that
// stdcall would add on 32-bit Windows, so the export is undecorated.
#define TILLORO_PLAIN_SYMBOL(name) TILLORO_STRINGIFY(__USER_LABEL_PREFIX__) #name

#define TILLORO_STDCALL_ENTRY_STDCALL(name, result, parameters, arguments)          \
    extern "C" result __stdcall name##Std parameters __asm__(TILLORO_PLAIN_SYMBOL(name##Std)); \
    extern "C" result __stdcall name##Std parameters { return name arguments; }
#define TILLORO_STDCALL_ENTRY_NO_STDCALL(name, result, parameters, arguments)
#define TILLORO_STDCALL_ENTRY(name, result, parameters, arguments, convention) \
    TILLORO_STDCALL_ENTRY_##convention(name, result, parameters, arguments)

TILLORO_FLAT_FUNCTIONS(TILLORO_STDCALL_ENTRY)

#endif

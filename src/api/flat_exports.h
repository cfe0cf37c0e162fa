// The one export list of TilloroEx's flat functions (TilloroApi.h). From it
// come the export tables (src/CMakeLists.txt writes the Windows .def file
// and the Linux version script into the build tree), the VB6 module, the
// stdcall entry points (stdcall_api.cpp, which also checks every entry
// against its declaration in TilloroApi.h), the export check
// (tests/core/check_exports.cmake: every entry exported, nothing else
// flat, and nothing declared in TilloroApi.h that the list lacks) and the
// flat-API fuzzer's calls (fuzz/flat_calls.cpp). A new function is its
// declaration in TilloroApi.h and its line here; a parameter type the VB6
// module or the fuzzer does not know yet fails the build until taught.
//
// One line per function, in export order; add new ones at the end:
//   TILLORO_FLAT(name, result, (parameters), (arguments), STDCALL or NO_STDCALL)
// STDCALL: Windows also exports "<name>Std", the same function with the
// stdcall convention, for VB6, VBA and other callers that can call only
// stdcall. NO_STDCALL: none (a hot-plug callback runs on a thread of ours,
// which VB6 and VBA code must not run on).
// Keep each entry on one line: CMake reads the names with a regular
// expression (cmake/TilloroExportList.cmake). Parameter names are read
// too: "data" and "buffer" are bytes (a Byte array in VB6) whose size is
// the "length" after them, and a name beginning "timeout" is milliseconds.
#pragma once

#include "TilloroSpool.h"

// clang-format off
#define TILLORO_FLAT_FUNCTIONS(TILLORO_FLAT) \
    TILLORO_FLAT(TlApiInitA, int, (const char* libraryPath), (libraryPath), STDCALL) \
    TILLORO_FLAT(TlApiInitW, int, (const wchar_t* libraryPath), (libraryPath), STDCALL) \
    TILLORO_FLAT(TlOpenCom, StreamHandle, (const wchar_t* port, int baudRate), (port, baudRate), STDCALL) \
    TILLORO_FLAT(TlOpenCom2, StreamHandle, (const char* port, int baudRate), (port, baudRate), STDCALL) \
    TILLORO_FLAT(TlOpenLpt, StreamHandle, (const wchar_t* port), (port), STDCALL) \
    TILLORO_FLAT(TlOpenLpt2, StreamHandle, (const char* port), (port), STDCALL) \
    TILLORO_FLAT(TlOpenNet, StreamHandle, (const char* ip), (ip), STDCALL) \
    TILLORO_FLAT(TlOpenNet2, StreamHandle, (const char* ip, unsigned short port), (ip, port), STDCALL) \
    TILLORO_FLAT(TlOpenNet3, StreamHandle, (const char* ip, unsigned short port, int timeout), (ip, port, timeout), STDCALL) \
    TILLORO_FLAT(TlOpenUsb, StreamHandle, (void), (), STDCALL) \
    TILLORO_FLAT(TlOpenUsbById, StreamHandle, (unsigned short vendorId, unsigned short productId), (vendorId, productId), STDCALL) \
    TILLORO_FLAT(TlRead, int, (StreamHandle stream, char* buffer, int length), (stream, buffer, length), STDCALL) \
    TILLORO_FLAT(TlWrite, int, (StreamHandle stream, const char* data, int length), (stream, data, length), STDCALL) \
    TILLORO_FLAT(TlClose, void, (StreamHandle stream), (stream), STDCALL) \
    TILLORO_FLAT(TlLastError, int, (void), (), STDCALL) \
    TILLORO_FLAT(TlLastErrorMessage, const char*, (void), (), STDCALL) \
    TILLORO_FLAT(TlOpenUriA, StreamHandle, (const char* uri), (uri), STDCALL) \
    TILLORO_FLAT(TlOpenUriW, StreamHandle, (const wchar_t* uri), (uri), STDCALL) \
    TILLORO_FLAT(TlOpenQueueA, StreamHandle, (const char* queueName), (queueName), STDCALL) \
    TILLORO_FLAT(TlOpenQueueW, StreamHandle, (const wchar_t* queueName), (queueName), STDCALL) \
    TILLORO_FLAT(TlQueryStatus, int, (StreamHandle stream, int timeoutMs, TlPrinterStatus* status), (stream, timeoutMs, status), STDCALL) \
    TILLORO_FLAT(TlClearStatus, void, (TlPrinterStatus* status), (status), STDCALL) \
    TILLORO_FLAT(TlDecodeStatus, int, (int request, unsigned char reply, TlPrinterStatus* status), (request, reply, status), STDCALL) \
    TILLORO_FLAT(TlPortStatus, int, (StreamHandle stream), (stream), STDCALL) \
    TILLORO_FLAT(TlListPrinters, TlPrinterList*, (void), (), STDCALL) \
    TILLORO_FLAT(TlProbeNetwork, TlPrinterList*, (const char* range, unsigned short port, int timeoutMs), (range, port, timeoutMs), STDCALL) \
    TILLORO_FLAT(TlPrinterCount, int, (const TlPrinterList* list), (list), STDCALL) \
    TILLORO_FLAT(TlPrinterField, const char*, (const TlPrinterList* list, int index, int field), (list, index, field), STDCALL) \
    TILLORO_FLAT(TlFreePrinterList, void, (TlPrinterList* list), (list), STDCALL) \
    TILLORO_FLAT(TlHotplugStart, TlHotplug*, (TlHotplugCallback callback, void* user), (callback, user), NO_STDCALL) \
    TILLORO_FLAT(TlHotplugStop, void, (TlHotplug* monitor), (monitor), NO_STDCALL) \
    TILLORO_FLAT(TlVersion, const char*, (void), (), STDCALL) \
    TILLORO_FLAT(TlSetLogCallback, void, (TlLogCallback callback, int level, void* user), (callback, level, user), NO_STDCALL) \
    TILLORO_FLAT(TlAbandon, void, (StreamHandle stream), (stream), STDCALL) \
    TILLORO_FLAT(TlWaitPrinted, int, (StreamHandle stream, const char* id, int timeoutMs, TlPrinterStatus* status), (stream, id, timeoutMs, status), STDCALL) \
    TILLORO_FLAT(TlSpoolOpen, TlSpool*, (const char* directory, const char* address, int delivery), (directory, address, delivery), STDCALL) \
    TILLORO_FLAT(TlSpoolSubmit, int, (TlSpool* spool, const void* data, int length, char* id), (spool, data, length, id), STDCALL) \
    TILLORO_FLAT(TlSpoolState, int, (TlSpool* spool, const char* id), (spool, id), STDCALL) \
    TILLORO_FLAT(TlSpoolResolve, int, (TlSpool* spool, const char* id, int how), (spool, id, how), STDCALL) \
    TILLORO_FLAT(TlSpoolWait, int, (TlSpool* spool, const char* id, int timeoutMs), (spool, id, timeoutMs), STDCALL) \
    TILLORO_FLAT(TlSpoolClose, void, (TlSpool* spool), (spool), STDCALL) \
    TILLORO_FLAT(TlSpoolJobAt, int, (TlSpool* spool, int index, char* id), (spool, index, id), STDCALL) \
    TILLORO_FLAT(TlSpoolReason, const char*, (TlSpool* spool, const char* id), (spool, id), STDCALL) \
    TILLORO_FLAT(TlSpoolProblem, const char*, (TlSpool* spool, int index), (spool, index), STDCALL) \
    TILLORO_FLAT(TlWatchStatus, TlStatusWatch*, (StreamHandle stream, int kinds, TlStatusCallback callback, void* user), (stream, kinds, callback, user), NO_STDCALL) \
    TILLORO_FLAT(TlUnwatchStatus, void, (TlStatusWatch* watch), (watch), NO_STDCALL) \
    /* end of the list */
// clang-format on

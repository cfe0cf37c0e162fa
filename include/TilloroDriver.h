/*
 * TilloroDriver.h - the printer driver library interface.
 *
 * TilloroEx does no port I/O of its own. At run time it loads a printer
 * driver library ("Tilloro.dll" on Windows, "libTilloro.so" on Linux, or a
 * file named to TlApiInitA/TlApiInitW) and looks up the twenty functions
 * below by their exported names. This header is the manual of that
 * interface: TilloroEx's binding uses it to type the entry points, and a
 * driver library includes it to declare what it implements.
 *
 * Conventions
 * -----------
 * Calling convention
 *     Every entry uses TILLORO_DRIVER_CALL, the C default (cdecl) unless the
 *     build defines TILLORO_DRIVER_STDCALL, for a driver built as stdcall.
 *     Entries are exported under their plain names, without decoration.
 *
 * Arguments and results
 *     Every argument and every result is one 32-bit value. Text is
 *     NUL-terminated. "bytes" (const char*) is data the driver sends and
 *     does not change; "buffer" (char*) is writable memory of the given size.
 *
 * Handles
 *     An open returns a driver handle, a signed 32-bit integer: >= 0 is an
 *     open connection, any negative value is a failed open. Each handle is
 *     closed once, by the close entry of its own transport.
 *
 * Counts
 *     Write and read entries return a signed count that TilloroEx hands back
 *     to its caller unchanged: the number of bytes transferred, 0 or a
 *     negative failure value, as the driver defines.
 *
 * Wide text
 *     "OpenLptW" takes the platform's wchar_t text: UTF-16 on Windows,
 *     UTF-32 on Linux. There is no wide serial open: TilloroEx converts a
 *     wide serial port name to 8-bit text itself (the ANSI code page on
 *     Windows, UTF-8 elsewhere) and calls "OpenComA".
 *
 * Network service
 *     "InitNetSev" is called when the first TilloroEx network stream comes
 *     into being and "CloseNetServ" when the last one goes; the two always
 *     come in pairs. Their results are not used.
 *
 * USB pairing
 *     TilloroEx opens a USB printer twice with equal arguments, reads and
 *     writes through the second handle and holds the first until it closes
 *     both (first, then second).
 *
 * A library may lack some of the names; TilloroEx then treats the missing
 * operations as failures and never calls them.
 */
#ifndef TILLORO_DRIVER_H
#define TILLORO_DRIVER_H

#include <stddef.h>

#if defined(_WIN32) && defined(TILLORO_DRIVER_STDCALL)
#define TILLORO_DRIVER_CALL __stdcall
#elif defined(_WIN32)
#define TILLORO_DRIVER_CALL __cdecl
#else
#define TILLORO_DRIVER_CALL
#endif

/* Used by a driver library on its own definitions of the entries. */
#if defined(_WIN32)
#define TILLORO_DRIVER_EXPORT __declspec(dllexport)
#else
#define TILLORO_DRIVER_EXPORT __attribute__((visibility("default")))
#endif

/*
 * The twenty entries, in the order of TilloroEx's entry-point table:
 * X(name, result type, parameter list). A consumer defines X to generate
 * declarations, pointer types or look-ups from the one list.
 *
 *  InitNetSev          start the network service; result ignored
 *  ConnectNetPortByIp  (ip text, TCP port 0..65535, timeout in ms) -> handle
 *  WriteToNetPort      (handle, bytes, count) -> count
 *  ReadFromNetPort     (handle, buffer, size) -> count
 *  CloseNetPor         (handle)
 *  CloseNetServ        stop the network service
 *  OpenUsbByVidPid     (vendor id, product id) -> handle
 *  OpenUsb             () -> handle of the driver's default USB printer
 *  WriteUsb            (handle, bytes, count) -> count
 *  ReadUsb             (handle, buffer, size) -> count
 *  CloseUsb            (handle)
 *  OpenLptW            (wide port name) -> handle
 *  OpenLptA            (8-bit port name) -> handle
 *  WriteLpt            (handle, bytes, count) -> count
 *  ReadLpt             (handle, buffer, size) -> count
 *  CloseLpt            (handle)
 *  OpenComA            (8-bit port name, baud rate) -> handle
 *  ReadCom             (handle, buffer, size) -> count
 *  WriteCom            (handle, bytes, count) -> count
 *  CloseCom            (handle)
 */
#define TILLORO_DRIVER_ENTRIES(X)                                              \
    X(InitNetSev, int, (void))                                                 \
    X(ConnectNetPortByIp, int, (const char* ip, unsigned int port, int timeout)) \
    X(WriteToNetPort, int, (int handle, const char* bytes, int count))         \
    X(ReadFromNetPort, int, (int handle, char* buffer, int size))              \
    X(CloseNetPor, void, (int handle))                                         \
    X(CloseNetServ, void, (void))                                              \
    X(OpenUsbByVidPid, int, (int vendorId, int productId))                     \
    X(OpenUsb, int, (void))                                                    \
    X(WriteUsb, int, (int handle, const char* bytes, int count))               \
    X(ReadUsb, int, (int handle, char* buffer, int size))                      \
    X(CloseUsb, void, (int handle))                                            \
    X(OpenLptW, int, (const wchar_t* port))                                    \
    X(OpenLptA, int, (const char* port))                                       \
    X(WriteLpt, int, (int handle, const char* bytes, int count))               \
    X(ReadLpt, int, (int handle, char* buffer, int size))                      \
    X(CloseLpt, void, (int handle))                                            \
    X(OpenComA, int, (const char* port, int baudRate))                         \
    X(ReadCom, int, (int handle, char* buffer, int size))                      \
    X(WriteCom, int, (int handle, const char* bytes, int count))               \
    X(CloseCom, void, (int handle))

/* Pointer types: TilloroDriver_ConnectNetPortByIp_fn and so on. */
#define TILLORO_DRIVER_POINTER_TYPE(name, result, params) \
    typedef result(TILLORO_DRIVER_CALL* TilloroDriver_##name##_fn) params;
TILLORO_DRIVER_ENTRIES(TILLORO_DRIVER_POINTER_TYPE)
#undef TILLORO_DRIVER_POINTER_TYPE

#ifdef TILLORO_DRIVER_DECLARE_ENTRIES
/* A driver library defines TILLORO_DRIVER_DECLARE_ENTRIES before including
 * this header to get exported declarations of all twenty entries. */
#ifdef __cplusplus
extern "C" {
#endif
#define TILLORO_DRIVER_DECLARATION(name, result, params) \
    TILLORO_DRIVER_EXPORT result TILLORO_DRIVER_CALL name params;
TILLORO_DRIVER_ENTRIES(TILLORO_DRIVER_DECLARATION)
#undef TILLORO_DRIVER_DECLARATION
#ifdef __cplusplus
}
#endif
#endif

#endif /* TILLORO_DRIVER_H */

/*
 * TilloroDriver.h - the printer driver library interface.
 *
 * TilloroEx does no port I/O of its own. At run time it loads a printer
 * driver library ("Tilloro.dll" on Windows, "libTilloro.so.1" or else
 * "libTilloro.so" on Linux, or a file named to TlApiInitA/TlApiInitW) and
 * looks up the twenty functions below by their exported names. Entries a
 * library may offer beyond them are in TilloroDriverOptional.h. This header
 * is the manual of that interface: the contract every driver library meets. TilloroEx's binding
 * uses it to type the entry points, and a driver library includes it to
 * declare what it implements.
 *
 * Our own driver library, Tilloro (printerdriver/ in TilloroEx's sources),
 * meets this contract; what is true of it alone (the port names and
 * addresses it accepts, how it finds USB printers, how far it keeps ports
 * exclusive and against whom, its notes per transport and platform) is
 * described in printerdriver/README.md.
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
 * Wide text
 *     "OpenLptW" takes the platform's wchar_t text: UTF-16 on Windows,
 *     UTF-32 on Linux. There is no wide serial open: TilloroEx converts a
 *     wide serial port name to 8-bit text itself (the ANSI code page on
 *     Windows, UTF-8 elsewhere) and calls "OpenComA".
 *
 * Network service
 *     "InitNetSev" is called when the first TilloroEx network stream comes
 *     into being and "CloseNetServ" when the last one goes; the two always
 *     come in pairs. Their results are not used. Both are harmless to
 *     repeat, and an open connection keeps working after "CloseNetServ".
 *
 * USB pairing
 *     TilloroEx opens a USB printer twice with equal arguments, reads and
 *     writes through the second handle and holds the first until it closes
 *     both (first, then second). A driver therefore lets one process open
 *     a printer it has open already.
 *
 * A library may lack some of the names; TilloroEx then treats the missing
 * operations as failures and never calls them.
 *
 * Handles
 * -------
 *     An open returns a driver handle, a signed 32-bit integer: >= 0 is an
 *     open connection, any negative value is a failed open. Handles are
 *     unique while open; a closed handle's number may be reused by a later
 *     open (our driver hands it out again only after the number space has
 *     gone round).
 *     Each handle belongs to one transport and is closed once, by the close
 *     entry of its own transport. A call with an unknown, closed or
 *     negative handle, or with a handle of another transport, fails with
 *     -1 (a close does nothing). A null pointer or a negative length fails
 *     with -1; a length of 0 transfers nothing and returns 0.
 *
 * Threads
 *     Every entry may be called from any thread. One handle may be read in
 *     one thread while it is written in another (reading the printer's
 *     status during a long job). Closing a handle that another thread is
 *     using makes further calls fail (our driver: a network write waiting
 *     for room fails at once); the connection itself is released when the
 *     last call on it has returned.
 *
 * Timeouts
 * --------
 *     Every call is bounded in time; none waits forever.
 *     - "ConnectNetPortByIp": the timeout is in milliseconds. It bounds the
 *       connect and is also the connection's I/O timeout. A timeout of 0 or
 *       less means the default.
 *     - Serial, parallel and USB opens carry no timeout: their I/O timeout
 *       is the default.
 *     - The default I/O timeout is 5000 ms.
 *
 * Write and read results
 * ----------------------
 * Write ("WriteToNetPort", "WriteUsb", "WriteLpt", "WriteCom")
 *     Sends every byte, looping over partial writes and interruptions,
 *     unless the device fails or accepts nothing for one I/O timeout (the
 *     timeout restarts whenever the device takes some bytes, so a long job
 *     on a slow line goes through). Returns the number of bytes handed to
 *     the device: all of them, or fewer when it stopped accepting or failed
 *     part way; -1 when not a single byte could be handed over (error,
 *     reset, timeout). It never counts a byte that was not sent, and never
 *     sends a byte twice. "Handed over" means accepted by the operating
 *     system or the device for sending: the printer may still be receiving
 *     them when the call returns.
 *
 * Read ("ReadFromNetPort", "ReadUsb", "ReadLpt", "ReadCom")
 *     Waits up to the I/O timeout for the first byte, then returns what has
 *     arrived, 1 to size bytes, without waiting to fill the buffer. Returns
 *     0 if nothing arrived in time, -1 on error, when the port cannot be
 *     read at all, or when the other side has closed (bytes that arrived
 *     before the close are returned first).
 *
 * No signals
 *     The library never raises a signal (SIGPIPE) and changes no
 *     process-wide signal disposition: a vanished peer is a -1 result,
 *     never a signal.
 *
 * Close loses nothing
 *     "CloseNetPor" delivers everything written, even when the printer has
 *     sent bytes nobody read (or keeps sending), bounded by the I/O timeout
 *     without progress: it waits as long as the printer keeps taking bytes
 *     of the job, where the platform lets the driver see that. "CloseCom" waits
 *     up to the I/O timeout for the output queue to drain, and discards
 *     what is still queued after that instead of blocking. Whether the
 *     close confirmed it is told by the optional "CloseResult"
 *     (TilloroDriverOptional.h). A process that exits with connections
 *     open waits for none of them.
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

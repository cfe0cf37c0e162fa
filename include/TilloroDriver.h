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
 * The rules below are the ones TilloroEx relies on (marked "any driver")
 * and, beyond them, the behaviour of our own driver library, Tilloro,
 * which implements the network, serial and parallel entries on Linux and
 * Windows and the USB entries on Linux.
 *
 * Conventions (any driver)
 * -----------------------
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
 *
 * Our driver library
 * ------------------
 * Handles
 *     Small non-negative integers from one process-wide, thread-safe
 *     table, unique while open; a closed handle's number is reused by a
 *     later open. Each handle belongs to one transport: a call with an
 *     unknown, closed or negative handle, or with a handle of another
 *     transport, fails with -1 (a close does nothing). A null pointer or a
 *     negative length fails with -1; a length of 0 transfers nothing and
 *     returns 0. Every failed open returns -1.
 *
 * Threads
 *     Every entry may be called from any thread. One handle may be read in
 *     one thread while it is written in another (reading the printer's
 *     status during a long job). Closing a handle that another thread is
 *     using makes further calls fail; the connection itself is released
 *     when the last call on it has returned.
 *
 * Timeouts
 *     Every call is bounded in time; none waits forever.
 *     - "ConnectNetPortByIp": the timeout is in milliseconds. It bounds the
 *       connect and is also the connection's I/O timeout. A timeout of 0 or
 *       less means the default.
 *     - Serial and parallel opens carry no timeout: their I/O timeout is the
 *       default.
 *     - The default I/O timeout is 5000 ms.
 *
 * Write ("WriteToNetPort", "WriteCom", "WriteLpt")
 *     Sends every byte, looping over partial writes and interruptions,
 *     unless the device fails or accepts nothing for one I/O timeout (the
 *     timeout restarts whenever the device takes some bytes, so a long job
 *     on a slow line goes through). Returns the number of bytes handed to
 *     the device: all of them, or fewer when it stopped accepting or failed
 *     part way; -1 when not a single byte could be handed over (error,
 *     reset, timeout). It never counts a byte that was not sent. "Handed
 *     over" means accepted by the operating system for sending: the
 *     printer may still be receiving them when the call returns.
 *
 * Read ("ReadFromNetPort", "ReadCom", "ReadLpt")
 *     Waits up to the I/O timeout for the first byte, then returns what has
 *     arrived, 1 to size bytes, without waiting to fill the buffer. Returns
 *     0 if nothing arrived in time, -1 on error or when the other side has
 *     closed (bytes that arrived before the close are returned first).
 *
 * No signals
 *     The library never raises SIGPIPE and changes no process-wide signal
 *     disposition: sockets are written with MSG_NOSIGNAL, and a write to a
 *     FIFO whose reader has gone blocks SIGPIPE for the calling thread only
 *     and takes the signal back. A vanished peer is a -1 result, never a
 *     signal.
 *
 * Close loses nothing
 *     "CloseNetPor" delivers everything written, even when the printer has
 *     sent bytes nobody read (a plain close would then send a TCP reset
 *     and the end of the receipt could be lost): it reads and discards the
 *     pending input, shuts down the sending side, waits up to the I/O
 *     timeout for the printer to close its side, and then closes.
 *     "CloseCom" waits up to the I/O timeout for the output queue to drain,
 *     and discards what is still queued after that instead of blocking.
 *
 * Exclusive ports
 *     A serial or parallel port that is open already, in this process or
 *     another, fails to open again (-1) instead of interleaving two
 *     receipts. On POSIX the driver takes an flock() on the device, and
 *     for a terminal also sets TIOCEXCL; on Windows the port is opened
 *     without sharing, and a name this process has open already is refused
 *     even by port drivers that would share.
 *
 * Network ("ConnectNetPortByIp")
 *     The address is a numeric IPv4 ("192.168.1.50") or IPv6 ("fe80::1%eth0")
 *     address; host names are not resolved (a name look-up could outlast
 *     any timeout) and fail. Ports are 1 to 65535. The connect is
 *     non-blocking, bounded by the timeout and checked with SO_ERROR; a
 *     refused connection fails at once. Connections use TCP_NODELAY (a
 *     status query does not wait for Nagle's delay) and keep-alive probes
 *     (first after 30 s idle, then every 5 s) so that a dead printer is
 *     noticed. "InitNetSev" and "CloseNetServ" start and stop the socket
 *     layer where the platform has one (WSAStartup/WSACleanup on Windows,
 *     nothing on POSIX); both are harmless to repeat, and an open
 *     connection keeps working after "CloseNetServ".
 *
 * Serial ("OpenComA")
 *     POSIX: a terminal device path ("/dev/ttyS0", "/dev/ttyUSB0", ...).
 *     Windows: "COMn" (opened as "\\.\COMn"), or a full device name. The
 *     line is set to raw binary mode, 8 data bits, no parity, 1 stop bit,
 *     no flow control, at the given baud rate; a rate the device does not
 *     support fails the open, as does a path that is no terminal.
 *
 * Parallel ("OpenLptA", "OpenLptW")
 *     POSIX: a printer device path ("/dev/usb/lp0", "/dev/lp0") or any
 *     writable character device or FIFO; a directory, a regular file or a
 *     missing path fails. A device is opened for reading and writing where
 *     it allows that (printer status), else for writing only; a FIFO is
 *     opened for writing only and needs a reader (the spooler or program
 *     playing the printer) when it is opened. Reads on a write-only port
 *     fail with -1. Windows: "LPTn" (opened as "\\.\LPTn") or any device
 *     or pipe name CreateFile opens, files on disk excepted.
 *
 * USB ("OpenUsbByVidPid", "OpenUsb", "WriteUsb", "ReadUsb", "CloseUsb")
 *     Linux only; on Windows both opens fail (-1) for now.
 *     Finding the printer: the USB devices udev lists, in the order of
 *     their sysfs paths. "OpenUsbByVidPid" takes the first with that
 *     vendor and product id (only 0..65535 can match); "OpenUsb" the first
 *     that is a printer at all. Either way the device needs a printer-class
 *     interface (class 7) with a bulk OUT endpoint; a bidirectional one
 *     (protocol 2) is preferred to a unidirectional one (protocol 1), and a
 *     bulk IN endpoint is used for reading when there is one.
 *     Two ways in: where the kernel's usblp driver has bound that interface
 *     and made its node (/dev/usb/lpN), the node is used, with the lock of
 *     "Exclusive ports". Otherwise libusb-1.0 opens the device, detaches a
 *     kernel driver bound to the interface, claims it and selects its
 *     alternate setting; the last close releases the interface and
 *     re-attaches the driver.
 *     Sharing: opening a printer that this process has open already
 *     returns a new handle onto the same open device (this is what
 *     TilloroEx's paired open gets); the device is released when its last
 *     handle closes. A printer held by another process fails to open (-1).
 *     Write: as above, in chunks of at most 4 KiB each bounded by the I/O
 *     timeout (restarted whenever the printer takes some bytes); on a
 *     timeout or error it returns the bytes the printer took so far (-1 if
 *     none), and no byte is ever sent twice. A stalled endpoint is cleared
 *     and the rest retried once per call.
 *     Paper out (the node reports ENOSPC) is such an error. Two writes
 *     onto one printer take turns; receipts do not interleave.
 *     Read: waits up to the I/O timeout; 0 when nothing arrived, -1 when
 *     the printer has no way to answer (no bulk IN endpoint, or a
 *     unidirectional node) or on error. A packet larger than the buffer is
 *     kept and returned by the following reads.
 *     Unplug: once a printer is found gone, every later write and read on
 *     its handles fails (-1) at once; "CloseUsb" still closes them.
 *     The I/O timeout is the default, 5000 ms.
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

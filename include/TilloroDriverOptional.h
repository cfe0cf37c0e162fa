/*
 * TilloroDriverOptional.h - entries a printer driver library may offer
 * beyond the twenty of TilloroDriver.h.
 *
 * TilloroEx looks each of these names up when it binds a library and uses
 * an entry only when the library exports it; a library without any of them
 * works exactly as before. They add what the twenty cannot carry: the
 * reason for a failure, serial line settings, I/O timeouts, the choice of
 * one of several identical USB printers, a read with its own time limit
 * (for status queries), a list of the printers attached, the port status
 * of a printer that sends nothing back, and raw jobs on the system's print
 * queues. Our driver library implements all of them.
 *
 * Conventions are those of TilloroDriver.h: TILLORO_DRIVER_CALL, one
 * 32-bit value per argument, UTF-8 text (the ANSI code page on Windows for
 * port names, as with "OpenComA").
 *
 *  GetLastErrorInfo (message, size) -> code
 *      The calling thread's last failed entry call in this library: a code
 *      from TilloroApi.h's TlErrorCode (0 when the last call succeeded or
 *      nothing is known) and, written into message (size bytes, always
 *      NUL-terminated when size > 0), a one-line UTF-8 reason that names
 *      the port or printer and, where it can, says what to do:
 *      "permission denied opening /dev/usb/lp0: the user needs to be in
 *      group lp". Every entry call sets or clears it for its thread.
 *
 *  OpenComEx (port, baud rate, data bits, parity, stop bits, flow control,
 *             timeout) -> serial handle (closed with "CloseCom")
 *      As "OpenComA", with line settings and an I/O timeout. Each of the
 *      last five is 0 for the default: 8 data bits (or 7), parity 'N'
 *      (none), 'E' (even) or 'O' (odd), 1 stop bit (or 2), flow control
 *      'N' (none), 'R' (RTS/CTS), 'D' (DTR/DSR) or 'X' (XON/XOFF), and the
 *      driver's own I/O timeout in milliseconds. A setting the port cannot
 *      take fails the open.
 *
 *  OpenLptEx (port, timeout) -> parallel handle (closed with "CloseLpt")
 *      As "OpenLptA", with an I/O timeout in milliseconds (0: the default).
 *
 *  OpenUsbEx (vendor id, product id, serial number, timeout) -> USB handle
 *      (closed with "CloseUsb")
 *      The first USB printer with these ids (-1 and -1: any) and, unless
 *      serial number is NULL or "", that serial number; timeout as above.
 *      A second open of the same printer shares it, as with "OpenUsb".
 *
 *  ReadWithin (transport, handle, buffer, size, timeout) -> count
 *      As the transport's read entry, but waiting at most timeout
 *      milliseconds (0: do not wait) for the first byte. transport: 1
 *      network, 2 USB, 3 parallel, 4 serial (5, a print queue, is never
 *      readable).
 *
 *  ListDevices (buffer, size) -> length
 *      The printers, ports and print queues of this machine, one per line
 *      ('\n'), each line ten tab-separated fields:
 *          kind ("usb", "serial", "lpt" or "queue"), the printer address
 *          that opens exactly this one (see TlOpenUriA), vendor id and
 *          product id (4 hex digits, or ""), serial number, manufacturer,
 *          product, the system's path or port name, the spooler's port
 *          ("USB001" for a USB printer; a queue's device), the print queue
 *          that prints there (a queue's own name).
 *      Older libraries wrote only the first eight; a reader takes missing
 *      fields as "". Returns the length of the whole list (without the
 *      NUL); the list is written, NUL-terminated, only when it fits in size
 *      bytes. -1 on failure.
 *
 *  GetPortStatus (transport, handle) -> status byte
 *      The IEEE 1284 port status of a USB or parallel printer, which a
 *      printer reports even when it sends nothing back: bit 0x08 set when
 *      not in error, 0x10 when selected (on line), 0x20 when out of paper;
 *      the other bits mean nothing. -1 where the port cannot tell (a
 *      network or serial port, a device without the request).
 *
 *  OpenQueue (queue name, timeout) -> queue handle (transport 5)
 *      Begins a raw job (the bytes go to the printer unchanged) on the
 *      named print queue of the system's spooler: "Receipts", or
 *      "\\server\Receipts" for a shared queue on Windows; a CUPS queue
 *      name on Linux (of the server the CUPS settings name). timeout bounds
 *      each request to the spooler (0: the default).
 *  WriteQueue (handle, bytes, count) -> count
 *      Adds bytes to the job; as the other write entries.
 *  CloseQueue (handle) -> 0 or -1
 *      Ends the job and hands it to the spooler, which prints it when the
 *      printer is ready: 0 when the spooler took it, -1 when the job failed
 *      (the reason from "GetLastErrorInfo"). The handle is closed either
 *      way. A queue cannot be read: "ReadWithin" on a queue handle fails
 *      with TL_ERROR_NOT_SUPPORTED.
 *
 *  SetLogSink (sink)
 *      From now on the library hands each line of its log to sink, as
 *      sink(level, line): level 1 for a failure, 2 for any other step
 *      (TilloroApi.h's TL_LOG_ERROR and TL_LOG_INFO), line one line of
 *      UTF-8 without its line end ("tilloro driver: opened ..."), whether
 *      or not TILLORO_DEBUG is set, on the thread that logs. NULL: no more
 *      lines. TilloroEx passes a sink while a program has a log callback
 *      (TlSetLogCallback).
 *
 *  AbandonQueue (handle) -> 0 or -1
 *      Withdraws the job instead of ending it, so that nothing of it
 *      prints (a program that cannot complete a job uses it in place of
 *      "CloseQueue"): 0 when the spooler removed the job, or when a failed
 *      write had withdrawn it already; -1 when the spooler could not be
 *      told (the reason from "GetLastErrorInfo"; the job may then stay on
 *      the spooler unfinished). The handle is closed either way.
 *
 *  CloseResult (transport, handle) -> 0, -1 or 1
 *      How this thread's last close went, asked right after the close entry
 *      ("CloseNetPor", "CloseUsb", "CloseLpt" or "CloseCom", which return
 *      nothing) with that entry's transport and handle. 0: the close
 *      confirmed that the device took every byte written; for a network
 *      printer, that its TCP acknowledged every byte (not that it printed
 *      them). -1: it could not confirm that, because the printer reset or
 *      closed the connection first or took nothing more for the I/O
 *      timeout, or because the system cannot count what the printer
 *      acknowledged; "GetLastErrorInfo" gives the reason. 1: this thread's
 *      last close was not of that handle (nothing is known). Like
 *      "GetLastErrorInfo" it reports and never clears. A close entry waits
 *      at most one I/O timeout after the printer last took bytes. Our
 *      driver confirms network closes this way; its other transports
 *      report 0 (their own flush is bounded and not reported). A close
 *      from another thread cuts short a network write still waiting in
 *      its thread: that write returns at once with what it handed over.
 *
 * Streams by address. The five entries below open, use and close a printer
 * by its address alone, whatever its transport, so that a program's
 * "tcp://", "serial:", "usb:", "lpt:" and "queue:" addresses need no code
 * of their own in TilloroEx. A library offers all five or none of them.
 *
 *  OpenAddress (address, timeout) -> handle
 *      Opens the printer that the address names (UTF-8, as TlOpenUriA
 *      takes it: "tcp://127.0.0.1:9100", "serial:/dev/ttyS0?baud=19200",
 *      "usb://04B8:0202?serial=X1", "lpt:/dev/usb/lp0", "queue:Receipts").
 *      timeout is the I/O timeout in milliseconds and bounds the open too;
 *      0 takes the address's own "timeout=" or the driver's default. A
 *      handle (>= 0) or -1, with the reason from "GetLastErrorInfo".
 *      Handles are unique across transports: while a stream is open, no
 *      other open stream of this library, whatever its transport and
 *      however it was opened, has the same number. A handle from
 *      OpenAddress is also a handle of its transport's own entries:
 *      "ReadWithin", "GetPortStatus", "CloseResult" and "AbandonQueue"
 *      take it with that transport's number. (Our driver keeps one table
 *      of handles for every transport and entry, so this holds there, and
 *      a closed handle's number is not handed out again for about half a
 *      million opens; its stream entries also take the handles of the
 *      transports' own open entries.) A "tcp://" address names a host by
 *      its IP address; our driver does not look host names up (TilloroEx
 *      does, and passes the numeric address).
 *  WriteStream (handle, bytes, count) -> count
 *      As the transport's write entry: the count the device took, which
 *      may be short of count after a timeout; -1 when it took nothing.
 *  ReadStream (handle, buffer, size, timeout) -> count
 *      Up to size bytes the printer sent, waiting at most timeout
 *      milliseconds for the first (0: do not wait; -1, or any negative
 *      value: the stream's I/O timeout). 0 when nothing came, -1 on
 *      failure (a print queue cannot be read: TL_ERROR_NOT_SUPPORTED).
 *      WriteStream, ReadStream and CloseStream on a handle that is not
 *      open fail with TL_ERROR_BAD_ARGUMENT.
 *  CloseStream (handle) -> 0 or -1
 *      Closes the stream, as the transport's close entry, and reports how
 *      it went, as "CloseResult" (or for a queue "CloseQueue") would: 0
 *      when the device (a network printer's TCP, the spooler) took every
 *      byte written, -1 when that could not be confirmed, with the reason
 *      from "GetLastErrorInfo". The handle is closed either way.
 *  DescribeAddress (address, buffer, size) -> length
 *      The printer the address names, as reasons and logs name it
 *      ("network printer 127.0.0.1:9100", "serial port /dev/ttyS0"):
 *      returns the length of the name (without the NUL) and writes it,
 *      NUL-terminated, only when it fits in size bytes. -1 when the text is
 *      not a printer address (TL_ERROR_BAD_ARGUMENT, the reason quoting
 *      the bad part); "OpenAddress" fails the same way on such text.
 */
#ifndef TILLORO_DRIVER_OPTIONAL_H
#define TILLORO_DRIVER_OPTIONAL_H

#include "TilloroDriver.h"

#define TILLORO_DRIVER_TRANSPORT_NETWORK 1
#define TILLORO_DRIVER_TRANSPORT_USB 2
#define TILLORO_DRIVER_TRANSPORT_PARALLEL 3
#define TILLORO_DRIVER_TRANSPORT_SERIAL 4
#define TILLORO_DRIVER_TRANSPORT_QUEUE 5
#define TILLORO_DRIVER_TRANSPORT_UNIX 6 /* a local daemon's Unix-domain socket (unix:PATH) */

/* The receiver of "SetLogSink". */
typedef void(TILLORO_DRIVER_CALL* TilloroDriverLogSink)(int level, const char* line);

#define TILLORO_DRIVER_OPTIONAL_ENTRIES(X)                                                \
    X(GetLastErrorInfo, int, (char* message, int size))                                   \
    X(OpenComEx, int,                                                                      \
      (const char* port, int baudRate, int dataBits, int parity, int stopBits,            \
       int flowControl, int timeout))                                                      \
    X(OpenLptEx, int, (const char* port, int timeout))                                     \
    X(OpenUsbEx, int, (int vendorId, int productId, const char* serialNumber, int timeout)) \
    X(ReadWithin, int, (int transport, int handle, char* buffer, int size, int timeout))   \
    X(ListDevices, int, (char* buffer, int size))                                         \
    X(GetPortStatus, int, (int transport, int handle))                                     \
    X(OpenQueue, int, (const char* queueName, int timeout))                                \
    X(WriteQueue, int, (int handle, const char* bytes, int count))                         \
    X(CloseQueue, int, (int handle))                                                       \
    X(SetLogSink, void, (TilloroDriverLogSink sink))                                       \
    X(AbandonQueue, int, (int handle))                                                    \
    X(CloseResult, int, (int transport, int handle))                                      \
    X(OpenAddress, int, (const char* address, int timeout))                                \
    X(WriteStream, int, (int handle, const char* bytes, int count))                        \
    X(ReadStream, int, (int handle, char* buffer, int size, int timeout))                  \
    X(CloseStream, int, (int handle))                                                      \
    X(DescribeAddress, int, (const char* address, char* buffer, int size))

#define TILLORO_DRIVER_OPTIONAL_POINTER_TYPE(name, result, params) \
    typedef result(TILLORO_DRIVER_CALL* TilloroDriver_##name##_fn) params;
TILLORO_DRIVER_OPTIONAL_ENTRIES(TILLORO_DRIVER_OPTIONAL_POINTER_TYPE)
#undef TILLORO_DRIVER_OPTIONAL_POINTER_TYPE

#ifdef TILLORO_DRIVER_DECLARE_ENTRIES
#ifdef __cplusplus
extern "C" {
#endif
#define TILLORO_DRIVER_OPTIONAL_DECLARATION(name, result, params) \
    TILLORO_DRIVER_EXPORT result TILLORO_DRIVER_CALL name params;
TILLORO_DRIVER_OPTIONAL_ENTRIES(TILLORO_DRIVER_OPTIONAL_DECLARATION)
#undef TILLORO_DRIVER_OPTIONAL_DECLARATION
#ifdef __cplusplus
}
#endif
#endif

#endif /* TILLORO_DRIVER_OPTIONAL_H */

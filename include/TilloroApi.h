/*
 * TilloroApi.h - the flat C interface of TilloroEx.
 *
 * Plain functions that open a receipt printer connection into an opaque
 * StreamHandle, move raw bytes through it and close it. The first fourteen
 * (TlApiInitA to TlClose) are the original interface; the functions after
 * them add reasons, printer addresses, print queues, status, printer lists,
 * hot-plug events, a log callback and print confirmation. The header is
 * valid C99 and C++; every function has C linkage, is exported under its
 * plain name and uses the C calling convention (TILLORO_CALL). On Windows
 * each, except the two hot-plug functions, is also exported with the
 * stdcall convention as "<name>Std" ("TlOpenNetStd"), for VB6, VBA and
 * other callers that can call only stdcall; this header does not declare
 * those. (Adding a function: declare it here and add it to the one export
 * list, src/api/flat_exports.h in the source tree.)
 *
 * Errors
 *     An open returns NULL when anything fails (no driver library, a
 *     missing driver entry, the driver refusing, no memory) and leaves
 *     nothing behind. TlRead and TlWrite return the driver's count
 *     unchanged, or 0 for a NULL handle or a missing entry. No function lets
 *     an exception escape.
 *
 *     Why: every open, read and write also records the calling thread's
 *     last error, which TlLastError() (a TL_ERROR_... code) and
 *     TlLastErrorMessage() (one line of UTF-8 naming the printer and, where
 *     known, what to do) report until the thread's next open, read or
 *     write. A success clears it. Reasons such as "permission denied" or
 *     "refused" come from the driver library when it offers them (our
 *     driver does); with another driver TilloroEx reports what it knows
 *     itself: no library, a missing entry, or that the driver refused.
 *
 * Debug log
 *     With TILLORO_DEBUG=1 in the environment, TilloroEx (and our driver)
 *     write one line to standard error, and on Windows to
 *     OutputDebugString, for each bind, open, close and failure, with its
 *     reason and duration. TlSetLogCallback (below) hands the same lines
 *     to the program's own log. Neither, and nothing is logged.
 *
 * Driver library
 *     Port I/O is done by a printer driver library (TilloroDriver.h) that is
 *     loaded once per process and never unloaded: "Tilloro.dll" on Windows,
 *     from the folder of TilloroEx.dll first, then through the system's
 *     library search; "libTilloro.so.1" and then "libTilloro.so" on Linux,
 *     through the platform's library search (which looks beside
 *     libTilloroEx.so too); unless TlApiInitA/TlApiInitW named another file
 *     before the first open.
 *
 * Text
 *     Functions without a suffix or with "W" take wide text (wchar_t: UTF-16
 *     on Windows, UTF-32 on Linux). The others take 8-bit text: the ANSI
 *     code page on Windows, UTF-8 on Linux.
 *
 * Timeouts
 *     Every call blocks on the caller's thread for as long as the driver
 *     call does, and our driver bounds every call: none waits forever.
 *     Each stream has an I/O timeout: the timeout of a network open
 *     (5000 unless given; milliseconds), timeout= in an address, else
 *     5000 ms.
 *
 * Writes
 *     TlWrite sends every byte unless the printer stops taking them for one
 *     I/O timeout (the timeout restarts whenever it takes some, so a long
 *     job on a slow printer goes through) or fails part way. It returns the
 *     driver's count: all the bytes, fewer when the printer stopped or
 *     failed part way (write the rest again, or give up), and -1 (0 with
 *     some drivers) when not one byte could be handed over. A count is what
 *     the system or the device accepted for sending: a network printer may
 *     still be receiving those bytes when the call returns; the close says
 *     whether it got them all.
 *
 * Reads
 *     TlRead waits up to the I/O timeout for the first byte, then returns
 *     what has arrived (1 to length bytes) without waiting to fill the
 *     buffer; 0 when nothing arrived in time, so a read from a printer that
 *     sends nothing takes the whole I/O timeout (TlQueryStatus waits only
 *     the timeout it is given); -1 on an error or when the printer has
 *     closed the connection.
 *
 *     Replies: what a printer sends back is read through one reader per
 *     stream, which tells status answers, print confirmation answers,
 *     other block answers (0x37 or 0x5F up to 0x00) and pushed status
 *     frames apart. TlQueryStatus and TlWaitPrinted take only their own
 *     answers from it; every other byte they read (data the program asked
 *     for, pushed frames, another id's answer) stays queued, in order, and
 *     the next TlRead returns those bytes first, without waiting. A program
 *     that never calls them reads exactly what the printer sent. At most
 *     64 KiB stay queued (the oldest go first); frames that arrive while
 *     nothing reads are kept only as far as the system's socket or serial
 *     buffer goes.
 *
 * Closes
 *     TlClose delivers what is still on its way: it waits, bounded by the
 *     I/O timeout without progress, while a network printer takes the rest
 *     of the job (so a close can block that long, and longer while a slow
 *     printer keeps taking bytes), and a serial port drains its output for
 *     up to the I/O timeout. A print queue's job is handed to the spooler.
 *
 * Threads
 *     Different handles may be used from different threads at once. One
 *     handle may be read in one thread while it is written in another
 *     (asking the printer's status during a long job), since our driver
 *     allows it; no other calls on one handle may overlap: two writes at
 *     once interleave their bytes, and TlClose destroys the stream, so it
 *     must not run while another call on the handle does. Binding the
 *     driver and creating or destroying streams are safe from several
 *     threads at once.
 */
#ifndef TILLORO_API_H
#define TILLORO_API_H

#include <stddef.h> /* wchar_t */

#include "TilloroExport.h"

#ifdef __cplusplus
class TilloroStream;
/* A pointer to the stream object; NULL means no stream. */
typedef TilloroStream* StreamHandle;
extern "C" {
#else
/* An opaque stream; NULL means no stream. */
typedef struct TilloroStream* StreamHandle;
#endif

/*
 * Binds the driver library at libraryPath (8-bit or wide path; NULL allowed)
 * unless a library is already bound. A path that cannot be loaded falls back
 * to the default library. Returns 1 if a driver is bound when the call
 * returns, else 0. Once bound, later calls return 1 and load nothing.
 */
TILLORO_API int TILLORO_CALL TlApiInitA(const char* libraryPath);
TILLORO_API int TILLORO_CALL TlApiInitW(const wchar_t* libraryPath);

/*
 * Serial port at baudRate ("COM1" on Windows, "/dev/ttyUSB0" on Linux with
 * our driver). TlOpenCom converts the wide name to 8-bit text first; a name
 * that cannot be converted reaches the driver as an empty name.
 */
TILLORO_API StreamHandle TILLORO_CALL TlOpenCom(const wchar_t* port, int baudRate);
TILLORO_API StreamHandle TILLORO_CALL TlOpenCom2(const char* port, int baudRate);

/* Parallel port ("LPT1", "/dev/usb/lp0"). The name goes to the driver as it is. */
TILLORO_API StreamHandle TILLORO_CALL TlOpenLpt(const wchar_t* port);
TILLORO_API StreamHandle TILLORO_CALL TlOpenLpt2(const char* port);

/*
 * Network printer at ip (passed to the driver unchanged), TCP port 9100 and
 * timeout 5000 unless given.
 */
TILLORO_API StreamHandle TILLORO_CALL TlOpenNet(const char* ip);
TILLORO_API StreamHandle TILLORO_CALL TlOpenNet2(const char* ip, unsigned short port);
TILLORO_API StreamHandle TILLORO_CALL TlOpenNet3(const char* ip, unsigned short port, int timeout);

/* USB printer: the driver's default device, or the one with these ids. */
TILLORO_API StreamHandle TILLORO_CALL TlOpenUsb(void);
TILLORO_API StreamHandle TILLORO_CALL TlOpenUsbById(unsigned short vendorId, unsigned short productId);

/*
 * Reads up to length bytes into buffer / writes length bytes from data.
 * Returns the driver's count (0 for a NULL stream). A USB stream refuses a
 * NULL pointer or a length <= 0 with 0; the other transports pass every
 * argument to the driver.
 */
TILLORO_API int TILLORO_CALL TlRead(StreamHandle stream, char* buffer, int length);
TILLORO_API int TILLORO_CALL TlWrite(StreamHandle stream, const char* data, int length);

/* Closes and destroys the stream; the handle is invalid afterwards. NULL: no effect.
 *
 * What the close leaves in TlLastError (below), for the calling thread:
 *   - a network stream: the close sends what is still held, lets the
 *     printer read to the end and waits, within the stream's timeout
 *     (restarted while the printer keeps taking bytes), for its TCP to
 *     acknowledge every byte. TL_ERROR_NONE then promises exactly that:
 *     the printer's network side acknowledged receipt of every byte
 *     written; not that it printed them (it may still run out of paper).
 *     When it cannot be confirmed, the reason: the printer reset or
 *     closed the connection before acknowledging everything
 *     (TL_ERROR_DISCONNECTED, or the system's code), it took nothing for
 *     the timeout (TL_ERROR_TIMED_OUT, with the count it did not
 *     acknowledge), or the system cannot count acknowledged bytes and
 *     the printer did not end the connection in time (TL_ERROR_TIMED_OUT).
 *     A reset or failure that any read or write on the stream met before
 *     (TlWaitPrinted's reads included) is remembered: the close reports it
 *     at once instead of waiting for acknowledgements that cannot come.
 *   - a print queue: TL_ERROR_NONE when the spooler took the job (see
 *     TlOpenQueueA), its reason otherwise; with wait=MS in the address,
 *     only once the job has printed (Linux).
 *   - serial, parallel and USB streams: on Linux, the close gives the
 *     device the stream's timeout to send what it still holds (a serial
 *     line's output queue, the last transfer of a USB printer node) and
 *     fails with the count that never went (TL_ERROR_TIMED_OUT, or
 *     TL_ERROR_DISCONNECTED when the device was unplugged); otherwise
 *     TL_ERROR_NONE, and what each write returned says what the device
 *     took.
 * All of this needs the driver's optional "CloseResult" entry
 * (TilloroDriverOptional.h; ours has it): with a driver without it,
 * TlClose leaves TlLastError as it was and promises nothing.
 *
 * Threads: TlClose must not overlap other calls on the stream (Threads,
 * at the top). A program that closes a network stream from another thread
 * all the same, while a write waits, finds that our driver cuts the write
 * short (it returns at once with the bytes handed over, or -1); the
 * stream must not be used after TlClose returns. */
TILLORO_API void TILLORO_CALL TlClose(StreamHandle stream);

/*
 * Error reasons (beside the fourteen functions above, which they do not
 * change).
 *
 * TlLastError returns the calling thread's last error code; 0
 * (TL_ERROR_NONE) after a success. TlLastErrorMessage returns its reason as
 * one line of UTF-8, "" after a success (after a TlApiInitA/TlApiInitW that
 * fell back to the default library or found one already bound, it says so
 * while the code is TL_ERROR_NONE). The text is owned by TilloroEx and
 * stays valid until the thread's next call of a function in this header.
 * It is always valid UTF-8 without line breaks or other control characters
 * (what a driver or the system gives is made so: U+FFFD for bytes that are
 * not UTF-8), at most 1023 bytes, cut at a character boundary.
 *
 * A read that returns 0 (nothing arrived in time) records TL_ERROR_TIMED_OUT;
 * a write that hands over fewer bytes than asked records why.
 */
typedef enum TlErrorCode {
    TL_ERROR_NONE = 0,              /* the last call succeeded */
    TL_ERROR_NO_DRIVER = 1,         /* no printer driver library could be loaded */
    TL_ERROR_MISSING_ENTRY = 2,     /* the driver library lacks the entry needed */
    TL_ERROR_BAD_ARGUMENT = 3,      /* a malformed address, a NULL stream, ... */
    TL_ERROR_NOT_FOUND = 4,         /* no such port, device or printer */
    TL_ERROR_PERMISSION_DENIED = 5, /* the user may not open it */
    TL_ERROR_BUSY = 6,              /* held by another program or handle */
    TL_ERROR_REFUSED = 7,           /* the printer refused the connection */
    TL_ERROR_TIMED_OUT = 8,         /* no answer or no progress in time */
    TL_ERROR_UNREACHABLE = 9,       /* no route to the printer's network */
    TL_ERROR_DISCONNECTED = 10,     /* the connection closed or the device is gone */
    TL_ERROR_NOT_SUPPORTED = 11,    /* not available on this platform or build */
    TL_ERROR_OUT_OF_MEMORY = 12,    /* memory ran out */
    TL_ERROR_DRIVER_FAILED = 13,    /* the driver reported failure and gave no reason */
    TL_ERROR_IO = 14                /* another input/output error */
} TlErrorCode;

TILLORO_API int TILLORO_CALL TlLastError(void);
TILLORO_API const char* TILLORO_CALL TlLastErrorMessage(void);

/*
 * Printer addresses: one string names a printer and opens a stream that
 * works with TlRead, TlWrite and TlClose.
 *
 *   tcp://HOST[:PORT][/][?timeout=MS]
 *       HOST a name (resolved within the timeout), an IPv4 address or an
 *       IPv6 address in brackets ("tcp://[fe80::1%25eth0]"); PORT 9100
 *       unless given; timeout 5000 ms unless given.
 *   serial:DEVICE[?baud=N][&data=7|8][&parity=none|even|odd][&stop=1|2]
 *         [&flow=none|rtscts|dtrdsr|xonxoff][&hupcl=on|off][&timeout=MS]
 *       DEVICE a path ("/dev/ttyUSB0", better the stable
 *       "/dev/serial/by-id/..." the device list gives) or "COMn"; baud
 *       9600 unless given. Without flow control a long job (a logo) can
 *       overrun a serial printer's small buffer. Linux has no DTR/DSR flow
 *       control (set the printer to RTS/CTS). hupcl=on drops DTR and RTS
 *       at the close (Linux; they stay up by default).
 *   lpt:DEVICE[?timeout=MS]
 *       DEVICE a path ("/dev/usb/lp0") or "LPTn".
 *   usb:  usb://VVVV:PPPP   (the first USB printer; by hexadecimal ids)
 *       with ?serial=S to choose one of several identical printers, and
 *       &timeout=MS. Linux: &port=1-1.2 names the device's place on the
 *       bus (identical printers without serial numbers), &interface=N the
 *       interface to print on (a printer in a vendor-specific mode).
 *   queue:NAME[?wait=MS][&everywhere=raw][&timeout=MS]
 *       a raw job on the named print queue of the system's spooler
 *       ("queue:Receipts"; "queue:%5C%5Cserver%5CReceipts" for a shared
 *       Windows queue), as TlOpenQueueA does. Linux: wait=MS makes the
 *       close follow the job until it has printed; everywhere=raw sends
 *       the raw job even to an IPP Everywhere queue.
 *
 * In DEVICE and in values %XX stands for the byte XX. timeout= sets the
 * I/O timeout of serial, parallel and USB streams (otherwise the driver's
 * 5 s). Line settings, timeouts and serial numbers need the driver's
 * optional entries (TilloroDriverOptional.h, which our driver has); with a
 * driver that lacks one, such an address fails with TL_ERROR_MISSING_ENTRY.
 * A malformed address fails with TL_ERROR_BAD_ARGUMENT and a message that
 * quotes the bad part. TlOpenUriA takes 8-bit text as TlOpenCom2 does,
 * TlOpenUriW wide text, which it converts to UTF-8 directly on every
 * platform; wide text that is not valid (an unpaired surrogate) fails with
 * TL_ERROR_BAD_ARGUMENT. Numbers out of their range, an escape that
 * stands for a control character (%0A) and IPv4 hosts in any form but four
 * decimal numbers ("127.1", "0x7f000001") fail the same way.
 */
TILLORO_API StreamHandle TILLORO_CALL TlOpenUriA(const char* uri);
TILLORO_API StreamHandle TILLORO_CALL TlOpenUriW(const wchar_t* uri);

/*
 * Print queues: TlOpenQueueA/W begin a raw job on the named queue of the
 * system's spooler (Windows: a printer name as the Printers folder shows
 * it, or "\\server\name"; Linux: a CUPS queue). The bytes written reach
 * the printer unchanged. TlClose ends the job and hands it to the spooler,
 * which prints it when the printer is ready; when the spooler refuses it
 * or does not answer in time, TlLastError and TlLastErrorMessage say why
 * right after TlClose (which clears them only when the spooler took the
 * job). TlAbandon withdraws the job instead. A queue takes jobs only:
 * TlRead fails with TL_ERROR_NOT_SUPPORTED. Needs the driver's optional
 * queue entries (TL_ERROR_MISSING_ENTRY without them). TlOpenQueueW
 * converts the name to UTF-8 directly, as TlOpenUriW does.
 */
TILLORO_API StreamHandle TILLORO_CALL TlOpenQueueA(const char* queueName);
TILLORO_API StreamHandle TILLORO_CALL TlOpenQueueW(const wchar_t* queueName);

/*
 * Printer status, from the real-time status requests DLE EOT 1 to 4 that
 * receipt printers answer with one byte each. Every flag is 1 (yes), 0
 * (no) or -1 (not known: the printer did not answer the request that
 * reports it). Nothing is guessed from a missing answer.
 */
typedef struct TlPrinterStatus {
    int answered;           /* bit n-1 set when DLE EOT n was answered */
    unsigned char raw[4];   /* the replies to DLE EOT 1..4; 0 where none */
    int online;             /* DLE EOT 1: not offline */
    int drawer;             /* DLE EOT 1: drawer connector pin 3 is high */
    int feedButton;         /* DLE EOT 1: the feed button is pressed */
    int coverOpen;          /* DLE EOT 2 */
    int paperNearEnd;       /* DLE EOT 4 */
    int paperOut;           /* DLE EOT 4, or DLE EOT 2 (stopped at paper end) */
    int mechanicalError;    /* DLE EOT 3 */
    int autocutterError;    /* DLE EOT 3 */
    int unrecoverableError; /* DLE EOT 3 */
    int recoverableError;   /* DLE EOT 3: recovers by itself */
    int error;              /* DLE EOT 2 or 3: any error */
} TlPrinterStatus;

/* Set in TlPrinterStatus.answered when the flags came from the port status
 * (TlPortStatus) because the printer answered no status request. */
#define TL_ANSWERED_PORT_STATUS 0x100

/*
 * Sends DLE EOT 1 to 4 on stream and decodes the answers into *status,
 * within timeoutMs in all (0 or less: 2000). A printer that does not answer
 * DLE EOT 1 is not asked the rest. Returns the number of requests answered
 * (0..4); 0 records TL_ERROR_TIMED_OUT ("no answer"), -1 a bad argument
 * (or a print queue stream, which is not asked: TL_ERROR_NOT_SUPPORTED).
 * When none was answered on a USB or parallel stream whose port status can
 * be read (TlPortStatus), the flags come from that instead and the call
 * returns 1 (see TlPortStatus).
 * Each answer is taken from the stream's reader (Reads, at the top): bytes
 * waiting before the query and whatever else arrives stay for TlRead, and
 * an answer comes only after its request was written. An answer counts only
 * where the reader understood the bytes around it: when a reply comes among
 * bytes that are none of the printer's answers (as on a serial line at the
 * wrong baud rate), no flag is set, the call returns 0 and records
 * TL_ERROR_IO with "<printer>: unreadable replies (is the baud rate
 * right?)" (on a serial line; "unreadable replies" elsewhere). With a
 * driver that lacks "ReadWithin" each wait is the stream's own I/O
 * timeout, so the call may take longer than timeoutMs. Use it between
 * jobs: a printer busy with a long job may answer late.
 */
TILLORO_API int TILLORO_CALL TlQueryStatus(StreamHandle stream, int timeoutMs,
                                           TlPrinterStatus* status);

/*
 * The port status of a USB or parallel printer, which it reports even when
 * it sends nothing back: the IEEE 1284 status byte (TL_PORT_...; the other
 * bits mean nothing), or -1 where it cannot be told, with the reason in
 * TlLastError: TL_ERROR_NOT_SUPPORTED for network and serial streams (the
 * driver is not asked) and for a port or device without it,
 * TL_ERROR_MISSING_ENTRY for a driver without the optional "GetPortStatus"
 * entry, the driver's reason otherwise. It tells paper empty, selected (on
 * line) and error, nothing more: not a cover open, not paper near its end.
 *
 * When a printer answers no DLE EOT request, TlQueryStatus falls back on
 * it: online is 1 when selected, paperOut 1 when the paper is empty, error
 * 1 when TL_PORT_NOT_ERROR is clear (each 0 otherwise), every other flag
 * -1 and raw all 0; answered is TL_ANSWERED_PORT_STATUS, TlLastError is
 * cleared and the call returns 1. When the port status cannot be read
 * either, TlQueryStatus returns 0 with its "no answer" reason.
 */
#define TL_PORT_NOT_ERROR 0x08
#define TL_PORT_SELECTED 0x10
#define TL_PORT_PAPER_EMPTY 0x20
TILLORO_API int TILLORO_CALL TlPortStatus(StreamHandle stream);

/*
 * Folds one reply byte to DLE EOT request (1..4) into *status, for callers
 * that query themselves. Start from a status filled by TlClearStatus.
 * Returns 1 when reply is a status reply, else 0 (status unchanged).
 */
TILLORO_API void TILLORO_CALL TlClearStatus(TlPrinterStatus* status);
TILLORO_API int TILLORO_CALL TlDecodeStatus(int request, unsigned char reply,
                                            TlPrinterStatus* status);

/*
 * Listing printers.
 *
 * TlListPrinters: the printers and ports attached to this machine as the
 * driver finds them (USB printers with their ids, serial number, maker
 * and product, and on Windows the spooler port and queue that use them;
 * serial ports; parallel devices; print queues). Needs the driver's
 * optional "ListDevices" entry; without it the list is empty and
 * TL_ERROR_MISSING_ENTRY is recorded.
 *
 * TlProbeNetwork: the hosts of an IPv4 range ("192.168.1.0/24", at most
 * /20) that accept a connection on port (0: 9100), tried 64 at a time
 * with timeoutMs each (0 or less: 500), so the whole probe takes about
 * timeoutMs times the number of addresses / 64. NULL for a bad range.
 *
 * Each entry has the fields below, as UTF-8 text ("" where unknown); the
 * address is the printer address (TlOpenUriA) that opens exactly this
 * printer. The list is the caller's until TlFreePrinterList.
 */
typedef struct TlPrinterList TlPrinterList;
enum TlPrinterFieldId {
    TL_FIELD_KIND = 0,         /* "usb", "serial", "lpt", "queue" or "tcp" */
    TL_FIELD_ADDRESS = 1,      /* "usb://04b8:0e15?serial=X", "tcp://10.0.0.5", ... */
    TL_FIELD_VENDOR_ID = 2,    /* four hex digits, USB only */
    TL_FIELD_PRODUCT_ID = 3,   /* four hex digits, USB only */
    TL_FIELD_SERIAL = 4,       /* the USB serial number */
    TL_FIELD_MANUFACTURER = 5,
    TL_FIELD_PRODUCT = 6,
    TL_FIELD_PATH = 7,         /* the system's path or port name */
    TL_FIELD_PORT = 8,         /* the spooler's port of a USB printer ("USB001"); a queue's device */
    TL_FIELD_QUEUE = 9,        /* the print queue that prints to it; a queue's own name */
    TL_FIELD_COUNT = 10
};
TILLORO_API TlPrinterList* TILLORO_CALL TlListPrinters(void);
TILLORO_API TlPrinterList* TILLORO_CALL TlProbeNetwork(const char* range, unsigned short port,
                                                      int timeoutMs);
TILLORO_API int TILLORO_CALL TlPrinterCount(const TlPrinterList* list);
/* NULL for an index or field out of range. Valid until the list is freed. */
TILLORO_API const char* TILLORO_CALL TlPrinterField(const TlPrinterList* list, int index,
                                                    int field);
TILLORO_API void TILLORO_CALL TlFreePrinterList(TlPrinterList* list);

/*
 * The USB hot-plug monitor for C (and C#) callers, who cannot subclass
 * TilloroUsbHotplug: TlHotplugStart starts a monitor that calls callback
 * once for every USB device plugged in (TL_USB_ARRIVED) or removed
 * (TL_USB_REMOVED), on the monitor's own thread, with user passed through.
 * device says which device it was where the platform tells (Linux: ids,
 * serial number and sysfs path; Windows: ids, serial number and interface
 * path of USB device and USB printer interfaces), and is NULL where it does
 * not (a Windows broadcast about a volume or port). Its strings are valid
 * only during the call. On Windows a USB printer's arrival is reported
 * when the printer class driver serves it, so the printer can be opened
 * from the callback.
 *
 * The callback must return quickly and must not call TlHotplugStop on its
 * own monitor. TlHotplugStop stops the monitor, waits until no callback is
 * running and none will follow, and frees it. NULL from TlHotplugStart:
 * no thread could be started (the last error says why).
 */
enum TlUsbEventId { TL_USB_ARRIVED = 1, TL_USB_REMOVED = 2 };
typedef struct TlUsbDeviceInfo {
    int vendorId;             /* -1 where unknown */
    int productId;            /* -1 where unknown */
    const char* serialNumber; /* "" where unknown */
    const char* path;         /* "" where unknown */
} TlUsbDeviceInfo;
typedef void(TILLORO_CALL* TlHotplugCallback)(int event, const TlUsbDeviceInfo* device,
                                              void* user);
typedef struct TlHotplug TlHotplug;
TILLORO_API TlHotplug* TILLORO_CALL TlHotplugStart(TlHotplugCallback callback, void* user);
TILLORO_API void TILLORO_CALL TlHotplugStop(TlHotplug* monitor);

/*
 * The version of the loaded library, "MAJOR.MINOR.PATCH" (static text), so
 * a program can tell which library it got at run time; TilloroVersion.h
 * has the version of the headers it was compiled with.
 */
TILLORO_API const char* TILLORO_CALL TlVersion(void);

/*
 * Log callback: the lines of the TILLORO_DEBUG log, for the program's own
 * log. From the call on, every line of level <= level (TL_LOG_ERROR: only
 * failed calls; TL_LOG_INFO: also every bind, open, close and status
 * answer) is passed to callback as callback(level, line, user), whether or
 * not TILLORO_DEBUG is set (which still writes standard error as well).
 * line is one line of UTF-8 without its line end, valid only during the
 * call, beginning "tilloro: " for TilloroEx's own steps and "tilloro
 * driver: " for the printer driver library's (our driver passes its lines
 * on; a driver without that entry logs only where it logs).
 *
 * The callback runs on the thread that logs (any thread that calls this
 * library, and the hot-plug monitor's), possibly on several at once; it
 * must return quickly, and it may call TlSetLogCallback. NULL stops the
 * lines; one being delivered on another thread may still arrive after the
 * call returns, so user must stay valid until the program is sure no call
 * of this library is running. In C++ a lambda without captures converts to
 * TlLogCallback:
 *
 *     TlSetLogCallback([](int, const char* line, void*) { myLog(line); },
 *                      TL_LOG_INFO, nullptr);
 */
#define TL_LOG_ERROR 1
#define TL_LOG_INFO 2
typedef void(TILLORO_CALL* TlLogCallback)(int level, const char* line, void* user);
TILLORO_API void TILLORO_CALL TlSetLogCallback(TlLogCallback callback, int level, void* user);

/*
 * Closes and destroys the stream as TlClose does, except that the job of a
 * print queue stream is withdrawn instead of handed to the spooler, so that
 * nothing of it prints: for a program that cannot complete a job (an input
 * that failed half way, an error while the receipt was being made). Right
 * after it, TlLastError is TL_ERROR_NONE when the job was withdrawn (or a
 * failed write had withdrawn it already), else says why it could not be;
 * with a driver that lacks the optional "AbandonQueue" entry the job is
 * handed over as by TlClose and TL_ERROR_MISSING_ENTRY recorded. Other
 * streams close exactly as with TlClose: what was written may already have
 * reached the printer. NULL: no effect.
 */
TILLORO_API void TILLORO_CALL TlAbandon(StreamHandle stream);

/*
 * Print confirmation: waits up to timeoutMs for the printer's answer to the
 * request GS ( H fn 48 with the process id id (exactly four characters
 * 0x20..0x7E; TlReceiptConfirm in TilloroReceipt.h ends a receipt with it),
 * which it sends once everything before the request has printed: 37 22 id
 * 00. The request must have been written on this stream; an answer read
 * before the write that carried it began never counts, so a late answer to
 * an earlier receipt cannot confirm a later one. Ids must still differ
 * between receipts (a counter, a time stamp): the printer's answer to an
 * earlier receipt with the same id that was never read before the new one
 * was written cannot be told from the new one's.
 *
 * While it waits it asks the printer's status (DLE EOT, at most every
 * 500 ms, the first halfway through a wait shorter than a second) and looks
 * at status frames the printer pushes (GS a), and returns 0 as soon as
 * either says the printer cannot print. The whole call, its status
 * requests included, fits in timeoutMs, except that with a driver that
 * lacks "ReadWithin" each read waits the stream's own I/O timeout. Other
 * bytes the printer sends meanwhile stay for TlRead (Reads, at the top).
 *
 * Returns 1 when printed. 0 when not, with the reason naming the printer:
 *   "<printer>: not printed: paper out" (or "cover open", "offline",
 *       "printer error"), TL_ERROR_TIMED_OUT, as soon as the status says so;
 *   "<printer>: not printed: unreadable replies ...", TL_ERROR_IO, when the
 *       replies are not the printer's answers (see TlQueryStatus);
 *   "<printer>: not printed within N ms: no answer" (or "no confirmation
 *       (the printer is online and reports no error)"), TL_ERROR_TIMED_OUT,
 *       when the time ran out;
 *   "<printer>: not printed within N ms: the connection failed",
 *       TL_ERROR_DISCONNECTED.
 * -1 for a NULL stream or an id that is not four such characters
 * (TL_ERROR_BAD_ARGUMENT), and for a print queue stream, which answers
 * nothing (TL_ERROR_NOT_SUPPORTED, whatever the id, without reading or
 * writing anything: a program may call TlWaitPrinted(stream, NULL, 0, NULL)
 * before it sends a receipt, to learn whether it can be confirmed). status,
 * when not NULL, gets the last status the printer gave during the wait
 * (cleared when none).
 */
TILLORO_API int TILLORO_CALL TlWaitPrinted(StreamHandle stream, const char* id, int timeoutMs,
                                           TlPrinterStatus* status);

/*
 * Status events: a printer that stays connected tells its changes.
 *
 * TlWatchStatus asks the printer to push its status whenever one of the
 * kinds changes (GS a kinds; kinds 0: all four) and calls callback on a
 * library thread (as the hot-plug callback runs) with the decoded status:
 * first once with the current status, then once per change. GS a is sent
 * again after every ESC @ the program writes (some printers forget it). A
 * printer that pushes nothing within 2 s is asked DLE EOT 1 to 4 every 2 s
 * instead; such statuses have answered without TL_ANSWERED_PUSHED. A
 * pushed status has answered = TL_ANSWERED_PUSHED, raw all 0 and every
 * flag known.
 *
 * When the connection fails (reset, keepalive, user timeout, unplugged)
 * the callback gets TL_STATUS_DISCONNECTED, with every flag -1 and the
 * reason in TlLastErrorMessage of that thread, and the watch ends (the
 * program still calls TlUnwatchStatus).
 *
 * While a watch is on: TlQueryStatus returns at once what the watch learnt
 * last (4 for a pushed status) when it has learnt anything; TlWaitPrinted
 * fails as soon as a pushed status says paper out, cover open, offline or
 * an error; TlRead and the stream's read() never return the pushed frames
 * nor the answers to the watch's own requests (they are the watch's),
 * and return everything else the printer sends, in order. TlRead, TlWrite
 * and the status functions may be called from any thread meanwhile.
 *
 * Returns NULL with the reason: a NULL or closed stream, a NULL callback,
 * kinds outside 0..15 or a stream watched already (TL_ERROR_BAD_ARGUMENT),
 * a print queue stream (TL_ERROR_NOT_SUPPORTED). One watch per stream.
 *
 * TlUnwatchStatus sends GS a 0 and returns once no callback runs; it may
 * be called from the callback (the watch then ends when the callback
 * returns). Closing the stream ends its watch too (TlUnwatchStatus is
 * still needed to free it). Frames the printer pushes while nothing
 * reads are kept only as far as the socket's or the serial driver's
 * buffer goes. Not for VB6/VBA (the callback runs on a thread of ours):
 * there is no stdcall form.
 */
#define TL_PUSH_DRAWER 1 /* the bits of GS a */
#define TL_PUSH_ONLINE 2
#define TL_PUSH_ERROR 4
#define TL_PUSH_PAPER 8
#define TL_ANSWERED_PUSHED 0x200 /* in TlPrinterStatus.answered */
#define TL_STATUS_CHANGED 1
#define TL_STATUS_DISCONNECTED 2
typedef void(TILLORO_CALL* TlStatusCallback)(int event, const TlPrinterStatus* status, void* user);
typedef struct TlStatusWatch TlStatusWatch;
TILLORO_API TlStatusWatch* TILLORO_CALL TlWatchStatus(StreamHandle stream, int kinds, TlStatusCallback callback,
                                                      void* user);
TILLORO_API void TILLORO_CALL TlUnwatchStatus(TlStatusWatch* watch);

#ifdef __cplusplus
}

#include <functional>
#include <memory>

#include "TilloroStreams.h"

/*
 * For C++: what the flat functions above do for handles, for stream
 * objects. Each records the calling thread's last error (TlLastError,
 * TlLastErrorMessage) as its flat function does; none throws.
 */

/* TlWaitPrinted for a stream object. */
TILLORO_API int tilloroWaitPrinted(TilloroStream& stream, const char* id, int timeoutMs,
                                   TlPrinterStatus* status = nullptr);

/* TlQueryStatus for a stream object: DLE EOT 1 to 4 asked and decoded into
 * status within timeoutMs (0 or less: 2000). Returns the number of
 * requests answered (0..4), 1 when the flags came from the port status, -1
 * for a print queue or a stream that is not open. */
TILLORO_API int tilloroQueryStatus(TilloroStream& stream, int timeoutMs, TlPrinterStatus& status);

/* TlPortStatus for a stream object: the IEEE 1284 status byte of a USB or
 * parallel printer (TL_PORT_...), or -1 with the reason. */
TILLORO_API int tilloroPortStatus(TilloroStream& stream);

/*
 * TlWatchStatus for C++: the watch lasts as long as the object returned
 * (destroying it, or end(), is TlUnwatchStatus). An object that holds no
 * watch (the start failed: the reason is in TlLastErrorMessage) is false.
 * Exceptions the function throws end at the library's thread: they are
 * caught and dropped.
 *
 *     TilloroStatusWatch watch = tilloroWatchStatus(*printer, 0,
 *         [](int event, const TlPrinterStatus& s) { ... });
 */
class TilloroStatusWatch {
public:
    using Function = std::function<void(int, const TlPrinterStatus&)>;
    TilloroStatusWatch() = default;
    TilloroStatusWatch(TilloroStream& stream, int kinds, Function function)
        : function_(new Function(std::move(function))) {
        watch_ = TlWatchStatus(&stream, kinds, &TilloroStatusWatch::call, function_.get());
    }
    TilloroStatusWatch(TilloroStatusWatch&& other) noexcept
        : watch_(other.watch_), function_(std::move(other.function_)) {
        other.watch_ = nullptr;
    }
    TilloroStatusWatch& operator=(TilloroStatusWatch&& other) noexcept {
        if (this != &other) {
            end();
            watch_ = other.watch_;
            function_ = std::move(other.function_);
            other.watch_ = nullptr;
        }
        return *this;
    }
    TilloroStatusWatch(const TilloroStatusWatch&) = delete;
    TilloroStatusWatch& operator=(const TilloroStatusWatch&) = delete;
    ~TilloroStatusWatch() { end(); }

    /* TlUnwatchStatus; not from the function itself. */
    void end() {
        if (watch_) TlUnwatchStatus(watch_);
        watch_ = nullptr;
        function_.reset();
    }
    explicit operator bool() const { return watch_ != nullptr; }

private:
    static void TILLORO_CALL call(int event, const TlPrinterStatus* status, void* user) {
        try {
            (*static_cast<Function*>(user))(event, *status);
        } catch (...) {
        }
    }
    TlStatusWatch* watch_ = nullptr;
    std::unique_ptr<Function> function_;
};

inline TilloroStatusWatch tilloroWatchStatus(TilloroStream& stream, int kinds,
                                             std::function<void(int, const TlPrinterStatus&)> function) {
    return TilloroStatusWatch(stream, kinds, std::move(function));
}

/*
 * Printer addresses for C++: opens the printer at an address, any
 * transport, as TlOpenUriA and TlOpenUriW do (the forms are listed at
 * TlOpenUriA).
 *
 *     std::unique_ptr<TilloroStream> printer = TilloroAddress::open("tcp://10.0.0.5");
 *     if (!printer) std::cerr << TlLastErrorMessage() << "\n";
 */
class TILLORO_API TilloroAddress {
public:
    /* The open stream, owned by the caller (destroying it closes it, as
     * TlClose does); null when the open failed, with the reason in
     * TlLastError/TlLastErrorMessage. 8-bit text as TlOpenUriA takes it. */
    static std::unique_ptr<TilloroStream> open(const char* address);
    /* The same with wide text, converted as TlOpenUriW converts it. */
    static std::unique_ptr<TilloroStream> open(const wchar_t* address);

    TilloroAddress() = delete;
};
#endif

#endif /* TILLORO_API_H */

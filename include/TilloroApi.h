/*
 * TilloroApi.h - the flat C interface of TilloroEx.
 *
 * Fourteen plain functions that open a receipt printer connection into an
 * opaque StreamHandle, move raw bytes through it and close it. The header is
 * valid C99 and C++; every function has C linkage, is exported under its
 * plain name and uses the C calling convention (TILLORO_CALL).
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
 *     reason and duration. Unset, nothing is logged.
 *
 * Driver library
 *     Port I/O is done by a printer driver library (TilloroDriver.h) that is
 *     loaded once per process and never unloaded: "Tilloro.dll" on Windows,
 *     "libTilloro.so" on Linux, found through the platform's library search,
 *     unless TlApiInitA/TlApiInitW named another file before the first open.
 *
 * Text
 *     Functions without a suffix or with "W" take wide text (wchar_t: UTF-16
 *     on Windows, UTF-32 on Linux). The others take 8-bit text: the ANSI
 *     code page on Windows, UTF-8 on Linux.
 *
 * Timeouts
 *     Every call blocks on the caller's thread for as long as the driver
 *     call does. Network opens pass a timeout to the driver (5000 unless
 *     given; our driver reads it as milliseconds).
 *
 * Threads
 *     A StreamHandle is used by one thread at a time. Different handles may
 *     be used from different threads. Binding the driver and creating or
 *     destroying network streams are safe from several threads at once.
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

/* Closes and destroys the stream; the handle is invalid afterwards. NULL: no effect. */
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

#ifdef __cplusplus
}
#endif

#endif /* TILLORO_API_H */

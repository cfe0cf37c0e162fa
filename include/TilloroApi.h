/*
 * TilloroApi.h - the flat C interface of TilloroEx.
 *
 * Fourteen plain functions that open a receipt printer connection into an
 * opaque StreamHandle, move raw bytes through it and close it. The header is
 * valid C99 and C++; every function has C linkage, is exported under its
 * plain name and uses the C calling convention (TILLORO_CALL).
 *
 * Errors
 *     There are no error codes. An open returns NULL when anything fails
 *     (no driver library, a missing driver entry, the driver refusing, no
 *     memory) and leaves nothing behind. TlRead and TlWrite return the
 *     driver's count unchanged, or 0 for a NULL handle or a missing entry.
 *     No function lets an exception escape.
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

#ifdef __cplusplus
}
#endif

#endif /* TILLORO_API_H */

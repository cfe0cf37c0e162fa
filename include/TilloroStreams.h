/*
 * TilloroStreams.h - the printer stream classes.
 *
 * TilloroStream is the abstract byte stream; TilloroCom (serial),
 * TilloroLpt (parallel), TilloroNet (TCP/IP), TilloroUsb (USB) and
 * TilloroQueue (a print queue of the system's spooler) are its transports. Each concrete class has its own open() overloads; everything
 * after the open goes through the virtual operations of TilloroStream.
 *
 * Errors
 *     The classes throw nothing of their own. A failed open shows as
 *     isOpen() == false; read() and write() return the driver's count
 *     unchanged, or 0 when the driver library lacks the entry (or, for USB,
 *     when the stream refuses the call). Only the standard library can throw
 *     here: std::bad_alloc from a wide-name open, std::system_error from a
 *     lock.
 *
 *     Why: every open, read, write and close records the calling thread's
 *     last error exactly as the flat functions do (TlLastError and
 *     TlLastErrorMessage in TilloroApi.h): after a failed
 *     TilloroNet::open(ip, port, timeout) they report what they report
 *     after TlOpenNet3(ip, port, timeout), and a success clears them.
 *
 * Replies
 *     read() returns first the bytes that tilloroQueryStatus and
 *     tilloroWaitPrinted (TilloroApi.h) read and did not take as their own
 *     answers, in the order they came, without a driver call; then it reads
 *     from the driver. See "Reads" in TilloroApi.h. While a status watch is
 *     on (TlWatchStatus, tilloroWatchStatus), read() never returns the
 *     frames the printer pushes nor the answers to the watch's own
 *     requests: they are the watch's; everything else it returns as before.
 *
 * Driver binding
 *     Constructing any stream loads the printer driver library if it is not
 *     bound yet (see TlApiInitA). A stream constructed while no library can
 *     be loaded is still usable: its opens fail.
 *
 * Ownership and copies
 *     A stream owns its driver handle(s) and releases them in close() and in
 *     its destructor. Streams cannot be copied (a copy would close the same
 *     handle twice).
 *
 * Threads
 *     A stream object is used by one thread at a time; different objects
 *     may be used from different threads. Calls block on the caller's
 *     thread for as long as the driver call does. (Outside that rule, a
 *     close() of a network stream while another thread's write waits on
 *     it makes our driver end that write at once.)
 *
 * Re-opening
 *     open() on a serial, parallel or network stream that is already open
 *     replaces its handle without closing the old connection, which then
 *     stays open in the driver: close() first. A USB stream ignores open()
 *     while it is open. read() and write() on a closed serial, parallel or
 *     network stream still call the driver, with the negative handle.
 */
#ifndef TILLORO_STREAMS_H
#define TILLORO_STREAMS_H

#include <stddef.h> /* wchar_t */

#include "TilloroExport.h"

namespace tilloro {
struct StreamAccess;
}

class TILLORO_API TilloroStream {
public:
    /* Binds the driver library if it is not bound yet. */
    TilloroStream();
    /* Destroying through a TilloroStream pointer closes the concrete stream. */
    virtual ~TilloroStream();

    TilloroStream(const TilloroStream&) = delete;
    TilloroStream& operator=(const TilloroStream&) = delete;

    /* True while the stream holds an open driver handle. */
    virtual bool isOpen() = 0;
    /* Releases the driver handle(s); the object can be opened again. */
    virtual void close() = 0;
    /* Sends length bytes from data; returns the driver's count. */
    virtual int write(const char* data, int length) = 0;
    /* Reads up to length bytes into buffer; returns the driver's count. */
    virtual int read(char* buffer, int length) = 0;

    /* close() with its outcome: false when the close could not confirm
     * that the printer (or a queue's spooler) took everything written,
     * true otherwise. What "took" means, and why it failed, is as after
     * TlClose (see TilloroApi.h): close() itself records the same
     * outcome in TlLastError/TlLastErrorMessage for the calling thread.
     * With a driver that cannot report a close's outcome, true. */
    bool closeChecked();
};

/*
 * Network printer. The driver's network service ("InitNetSev") is started
 * when the first TilloroNet of the process is constructed and stopped
 * ("CloseNetServ") when the last one is destroyed, whether or not any of
 * them connected; close() does not stop it.
 */
class TILLORO_API TilloroNet : public TilloroStream {
public:
    TilloroNet();
    ~TilloroNet() override;

    /* Connects to ip (passed to the driver unchanged) at port. */
    void open(const char* ip, unsigned short port, int timeout);

    bool isOpen() override;
    void close() override;
    int write(const char* data, int length) override;
    int read(char* buffer, int length) override;

protected:
    int handle;

private:
    friend struct tilloro::StreamAccess;  /* the library's address opens */
};

/*
 * USB printer. The device is opened twice with the same arguments: the
 * first handle is held while the stream is open, the second carries every
 * read and write. If either open fails, both are released.
 */
class TILLORO_API TilloroUsb : public TilloroStream {
public:
    TilloroUsb();
    ~TilloroUsb() override;

    /* Opens the printer with these ids; does nothing if already open. */
    void open(int vendorId, int productId);
    /* Opens the driver's default USB printer; does nothing if already open. */
    void open();

    bool isOpen() override;
    void close() override;
    /* 0 without a driver call when not open, data is null or length <= 0. */
    int write(const char* data, int length) override;
    /* 0 without a driver call when not open, buffer is null or length <= 0. */
    int read(char* buffer, int length) override;

protected:
    int handle;
    int ioHandle;

private:
    friend struct tilloro::StreamAccess;  /* the library's address opens */
};

/*
 * Serial printer. The four 8-bit parameters after the baud rate are
 * accepted for compatibility and not used: the driver interface carries
 * only the port name and the baud rate, which is passed on unchecked.
 */
class TILLORO_API TilloroCom : public TilloroStream {
public:
    TilloroCom();
    ~TilloroCom() override;

    void open(const char* port, int baudRate, unsigned char = 0, unsigned char = 0,
              unsigned char = 0, unsigned char = 0);
    /* Converts port to 8-bit text (ANSI code page on Windows, UTF-8 on
     * Linux); a name that cannot be converted opens as an empty name. */
    void open(const wchar_t* port, int baudRate, unsigned char = 0, unsigned char = 0,
              unsigned char = 0, unsigned char = 0);

    bool isOpen() override;
    void close() override;
    int write(const char* data, int length) override;
    int read(char* buffer, int length) override;

protected:
    int handle;

private:
    friend struct tilloro::StreamAccess;  /* the library's address opens */
};

/* Parallel printer. The port name goes to the driver unchanged. */
class TILLORO_API TilloroLpt : public TilloroStream {
public:
    TilloroLpt();
    ~TilloroLpt() override;

    void open(const char* port);
    void open(const wchar_t* port);

    bool isOpen() override;
    void close() override;
    int write(const char* data, int length) override;
    int read(char* buffer, int length) override;

protected:
    int handle;

private:
    friend struct tilloro::StreamAccess;  /* the library's address opens */
};

/*
 * Print queue of the system's spooler: a raw job whose bytes reach the
 * printer unchanged (Windows: a printer name, or "\\server\name"; Linux:
 * a CUPS queue). It goes through the driver's optional entries "OpenQueue",
 * "WriteQueue" and "CloseQueue" (TilloroDriverOptional.h); without all
 * three, open() fails. A queue takes jobs only: read() returns -1 without
 * a driver call.
 */
class TILLORO_API TilloroQueue : public TilloroStream {
public:
    TilloroQueue();
    /* Ends the job as close() does; while an exception unwinds the stack
     * (the job was left half made) it withdraws the job as abandon()
     * does. */
    ~TilloroQueue() override;

    /* Begins a job on the named queue (UTF-8; the ANSI code page is also
     * taken on Windows); timeout in milliseconds bounds each request to the
     * spooler (0: the driver's default). Does nothing if already open. */
    void open(const char* queueName, int timeout = 0);
    /* Converts the name to UTF-8 (directly, on Windows too); a name that
     * is not valid text (an unpaired surrogate) opens nothing. */
    void open(const wchar_t* queueName, int timeout = 0);

    bool isOpen() override;
    /* Ends the job and hands it to the spooler; the outcome is only
     * recorded (TlLastError, as after TlClose). */
    void close() override;
    /* As close(), with the outcome: 0 when the spooler took the job, -1 when
     * it failed (TlLastErrorMessage says why, as after TlClose) or nothing was
     * open. The stream is closed either way. */
    int finish();
    /* Withdraws the job instead of ending it, so that nothing of it
     * prints: 0 when the spooler removed it (or a failed write had done so
     * already), -1 when it could not be withdrawn (TlLastErrorMessage says
     * why) or nothing was open. With a driver that
     * lacks the optional "AbandonQueue" entry the job is ended as by
     * close() and -1 returned. The stream is closed either way. */
    int abandon();
    /* Adds bytes to the job; 0 without a driver call when not open, data is
     * null or length <= 0. */
    int write(const char* data, int length) override;
    /* -1: a print queue cannot be read. */
    int read(char* buffer, int length) override;

protected:
    int handle;
};

#endif /* TILLORO_STREAMS_H */

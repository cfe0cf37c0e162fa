/*
 * TilloroSpool.h - a durable receipt spool in TilloroEx.
 *
 * A program submits each receipt to a spool, a directory on the local
 * disk, and goes on with the sale; a worker thread sends the receipts to
 * the printer in order, and keeps them while the printer is off, out of
 * paper or rebooting. Each receipt is sent with a print confirmation
 * request (GS ( H fn 48), so the spool knows which receipts really
 * printed, which were never delivered and which are unknown:
 *
 *   PRINTED  the printer's confirmation arrived (it answers once
 *            everything before the request has printed);
 *   QUEUED   waiting, or sent back to waiting because not one byte of it
 *            was handed over (the printer could not be opened, its status
 *            request or the write failed before any byte went);
 *   UNKNOWN  handed over (in part or whole) and not confirmed: the
 *            printer dropped the connection, never answered, or the
 *            program stopped while it was being sent. It may have printed.
 *            Under TL_DELIVERY_AT_MOST_ONCE a person decides
 *            (TlSpoolResolve); under TL_DELIVERY_AT_LEAST_ONCE such a job
 *            is queued again instead, and may print twice.
 *
 * A printer reporting paper out, cover open, offline or an error holds the
 * queue (it is asked again every half second) and the queue goes on by
 * itself when it is ready. A job the printer took and then reports paper
 * out on is waited for: the printer prints it when it has paper.
 *
 * Storage: one file per job, an append-only journal of records with a
 * CRC-32 each. A submit returns once the job's file and its name are on
 * the disk (fsync, FlushFileBuffers); the SENDING record is on the disk
 * before the first byte goes to the printer, every other change before
 * the worker goes on. A damaged or foreign file in the directory is left
 * alone and reported with its name (TlSpoolProblem, and the error log of
 * TlSetLogCallback): a damaged job is FAILED (its receipt unreadable) or
 * UNKNOWN (its state unreadable), never sent by itself.
 *
 * Several programs may open one directory: one worker sends at a time
 * (the others wait and take over when it stops); every program may
 * submit, read states, wait and resolve.
 *
 *     TlSpool* spool = TlSpoolOpen("/var/spool/till1", "tcp://10.0.0.5", TL_DELIVERY_AT_MOST_ONCE);
 *     char id[32];
 *     if (!TlSpoolSubmit(spool, receipt, length, id)) report(TlLastErrorMessage());
 *     ...
 *     if (TlSpoolWait(spool, id, 30000) == TL_JOB_UNKNOWN) ask_the_cashier(id);
 *     TlSpoolClose(spool);
 *
 * Every function records the calling thread's last error (TlLastError,
 * TlLastErrorMessage in TilloroApi.h) and lets no exception escape. On
 * Windows each is also exported as "<name>Std" with stdcall, as the flat
 * functions of TilloroApi.h are.
 */
#ifndef TILLORO_SPOOL_H
#define TILLORO_SPOOL_H

#include "TilloroApi.h"

#ifdef __cplusplus
extern "C" {
#endif

#define TL_DELIVERY_AT_MOST_ONCE 0  /* resend only what was never delivered */
#define TL_DELIVERY_AT_LEAST_ONCE 1 /* resend until confirmed; duplicates possible */

#define TL_JOB_QUEUED 0
#define TL_JOB_SENDING 1
#define TL_JOB_PRINTED 2
#define TL_JOB_UNKNOWN 3 /* handed over, not confirmed: a person decides */
#define TL_JOB_FAILED 4  /* could not be sent and will not be tried again */
#define TL_JOB_DROPPED 5

#define TL_RESOLVE_REPRINT_AS_COPY 1
#define TL_RESOLVE_DROP 2

typedef struct TlSpool TlSpool;

/*
 * Opens the spool in directory (8-bit text; created if missing, its parent
 * must exist). With an address (as TlOpenUriA takes it), a worker thread
 * sends its jobs to that printer under the delivery rule; with NULL, the
 * spool is only submitted to and read. A job a stopped worker was sending
 * (SENDING) is settled now when no worker runs: UNKNOWN under at most
 * once, QUEUED under at least once. NULL on failure (a NULL or empty
 * directory, a malformed address, a bad delivery: TL_ERROR_BAD_ARGUMENT;
 * a directory that cannot be created or locked: TL_ERROR_IO).
 *
 * The worker opens the printer (again after each failure, waiting 0.25 s,
 * then twice as long each time up to 8 s), asks its status before each
 * job, sends it with a confirmation request whose 4-character id no
 * earlier send from this spool used, and waits for the answer up to three
 * times the address's I/O timeout (15 s by default), longer while the
 * printer reports paper out, cover open or offline. The printer must
 * answer status requests and print confirmation requests (GS ( H): one
 * that answers no status request is not sent to, and a print queue
 * (queue:NAME), which answers nothing, is refused (TL_ERROR_BAD_ARGUMENT).
 */
TILLORO_API TlSpool* TILLORO_CALL TlSpoolOpen(const char* directory, const char* address, int delivery);

/*
 * Stores length bytes (the receipt as the printer takes it, length > 0)
 * as a new job at the end of the queue and writes its id, a NUL-terminated
 * text of fewer than 32 characters, into id (NULL: not wanted). Returns 1
 * once the job is on the disk (it survives a crash of the program or a
 * power cut from then on), 0 on failure with the reason.
 */
TILLORO_API int TILLORO_CALL TlSpoolSubmit(TlSpool* spool, const void* data, int length, char id[32]);

/* The job's state (TL_JOB_...), read from the disk; -1 for an id that is
 * not in the spool. */
TILLORO_API int TILLORO_CALL TlSpoolState(TlSpool* spool, const char* id);

/*
 * Settles a job: TL_RESOLVE_REPRINT_AS_COPY queues an UNKNOWN job again,
 * to be printed with a line "COPY" at its top; TL_RESOLVE_DROP drops a
 * QUEUED, UNKNOWN or FAILED job. Returns 1 when done, 0 when the job's
 * state does not allow it (the reason says which it is), -1 for an id not
 * in the spool or an unknown how. A damaged job's file is not written to:
 * move it away by hand.
 */
TILLORO_API int TILLORO_CALL TlSpoolResolve(TlSpool* spool, const char* id, int how);

/*
 * Waits up to timeoutMs until the job has left QUEUED and SENDING, and
 * returns its state then (still QUEUED or SENDING when the time ran out);
 * -1 for an id not in the spool. A job sent by another program's worker is
 * seen within a tenth of a second.
 */
TILLORO_API int TILLORO_CALL TlSpoolWait(TlSpool* spool, const char* id, int timeoutMs);

/*
 * Stops the worker and closes the spool. A job the printer has taken is
 * waited for first (at most the confirmation wait of TlSpoolOpen); a job
 * the worker is holding for a printer that is not ready stays QUEUED.
 * NULL: no effect.
 */
TILLORO_API void TILLORO_CALL TlSpoolClose(TlSpool* spool);

/*
 * The jobs in queue order: writes the id of the job at index into id
 * (32 bytes, NULL: not wanted) and returns its state; -1 past the last.
 * Index 0 reads the directory again; the rest come from that reading.
 */
TILLORO_API int TILLORO_CALL TlSpoolJobAt(TlSpool* spool, int index, char* id);

/*
 * One line of UTF-8 on the job: why it is in its state ("held: paper
 * out", "handed over and not confirmed: ..."), "" when there is nothing to
 * say, NULL for an id not in the spool. Valid until the calling thread's
 * next TlSpoolReason or TlSpoolProblem.
 */
TILLORO_API const char* TILLORO_CALL TlSpoolReason(TlSpool* spool, const char* id);

/*
 * The files of the directory that are damaged or not the spool's, one
 * line each naming the file and what is wrong, for index 0, 1, ...; NULL
 * past the last. Index 0 (and TlSpoolJobAt's) reads the directory again. Valid until the calling thread's next TlSpoolReason
 * or TlSpoolProblem.
 */
TILLORO_API const char* TILLORO_CALL TlSpoolProblem(TlSpool* spool, int index);

#ifdef __cplusplus
}

#include <string>

/*
 * The spool for C++, over the same functions: the destructor closes it.
 *
 *     TilloroSpool spool("/var/spool/till1", "tcp://10.0.0.5");
 *     std::string id = spool.submit(receipt);     // "" on failure
 *     if (spool.wait(id, 30000) == TL_JOB_UNKNOWN) askTheCashier(id);
 */
class TilloroSpool {
public:
    TilloroSpool(const char* directory, const char* address, int delivery = TL_DELIVERY_AT_MOST_ONCE)
        : spool_(TlSpoolOpen(directory, address, delivery)) {}
    ~TilloroSpool() { TlSpoolClose(spool_); }
    TilloroSpool(const TilloroSpool&) = delete;
    TilloroSpool& operator=(const TilloroSpool&) = delete;

    /* False when the open failed (TlLastErrorMessage says why). */
    bool isOpen() const { return spool_ != nullptr; }
    /* The new job's id once it is on the disk; "" on failure. */
    std::string submit(const std::string& receipt) {
        char id[32] = "";
        return TlSpoolSubmit(spool_, receipt.data(), static_cast<int>(receipt.size()), id) == 1 ? id : "";
    }
    int state(const std::string& id) { return TlSpoolState(spool_, id.c_str()); }
    int resolve(const std::string& id, int how) { return TlSpoolResolve(spool_, id.c_str(), how); }
    int wait(const std::string& id, int timeoutMs) { return TlSpoolWait(spool_, id.c_str(), timeoutMs); }
    std::string reason(const std::string& id) {
        const char* text = TlSpoolReason(spool_, id.c_str());
        return text ? text : "";
    }
    TlSpool* handle() const { return spool_; }

private:
    TlSpool* spool_;
};
#endif

#endif /* TILLORO_SPOOL_H */

// The rule of one Windows overlapped transfer, written once for every back
// end that uses them (USB printers through the class driver, serial and
// parallel ports) and portable, so that its tests run natively as well.
//
// A transfer is started by the back end; the rule is given what the start
// returned and three steps over the running transfer:
//     wait(timeoutMs) -> bool      waits at most timeoutMs (0: not at all)
//                                  for the transfer to end: true once it has
//     cancel()                     CancelIoEx on it (which does not wait)
//     finish(&done) -> error       after it ended: 0 or its error, done the
//                                  bytes it moved (GetOverlappedResult)
//
// The transfer is given up after timeoutMs and cancelled; what it moved
// before the cancel counts. A cancel is asked to settle within
// kCancelSettleMs only: a transfer that still runs after that is
// "unsettled", and the kernel may still read or write its buffer and its
// OVERLAPPED, so the back end must keep both alive for good (and should
// stop using the handle).
#pragma once

namespace tilloro::driver::io {

// The Windows error numbers of the rule (winerror.h).
constexpr unsigned long kErrorOperationAborted = 995;  // ERROR_OPERATION_ABORTED
constexpr unsigned long kErrorIoIncomplete = 996;      // ERROR_IO_INCOMPLETE
constexpr unsigned long kErrorIoPending = 997;         // ERROR_IO_PENDING

// How long a cancelled transfer may take to end.
constexpr int kCancelSettleMs = 1000;

struct TransferOutcome {
    unsigned long error = 0;  // 0, or why the transfer failed
    unsigned long done = 0;   // bytes moved, also when cancelled
    bool timedOut = false;    // given up after the timeout and cancelled
    bool unsettled = false;   // still running after its cancel (error kErrorIoIncomplete)
};

// started: 0 when the transfer completed at once with doneAtOnce bytes,
// kErrorIoPending when it runs on, else the error it failed with at once.
template <class Wait, class Cancel, class Finish>
TransferOutcome completeTransfer(unsigned long started, unsigned long doneAtOnce, int timeoutMs,
                                 Wait wait, Cancel cancel, Finish finish) {
    TransferOutcome outcome;
    if (started == 0) {
        outcome.done = doneAtOnce;
        return outcome;
    }
    if (started != kErrorIoPending) {
        outcome.error = started;
        return outcome;
    }
    if (!wait(timeoutMs)) {
        cancel();
        outcome.timedOut = true;
        if (!wait(kCancelSettleMs)) {
            outcome.unsettled = true;
            outcome.error = kErrorIoIncomplete;
            return outcome;
        }
    }
    // Also after a cancel: what the transfer moved before it counts (a
    // cancelled transfer may also have completed normally meanwhile).
    const unsigned long error = finish(&outcome.done);
    if (error != 0 && !(error == kErrorOperationAborted && outcome.timedOut)) outcome.error = error;
    return outcome;
}

}  // namespace tilloro::driver::io

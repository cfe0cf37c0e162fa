/* A test-only kernel driver that plays two USB printers behind paths of the
 * USB printer class, as usbprint.sys would give them, and a control device
 * through which a test sets what each printer does (fake_usbprint.h).
 * Built with mingw, loaded by Wine's winedevice.exe as a demand-start
 * kernel service.
 *
 * Per printer: bulk OUT bytes go to a sink the test reads back (and DLE
 * EOT n is answered on bulk IN, as a receipt printer does); bulk IN is
 * what the test fed plus those answers, and a read with nothing there
 * waits until data comes or it is cancelled; a write past the stall limit
 * takes what fits and waits until cancelled; IOCTL_USBPRINT_GET_LPT_STATUS
 * answers from the test's setting, IOCTL_USBPRINT_GET_1284_ID with a fixed id; unplug
 * removes the interface's link and fails pending and later transfers with
 * STATUS_DEVICE_NOT_CONNECTED. While attached, a printer may also refuse
 * the port status request or writes with a status the test sets, and a
 * cancelled write may report none of the bytes it took (the count of a
 * cancelled request is the class driver's to give or not). One lock
 * guards all state. */
#include <ddk/wdm.h>

#include "fake_usbprint.h"

/* dispatch sends device controls on the control device to controlRequest, and transfers and device
   controls on a printer to printerWrite, printerRead or printerControl. These work on the shared
   Printer records under the lock and keep in local variables what must follow: a waiting read to
   answer, transfers to fail, a link to create or remove. That work is done after the lock is
   released, because completing an IRP can run code that calls back into the driver. */
#define LPT_STATUS_IOCTL 0x220030u
#define DEVICE_ID_IOCTL 0x220034u
/* Lies outside the range of a byte, so no real reply value can be taken for it. */
#define NO_REPLY 0x100u
#define NO_STALL 0xFFFFFFFFu

typedef struct Printer {
    PDEVICE_OBJECT device;
    const WCHAR* link;
    int present;
    unsigned long generation; /* handles opened before an unplug keep the old one */
    unsigned char* sink;
    unsigned long received;
    unsigned char input[TLX_FAKE_INPUT_BYTES];
    unsigned long inputLength;
    unsigned long lptStatus;
    unsigned long stallAfter;
    unsigned long reply;
    NTSTATUS refuseLpt;
    NTSTATUS refuseWrites;
    unsigned long refusalsLeft; /* 0: every write */
    int cancelReportsCount;
    int holdWrites;
    unsigned char id[256];
    unsigned long idLength;
    unsigned long opens;
    unsigned long cancels;
    unsigned char escape[2]; /* the last two bytes written, for DLE EOT n */
    PIRP pendingRead;
    PIRP pendingWrite;
    PIRP heldWrite; /* a stalled write without a cancel routine */
} Printer;

static Printer printers[TLX_FAKE_PRINTERS];
static PDEVICE_OBJECT control;
static KSPIN_LOCK lock;

static const WCHAR* const linkNames[TLX_FAKE_PRINTERS] = {L"\\??\\" TLX_FAKE_LINK_0,
                                                          L"\\??\\" TLX_FAKE_LINK_1};
static const WCHAR* const deviceNames[TLX_FAKE_PRINTERS] = {L"\\Device\\TlxFakeUsbPrint0",
                                                            L"\\Device\\TlxFakeUsbPrint1"};

/* Must be called without the lock: the symbolic link routines need PASSIVE_LEVEL, and holding a
   spin lock raises the processor to DISPATCH_LEVEL. This is why controlRequest only notes the
   change and makes it later. */
static void setLink(Printer* p, int present) {
    UNICODE_STRING link, target;
    RtlInitUnicodeString(&link, p->link);
    if (present) {
        /* The pointer difference gives the printer's index, so p must point into printers. */
        RtlInitUnicodeString(&target, deviceNames[p - printers]);
        IoCreateSymbolicLink(&link, &target);
    } else {
        IoDeleteSymbolicLink(&link);
    }
}

static void resetPrinter(Printer* p) {
    static const char defaultId[] = "MFG:Tilloro;MDL:Fake Receipt;CMD:ESC/POS;";
    unsigned long i;
    p->received = 0;
    p->inputLength = 0;
    p->lptStatus = 0x18;
    p->stallAfter = NO_STALL;
    p->reply = 0x12;
    p->refuseLpt = 0;
    p->refuseWrites = 0;
    p->refusalsLeft = 0;
    p->cancelReportsCount = 1;
    p->holdWrites = 0;
    p->opens = 0;
    p->cancels = 0;
    p->escape[0] = p->escape[1] = 0;
    for (i = 0; defaultId[i]; ++i) p->id[i] = (unsigned char)defaultId[i];
    p->idLength = i;
}

/* The IRP must not be touched after this, since completion may free it. Returning the status lets
   a dispatch path complete the request and return the matching value in one statement. */
static NTSTATUS finish(PIRP irp, NTSTATUS status, ULONG_PTR information) {
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

/* The IRP's data buffer, however the I/O manager passed it. */
static unsigned char* bufferOf(PIRP irp) {
    if (irp->AssociatedIrp.SystemBuffer) return irp->AssociatedIrp.SystemBuffer;
    if (irp->MdlAddress) return MmGetSystemAddressForMdlSafe(irp->MdlAddress, NormalPagePriority);
    return irp->UserBuffer;
}

static Printer* printerOf(PDEVICE_OBJECT device) {
    int i;
    for (i = 0; i < TLX_FAKE_PRINTERS; ++i)
        if (printers[i].device == device) return &printers[i];
    return NULL;
}

/* Takes the IRP out of its slot for completing; NULL when its cancel
 * routine has it already. Called with the lock held. */
static PIRP takePending(PIRP* slot) {
    PIRP irp = *slot;
    *slot = NULL;
    /* The exchange is atomic, so either this code or the cancel path gets the routine, never both,
       and the IRP is completed once. When the cancel path wins, cancelTransfer finds the slot
       already empty, which it allows for. */
    if (irp && IoSetCancelRoutine(irp, NULL) == NULL) irp = NULL;
    return irp;
}

static VOID NTAPI cancelTransfer(PDEVICE_OBJECT device, PIRP irp) {
    KIRQL irql;
    Printer* p = printerOf(device);
    IoReleaseCancelSpinLock(irp->CancelIrql);
    KeAcquireSpinLock(&lock, &irql);
    if (p) {
        if (p->pendingRead == irp) p->pendingRead = NULL;
        if (p->pendingWrite == irp) {
            p->pendingWrite = NULL;
            if (!p->cancelReportsCount) irp->IoStatus.Information = 0;
        }
        ++p->cancels;
    }
    KeReleaseSpinLock(&lock, irql);
    /* A write keeps the count it took before the cancel (or reports none). */
    irp->IoStatus.Status = STATUS_CANCELLED;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
}

/* Leaves the IRP pending in slot (lock held); false when it was cancelled
 * already, which the caller then completes. */
static int pend(PIRP* slot, PIRP irp) {
    IoMarkIrpPending(irp);
    IoSetCancelRoutine(irp, cancelTransfer);
    /* The routine is installed before Cancel is tested, so a cancel arriving between the two steps
       is not missed. If Cancel is set but the routine is already gone, cancelTransfer is running
       and waiting for the lock; the IRP then goes into the slot as usual and that routine clears
       and completes it. */
    if (irp->Cancel && IoSetCancelRoutine(irp, NULL) != NULL) return 0;
    *slot = irp;
    return 1;
}

/* Moves up to length input bytes into out (lock held). */
static unsigned long takeInput(Printer* p, unsigned char* out, unsigned long length) {
    /* Copies from the front and moves the rest down. With 5 bytes queued and room for 2, the
       reader gets the first 2 and the other 3 move to index 0. */
    unsigned long n = p->inputLength < length ? p->inputLength : length, i;
    for (i = 0; i < n; ++i) out[i] = p->input[i];
    for (i = n; i < p->inputLength; ++i) p->input[i - n] = p->input[i];
    p->inputLength -= n;
    return n;
}

static void addInput(Printer* p, const unsigned char* data, unsigned long length) {
    unsigned long i;
    /* Bytes that no longer fit in the input buffer are dropped without an error. */
    for (i = 0; i < length && p->inputLength < TLX_FAKE_INPUT_BYTES; ++i)
        p->input[p->inputLength++] = data[i];
}

/* A pending read that can be answered now, out of its slot (lock held). */
static PIRP answerableRead(Printer* p, ULONG_PTR* moved) {
    PIRP irp;
    PIO_STACK_LOCATION stack;
    if (!p->pendingRead || p->inputLength == 0) return NULL;
    /* Taken out before any input is moved: if a cancel already owns the read, the bytes stay
       queued for the next one. */
    irp = takePending(&p->pendingRead);
    if (!irp) return NULL;
    stack = IoGetCurrentIrpStackLocation(irp);
    *moved = takeInput(p, bufferOf(irp), stack->Parameters.Read.Length);
    return irp;
}

static int stale(Printer* p, PIO_STACK_LOCATION stack) {
    /* A handle opened at generation 0 fails after an unplug makes it 1, and keeps failing after a
       replug, because replugging does not set the number back. The client has to open the device
       again. */
    return !p->present || (ULONG_PTR)stack->FileObject->FsContext != p->generation;
}

static NTSTATUS printerWrite(Printer* p, PIRP irp, PIO_STACK_LOCATION stack) {
    const unsigned char* data = bufferOf(irp);
    unsigned long length = stack->Parameters.Write.Length, accepted, i;
    ULONG_PTR moved = 0;
    PIRP answered;
    KIRQL irql;
    KeAcquireSpinLock(&lock, &irql);
    if (stale(p, stack)) {
        KeReleaseSpinLock(&lock, irql);
        return finish(irp, STATUS_DEVICE_NOT_CONNECTED, 0);
    }
    if (p->refuseWrites != 0) {
        const NTSTATUS refusal = p->refuseWrites;
        if (p->refusalsLeft > 0 && --p->refusalsLeft == 0) p->refuseWrites = 0;
        KeReleaseSpinLock(&lock, irql);
        return finish(irp, refusal, 0);
    }
    accepted = length;
    if (p->stallAfter != NO_STALL)
        accepted = p->received >= p->stallAfter ? 0
                   : p->stallAfter - p->received < length ? p->stallAfter - p->received
                                                          : length;
    for (i = 0; i < accepted; ++i) {
        const unsigned char c = data[i];
        if (p->received < TLX_FAKE_SINK_BYTES) p->sink[p->received] = c;
        ++p->received;
        if (p->escape[0] == 0x10 && p->escape[1] == 0x04 && c >= 1 && c <= 4 &&
            p->reply != NO_REPLY) {
            const unsigned char r = (unsigned char)p->reply;
            addInput(p, &r, 1);
        }
        p->escape[0] = p->escape[1];
        p->escape[1] = c;
    }
    answered = answerableRead(p, &moved);
    if (accepted < length) {
        irp->IoStatus.Information = accepted;
        if (p->holdWrites && !p->heldWrite) { /* no cancel routine: a cancel is ignored */
            IoMarkIrpPending(irp);
            p->heldWrite = irp;
            KeReleaseSpinLock(&lock, irql);
            if (answered) finish(answered, STATUS_SUCCESS, moved);
            return STATUS_PENDING;
        }
        if (pend(&p->pendingWrite, irp)) {
            KeReleaseSpinLock(&lock, irql);
            if (answered) finish(answered, STATUS_SUCCESS, moved);
            return STATUS_PENDING;
        }
        KeReleaseSpinLock(&lock, irql);
        if (answered) finish(answered, STATUS_SUCCESS, moved);
        return finish(irp, STATUS_CANCELLED, accepted);
    }
    KeReleaseSpinLock(&lock, irql);
    if (answered) finish(answered, STATUS_SUCCESS, moved);
    return finish(irp, STATUS_SUCCESS, length);
}

static NTSTATUS printerRead(Printer* p, PIRP irp, PIO_STACK_LOCATION stack) {
    unsigned long n;
    KIRQL irql;
    KeAcquireSpinLock(&lock, &irql);
    if (stale(p, stack)) {
        KeReleaseSpinLock(&lock, irql);
        return finish(irp, STATUS_DEVICE_NOT_CONNECTED, 0);
    }
    /* There is only one read slot, so a second read arriving while one waits is completed at once,
       with zero bytes when nothing is queued. */
    if (p->inputLength > 0 || p->pendingRead) {
        n = takeInput(p, bufferOf(irp), stack->Parameters.Read.Length);
        KeReleaseSpinLock(&lock, irql);
        return finish(irp, STATUS_SUCCESS, n);
    }
    if (pend(&p->pendingRead, irp)) {
        KeReleaseSpinLock(&lock, irql);
        return STATUS_PENDING;
    }
    KeReleaseSpinLock(&lock, irql);
    return finish(irp, STATUS_CANCELLED, 0);
}

static NTSTATUS printerControl(Printer* p, PIRP irp, PIO_STACK_LOCATION stack) {
    unsigned char* out = irp->AssociatedIrp.SystemBuffer;
    const unsigned long room = stack->Parameters.DeviceIoControl.OutputBufferLength;
    unsigned long n = 0, i;
    NTSTATUS status = STATUS_SUCCESS;
    KIRQL irql;
    KeAcquireSpinLock(&lock, &irql);
    if (stale(p, stack)) {
        status = STATUS_DEVICE_NOT_CONNECTED;
    } else if (stack->Parameters.DeviceIoControl.IoControlCode == LPT_STATUS_IOCTL) {
        if (p->refuseLpt != 0) status = p->refuseLpt;
        else if (room < 1) status = STATUS_BUFFER_TOO_SMALL;
        else out[n++] = (unsigned char)p->lptStatus;
    } else if (stack->Parameters.DeviceIoControl.IoControlCode == DEVICE_ID_IOCTL) {
        if (room < p->idLength + 2) {
            status = STATUS_BUFFER_TOO_SMALL;
        } else {
            out[n++] = (unsigned char)((p->idLength + 2) >> 8);
            out[n++] = (unsigned char)(p->idLength + 2);
            for (i = 0; i < p->idLength; ++i) out[n++] = p->id[i];
        }
    } else {
        status = STATUS_INVALID_DEVICE_REQUEST;
    }
    KeReleaseSpinLock(&lock, irql);
    return finish(irp, status, n);
}

/* Unplug: the link goes, pending transfers fail. Lock held; the IRPs to
 * fail are returned. */
static void unplug(Printer* p, PIRP* failed) {
    p->present = 0;
    ++p->generation;
    failed[0] = takePending(&p->pendingRead);
    failed[1] = takePending(&p->pendingWrite);
    failed[2] = p->heldWrite;
    p->heldWrite = NULL;
}

static NTSTATUS controlRequest(PIRP irp, PIO_STACK_LOCATION stack) {
    unsigned char* buffer = irp->AssociatedIrp.SystemBuffer;
    const unsigned long inLength = stack->Parameters.DeviceIoControl.InputBufferLength;
    const unsigned long room = stack->Parameters.DeviceIoControl.OutputBufferLength;
    const unsigned long code = stack->Parameters.DeviceIoControl.IoControlCode;
    TlxFakeCommand command;
    const unsigned char* data = buffer + sizeof command;
    const unsigned long dataLength = inLength > sizeof command ? inLength - sizeof command : 0;
    Printer* p;
    PIRP failed[3] = {NULL, NULL, NULL}; /* a read, a write, the held write */
    PIRP released = NULL;
    PIRP answered = NULL;
    ULONG_PTR moved = 0, n = 0;
    int linkChange = -1; /* 0: remove the link, 1: create it */
    unsigned long i;
    NTSTATUS status = STATUS_SUCCESS;
    KIRQL irql;

    if (inLength < sizeof command || !buffer) return finish(irp, STATUS_INVALID_PARAMETER, 0);
    RtlCopyMemory(&command, buffer, sizeof command);
    if (command.printer >= TLX_FAKE_PRINTERS) return finish(irp, STATUS_INVALID_PARAMETER, 0);
    p = &printers[command.printer];

    KeAcquireSpinLock(&lock, &irql);
    switch (code) {
    case TLX_FAKE_RESET:
        if (!p->present) {
            p->present = 1;
            linkChange = 1;
        }
        failed[0] = takePending(&p->pendingRead);
        failed[1] = takePending(&p->pendingWrite);
        failed[2] = p->heldWrite;
        p->heldWrite = NULL;
        resetPrinter(p);
        break;
    case TLX_FAKE_FEED:
        addInput(p, data, dataLength);
        answered = answerableRead(p, &moved);
        break;
    case TLX_FAKE_RECEIVED:
        n = p->received < TLX_FAKE_SINK_BYTES ? p->received : TLX_FAKE_SINK_BYTES;
        if (n > room) n = room;
        for (i = 0; i < n; ++i) buffer[i] = p->sink[i];
        break;
    case TLX_FAKE_COUNTS:
        if (room < sizeof(TlxFakeCounts)) {
            status = STATUS_BUFFER_TOO_SMALL;
        } else {
            TlxFakeCounts counts;
            counts.received = p->received;
            counts.opens = p->opens;
            counts.cancels = p->cancels;
            RtlCopyMemory(buffer, &counts, sizeof counts);
            n = sizeof counts;
        }
        break;
    case TLX_FAKE_SET_LPT: p->lptStatus = command.value; break;
    case TLX_FAKE_SET_STALL: p->stallAfter = command.value; break;
    case TLX_FAKE_SET_REPLY: p->reply = command.value; break;
    case TLX_FAKE_REFUSE_LPT: p->refuseLpt = (NTSTATUS)command.value; break;
    case TLX_FAKE_REFUSE_WRITES:
        p->refuseWrites = (NTSTATUS)command.value;
        p->refusalsLeft = command.count;
        break;
    case TLX_FAKE_CANCEL_COUNT: p->cancelReportsCount = command.value != 0; break;
    case TLX_FAKE_HOLD_WRITES: p->holdWrites = command.value != 0; break;
    case TLX_FAKE_RELEASE:
        released = p->heldWrite;
        p->heldWrite = NULL;
        break;
    case TLX_FAKE_UNPLUG:
        if (p->present) linkChange = 0;
        unplug(p, failed);
        break;
    case TLX_FAKE_REPLUG:
        if (!p->present) linkChange = 1;
        p->present = 1;
        break;
    default: status = STATUS_INVALID_DEVICE_REQUEST; break;
    }
    KeReleaseSpinLock(&lock, irql);

    if (linkChange >= 0) setLink(p, linkChange);
    for (i = 0; i < 3; ++i) {
        if (!failed[i]) continue;
        /* A write keeps the count it took. */
        finish(failed[i], code == TLX_FAKE_RESET ? STATUS_CANCELLED : STATUS_DEVICE_NOT_CONNECTED,
               i > 0 ? failed[i]->IoStatus.Information : 0);
    }
    if (released) finish(released, STATUS_SUCCESS, released->IoStatus.Information);
    if (answered) finish(answered, STATUS_SUCCESS, moved);
    return finish(irp, status, n);
}

static NTSTATUS NTAPI dispatch(PDEVICE_OBJECT device, PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    Printer* p = printerOf(device);
    KIRQL irql;
    if (device == control) {
        if (stack->MajorFunction == IRP_MJ_DEVICE_CONTROL) return controlRequest(irp, stack);
        /* Opening and closing the control device needs no work, so everything except a device
           control succeeds. */
        return finish(irp, STATUS_SUCCESS, 0);
    }
    if (!p) return finish(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
    switch (stack->MajorFunction) {
    case IRP_MJ_CREATE:
        KeAcquireSpinLock(&lock, &irql);
        if (!p->present) {
            KeReleaseSpinLock(&lock, irql);
            return finish(irp, STATUS_DEVICE_NOT_CONNECTED, 0);
        }
        /* Ties this handle to the current plug-in; stale() compares it on every transfer and
           device control. */
        stack->FileObject->FsContext = (PVOID)(ULONG_PTR)p->generation;
        ++p->opens;
        KeReleaseSpinLock(&lock, irql);
        return finish(irp, STATUS_SUCCESS, 0);
    case IRP_MJ_WRITE: return printerWrite(p, irp, stack);
    case IRP_MJ_READ: return printerRead(p, irp, stack);
    case IRP_MJ_DEVICE_CONTROL: return printerControl(p, irp, stack);
    default: return finish(irp, STATUS_SUCCESS, 0); /* close, cleanup */
    }
}

static VOID NTAPI unload(PDRIVER_OBJECT driver) {
    UNICODE_STRING link;
    int i;
    (void)driver;
    for (i = 0; i < TLX_FAKE_PRINTERS; ++i) {
        /* An unplugged printer has already lost its link. */
        if (printers[i].present) setLink(&printers[i], 0);
        if (printers[i].device) IoDeleteDevice(printers[i].device);
        if (printers[i].sink) ExFreePool(printers[i].sink);
    }
    RtlInitUnicodeString(&link, L"\\??\\" TLX_FAKE_CONTROL_NAME);
    IoDeleteSymbolicLink(&link);
    if (control) IoDeleteDevice(control);
}

NTSTATUS NTAPI DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath) {
    UNICODE_STRING name, link;
    NTSTATUS status;
    int i;
    (void)registryPath;
    /* Must come before any device exists, since a request could then arrive and take the lock. */
    KeInitializeSpinLock(&lock);
    for (i = 0; i <= IRP_MJ_MAXIMUM_FUNCTION; ++i) driver->MajorFunction[i] = dispatch;
    driver->DriverUnload = unload;

    RtlInitUnicodeString(&name, L"\\Device\\" TLX_FAKE_CONTROL_NAME);
    status = IoCreateDevice(driver, 0, &name, FILE_DEVICE_UNKNOWN, 0, FALSE, &control);
    if (!NT_SUCCESS(status)) return status;
    control->Flags |= DO_BUFFERED_IO;
    RtlInitUnicodeString(&link, L"\\??\\" TLX_FAKE_CONTROL_NAME);
    IoCreateSymbolicLink(&link, &name);

    for (i = 0; i < TLX_FAKE_PRINTERS; ++i) {
        Printer* p = &printers[i];
        p->link = linkNames[i];
        p->sink = ExAllocatePool(NonPagedPool, TLX_FAKE_SINK_BYTES);
        if (!p->sink) return STATUS_INSUFFICIENT_RESOURCES;
        RtlInitUnicodeString(&name, deviceNames[i]);
        status = IoCreateDevice(driver, 0, &name, FILE_DEVICE_UNKNOWN, 0, FALSE, &p->device);
        if (!NT_SUCCESS(status)) return status;
        /* With buffered I/O, reads and writes carry a system buffer, which bufferOf picks first. A
           waiting read is filled while another thread's request is being handled, possibly in
           another process, where the reader's own address would not be valid. */
        p->device->Flags |= DO_BUFFERED_IO;
        p->device->Flags &= ~DO_DEVICE_INITIALIZING;
        resetPrinter(p);
        p->present = 1;
        setLink(p, 1);
    }
    control->Flags &= ~DO_DEVICE_INITIALIZING;
    return STATUS_SUCCESS;
}

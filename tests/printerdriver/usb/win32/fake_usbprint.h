/* The control interface of the test-only printer driver (fake_usbprint.c),
 * shared by the driver and the tests that set its printers' behaviour.
 *
 * The driver stands two USB printers behind device-interface paths of the
 * USB printer class, as the class driver would:
 *   printer 0  \\?\usb#vid_1234&pid_5678#TLX0001#{28d78fad-...}
 *   printer 1  \\?\usb#vid_1234&pid_5678&mi_00#7&2a1b3c&0&0000#{28d78fad-...}
 *              (an interface of a composite device without serial number)
 * and a control device, \\.\TlxFakeUsbPrintCtl, which takes the requests
 * below: each input starts with a TlxFakeCommand naming the printer. */
#ifndef TLX_FAKE_USBPRINT_H
#define TLX_FAKE_USBPRINT_H

#define TLX_FAKE_PRINTERS 2
#define TLX_FAKE_CONTROL_NAME L"TlxFakeUsbPrintCtl"
#define TLX_FAKE_SERVICE_NAME L"TlxFakeUsbPrint"
#define TLX_FAKE_SYS_FILE L"tlx_fake_usbprint.sys"
#define TLX_FAKE_SINK_BYTES (2u * 1024u * 1024u) /* what a printer keeps of its job */
#define TLX_FAKE_INPUT_BYTES 4096u               /* its pending bulk IN bytes */

#define TLX_USBPRINT_GUID_TEXT L"{28d78fad-5a12-11d1-ae5b-0000f803a8c2}"
#define TLX_FAKE_LINK_0 L"usb#vid_1234&pid_5678#TLX0001#" TLX_USBPRINT_GUID_TEXT
#define TLX_FAKE_LINK_1 L"usb#vid_1234&pid_5678&mi_00#7&2a1b3c&0&0000#" TLX_USBPRINT_GUID_TEXT

/* CTL_CODE(FILE_DEVICE_UNKNOWN, 0x800 + n, METHOD_BUFFERED, FILE_ANY_ACCESS) */
#define TLX_FAKE_CODE(n) (0x00220000u | ((0x800u + (n)) << 2))
#define TLX_FAKE_RESET TLX_FAKE_CODE(1)     /* everything back to the defaults below */
#define TLX_FAKE_FEED TLX_FAKE_CODE(2)      /* data: bytes the printer sends on bulk IN */
#define TLX_FAKE_RECEIVED TLX_FAKE_CODE(3)  /* output: the bytes it took on bulk OUT */
#define TLX_FAKE_COUNTS TLX_FAKE_CODE(4)    /* output: TlxFakeCounts */
#define TLX_FAKE_SET_LPT TLX_FAKE_CODE(5)   /* value: the port status byte (default 0x18) */
#define TLX_FAKE_SET_STALL TLX_FAKE_CODE(6) /* value: take no more after this many bytes
                                               in all (default 0xFFFFFFFF: never stall) */
#define TLX_FAKE_SET_REPLY TLX_FAKE_CODE(7) /* value: the byte DLE EOT n is answered with
                                               (default 0x12; 0x100: no answer) */
#define TLX_FAKE_UNPLUG TLX_FAKE_CODE(8)    /* the interface disappears; its handles and
                                               pending transfers fail as unplugged */
#define TLX_FAKE_REPLUG TLX_FAKE_CODE(9)    /* it comes back (old handles stay dead) */
/* As the class driver does while the printer stays attached: */
#define TLX_FAKE_REFUSE_LPT TLX_FAKE_CODE(10)    /* value: the NTSTATUS the port status request
                                                    fails with (0, the default: it answers;
                                                    STATUS_UNSUCCESSFUL: a printer that refuses
                                                    the class request) */
#define TLX_FAKE_REFUSE_WRITES TLX_FAKE_CODE(11) /* value: the NTSTATUS the next count writes
                                                    fail with at once (count 0: every one;
                                                    value 0: none, the default) */
#define TLX_FAKE_CANCEL_COUNT TLX_FAKE_CODE(12)  /* value 0: a cancelled write reports 0 bytes
                                                    though it took some; 1 (default): it
                                                    reports what it took */
#define TLX_FAKE_HOLD_WRITES TLX_FAKE_CODE(13)   /* value 1: a write that stalls ignores its
                                                    cancel (honouring one is the driver's
                                                    choice) and ends only with RELEASE, a
                                                    reset or an unplug; 0 (default): it ends */
#define TLX_FAKE_RELEASE TLX_FAKE_CODE(14)       /* the held write ends, with what it took */

typedef struct TlxFakeCommand {
    unsigned long printer;
    unsigned long value;
    unsigned long count; /* of REFUSE_WRITES */
    /* followed by the data of FEED */
} TlxFakeCommand;

typedef struct TlxFakeCounts {
    unsigned long received; /* bytes taken on bulk OUT since the reset */
    unsigned long opens;    /* handles opened onto the interface since the reset */
    unsigned long cancels;  /* transfers cancelled since the reset */
} TlxFakeCounts;

#endif

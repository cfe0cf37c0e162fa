// Our driver's USB back end against emulated printers: choosing one of
// several identical printers by serial number, the reasons its opens,
// writes and reads record, reads with their own time limit, and the device
// list. Through TilloroEx's flat API (TlOpenUriA, TlLastError,
// TlLastErrorMessage) and, for reads and the list, the driver's entries.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "TilloroApi.h"
#define TILLORO_DRIVER_DECLARE_ENTRIES
#include "TilloroDriver.h"
#include "TilloroDriverOptional.h"
#include "emulated_usb.h"

using namespace usbtest;
using testing::HasSubstr;

namespace {

// The minor number picks the way in: 0 or more gives the printer a node /dev/usb/lpN, while a
// negative one leaves the interface without the kernel's printer driver, so opens go through
// Usbfs. For example, printer("1-2", 3, 1, "B") sits at port 1-2, address 3, node lp1. The ids
// keep DeviceSpec's defaults, which the addresses below spell 1234:5678.
DeviceSpec printer(const std::string& port, int address, int lpMinor, const std::string& serial) {
    DeviceSpec d;
    d.port = port;
    d.address = address;
    d.lpMinor = lpMinor;
    d.lpInterface = lpMinor < 0 ? -1 : 0;
    d.serial = serial;
    return d;
}

// GoogleTest builds a new fixture for each test, so devices attached in one are not seen by the
// next. The usb member is constructed before SetUp binds the driver, and the LpNode and Usbfs
// objects local to a test are destroyed before it.
class UsbChoice : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(TlApiInitA(TILLORO_DRIVER_PATH), 1); }

    static int write(StreamHandle stream, const std::string& data) {
        return TlWrite(stream, data.data(), static_cast<int>(data.size()));
    }

    EmulatedUsb usb;
};

// ---- Choosing by serial number ------------------------------------------------

TEST_F(UsbChoice, SerialNumberChoosesAmongIdenticalPrintersThroughTheNode) {
    // Both printers have the same ids, so an address without a serial number could not tell them
    // apart.
    usb.add(printer("1-1", 2, 0, "A"));
    usb.add(printer("1-2", 3, 1, "B"));
    LpNode a(usb, "/dev/usb/lp0");
    LpNode b(usb, "/dev/usb/lp1");

    StreamHandle stream = TlOpenUriA("usb://1234:5678?serial=B");
    ASSERT_NE(stream, nullptr) << TlLastErrorMessage();
    EXPECT_EQ(write(stream, "to B"), 4);
    TlClose(stream);
    EXPECT_EQ(b.received(), "to B");
    // Checking the other printer too shows that the choice was made by serial number and that
    // nothing went to both.
    EXPECT_EQ(a.received(), "");

    stream = TlOpenUriA("usb:?serial=A");  // any ids
    ASSERT_NE(stream, nullptr) << TlLastErrorMessage();
    EXPECT_EQ(write(stream, "to A"), 4);
    TlClose(stream);
    EXPECT_EQ(a.received(), "to A");
}

// The same choice as above, but minor -1 means there is no node to open. The Usbfs objects are
// tied to bus 1 and the addresses 2 and 3 given to the printers.
TEST_F(UsbChoice, SerialNumberChoosesAmongIdenticalPrintersThroughLibusb) {
    usb.add(printer("1-1", 2, -1, "A"));
    usb.add(printer("1-2", 3, -1, "B"));
    Usbfs a(usb, 1, 2);
    Usbfs b(usb, 1, 3);

    StreamHandle stream = TlOpenUriA("usb://1234:5678?serial=B");
    ASSERT_NE(stream, nullptr) << TlLastErrorMessage();
    EXPECT_EQ(write(stream, "to B"), 4);
    TlClose(stream);
    EXPECT_EQ(b.received(), "to B");
    EXPECT_EQ(a.received(), "");
    EXPECT_EQ(a.log(), std::vector<std::string>{});  // A was never claimed
}

// Identical printers without serial numbers (or sharing one serial
// string) are told apart by their port, which the list gives for them.
TEST_F(UsbChoice, APortChoosesAmongIdenticalPrintersAndTheListGivesIt) {
    usb.add(printer("1-1", 2, 0, ""));
    usb.add(printer("1-2", 3, 1, ""));
    LpNode a(usb, "/dev/usb/lp0");
    LpNode b(usb, "/dev/usb/lp1");

    char list[4096] = {};
    // A positive result is the length of the list; zero would mean that it is empty.
    ASSERT_GT(ListDevices(list, sizeof list), 0);
    // The tab at the end of the pattern closes the address field, so the port must be the last
    // thing in the address.
    EXPECT_THAT(list, HasSubstr("usb\tusb://1234:5678?port=1-1\t"));
    EXPECT_THAT(list, HasSubstr("usb\tusb://1234:5678?port=1-2\t"));

    StreamHandle stream = TlOpenUriA("usb://1234:5678?port=1-2");
    ASSERT_NE(stream, nullptr) << TlLastErrorMessage();
    EXPECT_EQ(write(stream, "to B"), 4);
    TlClose(stream);
    EXPECT_EQ(b.received(), "to B");
    EXPECT_EQ(a.received(), "");

    // Nothing is attached at 1-9. The message has to list the ports that are in use, so that the
    // reader can correct the address.
    EXPECT_EQ(TlOpenUriA("usb://1234:5678?port=1-9"), nullptr);
    EXPECT_EQ(TlLastError(), TL_ERROR_NOT_FOUND);
    EXPECT_THAT(TlLastErrorMessage(), HasSubstr("at port 1-9 (attached at: 1-1, 1-2)"));
}

// A printer in a vendor-specific mode has no printer-class interface: it
// opens when its address names the interface to print on.
TEST_F(UsbChoice, AVendorSpecificInterfaceOpensWhenTheAddressNamesIt) {
    DeviceSpec vendorMode = printer("1-1", 2, -1, "");
    // Class 0xFF is USB's vendor-specific class, and 0x01 is an output endpoint, since bit 7 is
    // clear. The interface can take data but does not present itself as a printer, so the plain
    // address below must fail.
    vendorMode.interfaces = {InterfaceSpec{0, 0, 0xFF, 0, {{0x01}}}};
    usb.add(vendorMode);
    Usbfs device(usb, 1, 2);

    EXPECT_EQ(TlOpenUriA("usb://1234:5678"), nullptr);
    EXPECT_EQ(TlLastError(), TL_ERROR_NOT_FOUND);
    // The N is literal: the message shows the form of address to use, not a number it picked.
    EXPECT_THAT(TlLastErrorMessage(), HasSubstr("usb://1234:5678?interface=N"));

    StreamHandle stream = TlOpenUriA("usb://1234:5678?interface=0");
    ASSERT_NE(stream, nullptr) << TlLastErrorMessage();
    EXPECT_EQ(write(stream, "vendor"), 6);
    TlClose(stream);
    EXPECT_EQ(device.received(), "vendor");

    // The device has interface 0 only. Naming an interface lifts the printer-class condition, but
    // the interface must still exist.
    EXPECT_EQ(TlOpenUriA("usb://1234:5678?interface=1"), nullptr);
    EXPECT_THAT(TlLastErrorMessage(), HasSubstr("has no interface 1 with a bulk output endpoint"));
}

// Opens the printer once by ids and serial number and once by serial number alone, where -1 stands
// for any id. Both must end at one device, opened once.
TEST_F(UsbChoice, SecondOpenWithTheSerialNumberSharesTheDevice) {
    usb.add(printer("1-1", 2, 0, "A"));
    LpNode node(usb, "/dev/usb/lp0");

    const int first = OpenUsbEx(0x1234, 0x5678, "A", 0);
    const int second = OpenUsbEx(-1, -1, "A", 0);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    EXPECT_EQ(node.opens(1), 1);
    // Closing the first handle must leave the shared device open, or the write through the second
    // would fail.
    CloseUsb(first);
    EXPECT_EQ(WriteUsb(second, "ok", 2), 2);
    CloseUsb(second);
    EXPECT_EQ(node.received(), "ok");
}

// ---- Reasons for opens that fail -----------------------------------------------

struct OpenFailureCase {
    const char* name;
    // Called by the test body on the fixture's EmulatedUsb, after SetUp has bound the driver.
    std::function<void(EmulatedUsb&)> attach;  // the devices plugged in
    const char* address;
    int code;
    // Each part must occur somewhere in the message; their order is not checked.
    std::vector<const char*> says;  // parts of the message
};

// GoogleTest finds this by argument type and prints the case's name instead of the struct's raw
// bytes.
void PrintTo(const OpenFailureCase& c, std::ostream* os) { *os << c.name; }

// WithParamInterface adds only the parameter. TestWithParam would bring in a second testing::Test
// base beside the one from UsbChoice.
class OpenFails : public UsbChoice, public testing::WithParamInterface<OpenFailureCase> {};

TEST_P(OpenFails, WithAReasonThatNamesThePrinter) {
    const OpenFailureCase& c = GetParam();
    c.attach(usb);
    EXPECT_EQ(TlOpenUriA(c.address), nullptr);
    // The code is compared as well as the text, since callers can branch on it.
    EXPECT_EQ(TlLastError(), c.code) << TlLastErrorMessage();
    for (const char* part : c.says) EXPECT_THAT(TlLastErrorMessage(), HasSubstr(part));
}

// Same ids, serial numbers A and B: an address can match by ids and still fail by serial number,
// and the message then lists the serial numbers that are there.
void twoPrinters(EmulatedUsb& usb) {
    usb.add(printer("1-1", 2, 0, "A"));
    usb.add(printer("1-2", 3, 1, "B"));
}

// With ids given, a wrong serial number must be answered with the attached ones, "A, B"; without
// ids, only the missing number is required in the text.
const OpenFailureCase kOpenFailures[] = {
    {"NoPrinterAttached", [](EmulatedUsb&) {}, "usb:", TL_ERROR_NOT_FOUND,
     {"no USB printer is attached", "tilloro list"}},
    {"NoneWithTheseIds", twoPrinters, "usb://1234:9999", TL_ERROR_NOT_FOUND,
     {"no USB printer 1234:9999 is attached"}},
    {"NoneWithThatSerialNumber", twoPrinters, "usb://1234:5678?serial=Z", TL_ERROR_NOT_FOUND,
     {"serial number Z", "A, B"}},
    {"NoneWithThatSerialNumberAmongAnyIds", twoPrinters, "usb:?serial=Z", TL_ERROR_NOT_FOUND,
     {"no USB printer with serial number Z"}},
    {"DeviceIsNoPrinter",
     [](EmulatedUsb& usb) {
         // A mass storage device (class 8). Only the vendor id is changed, so the product id stays
         // 5678 and the address 0781:5678 does match an attached device. The reason must then be
         // that it is no printer, not that nothing is there.
         DeviceSpec disk;
         disk.vendorId = 0x0781;
         disk.interfaces = {InterfaceSpec{0, 0, 8, 0x50, {{0x01}, {0x82}}}};
         disk.lpInterface = -1;
         usb.add(disk);
     },
     "usb://0781:5678", TL_ERROR_NOT_FOUND, {"0781:5678", "no printer"}},
};

// The case names become part of the test names, so they must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Cases, OpenFails, testing::ValuesIn(kOpenFailures),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(UsbChoice, NodeHeldByAnotherProgramIsBusy) {
    usb.add(printer("1-1", 2, 0, "A"));
    LpNode node(usb, "/dev/usb/lp0");
    // A flock belongs to the open file description, not to the process. This separate open
    // therefore conflicts with the driver's just as another program's would, although both run in
    // the test process.
    const int other = open("/dev/usb/lp0", O_RDWR | O_NONBLOCK);
    ASSERT_GE(other, 0);
    ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(TlOpenUriA("usb://1234:5678"), nullptr);
    EXPECT_EQ(TlLastError(), TL_ERROR_BUSY);
    EXPECT_THAT(TlLastErrorMessage(), HasSubstr("/dev/usb/lp0"));
    EXPECT_THAT(TlLastErrorMessage(), HasSubstr("in use by another program"));
    // Closing the descriptor gives up the lock, so it has to stay open until the failed open has
    // been checked.
    close(other);
}

TEST_F(UsbChoice, InterfaceClaimedByAnotherProgramIsBusy) {
    usb.add(printer("1-1", 2, -1, ""));
    Usbfs usbfs(usb, 1, 2);
    // The kernel reports "usbfs" as an interface's driver when a program has claimed it from user
    // space. Together with EBUSY on the claim, this is how an interface held by another program
    // looks.
    usbfs.setKernelDriver("usbfs");
    usbfs.failClaimsWith(EBUSY);
    EXPECT_EQ(TlOpenUriA("usb://1234:5678"), nullptr);
    EXPECT_EQ(TlLastError(), TL_ERROR_BUSY);
    EXPECT_THAT(TlLastErrorMessage(), HasSubstr("1234:5678 is in use by another program"));
}

// (Permission denied: open_reasons_test.cpp. The emulated devices cannot
// be opened by another user at all.)

// ---- Reasons for writes and reads that fail --------------------------------------

TEST_F(UsbChoice, WriteReasonsOnTheNode) {
    struct Case {
        std::vector<WriteReply> replies;
        int code;
        const char* says;
    };
    // The first case takes two bytes before ENOSPC, which the kernel's printer driver gives for
    // missing paper; the second fails on the first write with ENODEV, the device being gone.
    const Case cases[] = {
        {{takes(2), failsWith(ENOSPC)}, TL_ERROR_IO, "1234:5678 is out of paper"},
        {{failsWith(ENODEV)}, TL_ERROR_DISCONNECTED, "the USB printer 1234:5678 was unplugged"},
    };
    usb.add(printer("1-1", 2, 0, ""));
    LpNode node(usb, "/dev/usb/lp0");
    for (const Case& c : cases) {
        // The replies are set before the open, so they are in place for whatever the stream writes
        // first.
        node.scriptWrites(c.replies);
        StreamHandle stream = TlOpenUriA("usb://1234:5678");
        ASSERT_NE(stream, nullptr) << TlLastErrorMessage();
        // "a receipt" is 9 bytes. Anything less passes, which covers both a short count after the
        // two accepted bytes and a plain -1; what matters is that the reason is recorded either
        // way.
        EXPECT_LT(write(stream, "a receipt"), 9);
        EXPECT_EQ(TlLastError(), c.code) << TlLastErrorMessage();
        EXPECT_THAT(TlLastErrorMessage(), HasSubstr(c.says));
        TlClose(stream);
    }
}

TEST_F(UsbChoice, UnpluggedPrinterKeepsSayingSo) {
    usb.add(printer("1-1", 2, -1, ""));
    Usbfs usbfs(usb, 1, 2);
    UrbReply unplugged;
    unplugged.gone = true;
    usbfs.scriptOut({unplugged});
    StreamHandle stream = TlOpenUriA("usb://1234:5678");
    ASSERT_NE(stream, nullptr) << TlLastErrorMessage();
    // Only one reply is scripted as gone, for the first write. The second attempt must give the
    // same reason, rather than a vaguer one or a success.
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_EQ(write(stream, "lost"), -1);
        EXPECT_EQ(TlLastError(), TL_ERROR_DISCONNECTED);
        EXPECT_THAT(TlLastErrorMessage(), HasSubstr("1234:5678 was unplugged"));
    }
    TlClose(stream);
}

// The address's timeout is the I/O timeout: a printer that takes nothing
// fails the write after it, with the reason and the address to ask.
TEST_F(UsbChoice, PrinterThatTakesNothingTimesOutAfterTheAddressTimeout) {
    usb.add(printer("1-1", 2, -1, "A"));
    Usbfs usbfs(usb, 1, 2);
    UrbReply stuck;
    stuck.accept = 0;
    stuck.hang = true;
    // Three stuck replies, so that a driver which tries the transfer again still meets a printer
    // that takes nothing.
    usbfs.scriptOut({stuck, stuck, stuck});
    StreamHandle stream = TlOpenUriA("usb://1234:5678?serial=A&timeout=300");
    ASSERT_NE(stream, nullptr) << TlLastErrorMessage();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(write(stream, "stuck"), -1);
    // Loose enough for a slow machine, yet below the default 5 s: a driver that ignored
    // timeout=300 would overrun it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    EXPECT_EQ(TlLastError(), TL_ERROR_TIMED_OUT);
    EXPECT_THAT(TlLastErrorMessage(), HasSubstr("took no data for 300 ms"));
    // The message keeps the serial number in the address it suggests, so the command asks this
    // very printer and not another with the same ids.
    EXPECT_THAT(TlLastErrorMessage(), HasSubstr("tilloro status usb://1234:5678?serial=A"));
    TlClose(stream);
}

// ---- Reads with their own time limit ---------------------------------------------

// Opened with the default 5 s I/O timeout, a read within 200 ms on a silent
// printer is back long before that, on both ways in; bytes that are there
// come back at once.
TEST_F(UsbChoice, ReadWithinBoundsTheWaitOnBothWaysIn) {
    usb.add(printer("1-1", 2, 0, ""));
    LpNode node(usb, "/dev/usb/lp0");
    DeviceSpec viaLibusb = printer("1-2", 3, -1, "");
    // A product id of its own lets OpenUsbByVidPid reach each printer by ids alone: 0x5678 through
    // the node, 0x5679 through libusb.
    viaLibusb.productId = 0x5679;
    usb.add(viaLibusb);
    Usbfs usbfs(usb, 1, 3);

    for (int productId : {0x5678, 0x5679}) {
        const int handle = OpenUsbByVidPid(0x1234, productId);
        ASSERT_GE(handle, 0);
        char buffer[8];
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(ReadWithin(TILLORO_DRIVER_TRANSPORT_USB, handle, buffer, sizeof buffer, 200), 0);
        // A limit of 0 asks only for what is already there; an empty printer gives 0, not an
        // error.
        EXPECT_EQ(ReadWithin(TILLORO_DRIVER_TRANSPORT_USB, handle, buffer, sizeof buffer, 0), 0);
        // Covers both empty reads together. One that fell back to the 5 s default would break the
        // bound.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
        // Queued only now, after the empty reads, so that those met a silent printer.
        if (productId == 0x5678) node.queueRead("\x12"); else usbfs.queueIn("\x12");
        EXPECT_EQ(ReadWithin(TILLORO_DRIVER_TRANSPORT_USB, handle, buffer, sizeof buffer, 1000), 1);
        EXPECT_EQ(buffer[0], '\x12');
        CloseUsb(handle);
    }
}

TEST_F(UsbChoice, ReadFromAPrinterWithoutAWayBackSaysSo) {
    DeviceSpec oneWay = printer("1-1", 2, -1, "");
    // Replaces the default interfaces with one that has no way back to the host, so the read has
    // to be refused with a reason of its own, not time out.
    oneWay.interfaces = {unidirectionalPrinter()};
    usb.add(oneWay);
    Usbfs usbfs(usb, 1, 2);
    const int handle = OpenUsbByVidPid(0x1234, 0x5678);
    ASSERT_GE(handle, 0);
    char buffer[4];
    EXPECT_EQ(ReadUsb(handle, buffer, sizeof buffer), -1);
    char message[256];
    // The handle came from the driver's own entry, so the reason is read from the driver as well:
    // the code is the return value and the text goes into the buffer.
    EXPECT_EQ(GetLastErrorInfo(message, sizeof message), TL_ERROR_NOT_SUPPORTED);
    EXPECT_THAT(message, HasSubstr("1234:5678 cannot answer"));
    CloseUsb(handle);
}

// ---- The device list ---------------------------------------------------------------

std::string listDevices() {
    const int length = ListDevices(nullptr, 0);
    if (length < 0) return "failed";
    std::string list(static_cast<size_t>(length) + 1, '\0');
    if (ListDevices(&list[0], length + 1) != length) return "changed";
    // Drops the terminator, so that size() is the length the driver reported.
    list.resize(static_cast<size_t>(length));
    return list;
}

// Splits the list at newlines and keeps the lines whose first field is exactly "usb". With
// "usb\tx\nlpt\ty\n" the first line ends at 5 and is kept, the second runs from 6 to 11 and is
// skipped, and start reaches 12, the size, which ends the loop.
std::vector<std::string> usbLines(const std::string& list) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < list.size()) {
        const size_t end = list.find('\n', start);
        // For a last line without a newline, end is npos; the count is then larger than what is
        // left, and substr stops at the end of the string.
        const std::string line = list.substr(start, end - start);
        if (line.compare(0, 4, "usb\t") == 0) lines.push_back(line);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

TEST_F(UsbChoice, ListShowsEachPrinterWithTheAddressThatOpensIt) {
    // The space and the ampersand would break the address, so it carries them as %20 and %26,
    // while the serial number column shows them raw.
    DeviceSpec first = printer("1-1", 2, 0, "A 1&2");
    first.manufacturer = "Tilloro";
    first.product = "Receipt\tPrinter";  // a tab of the device's own is no field separator
    usb.add(first);
    // No serial number, but ids that no other device here has, so the address needs neither a
    // serial number nor a port. Without a node, its path column holds the sysfs path.
    DeviceSpec second = printer("1-2", 3, -1, "");
    second.vendorId = 0x04b8;
    second.productId = 0x0e15;
    usb.add(second);
    // Must not be listed: the lines are compared as a whole, so an entry for the disk would fail
    // the test.
    DeviceSpec disk;
    disk.port = "1-3";
    disk.address = 4;
    disk.interfaces = {InterfaceSpec{0, 0, 8, 0x50, {{0x01}, {0x82}}}};
    disk.lpInterface = -1;
    usb.add(disk);

    const std::string list = listDevices();
    EXPECT_EQ(usbLines(list),
              (std::vector<std::string>{
                  "usb\tusb://1234:5678?serial=A%201%262\t1234\t5678\tA 1&2\tTilloro\tReceipt "
                  "Printer\t/dev/usb/lp0\t\t",
                  "usb\tusb://04b8:0e15\t04b8\t0e15\t\t\t\t/sys/devices/pci0000:00/0000:00:14.0/"
                  "usb1/1-2\t\t"}))
        << list;
    // The node is listed a second time as a parallel port, with the id and string fields left
    // empty.
    EXPECT_THAT(list, HasSubstr("lpt\tlpt:/dev/usb/lp0\t\t\t\t\t\t/dev/usb/lp0\t\t\n"));

    // The address in the list opens that printer.
    StreamHandle stream = TlOpenUriA("usb://1234:5678?serial=A%201%262");
    EXPECT_NE(stream, nullptr) << TlLastErrorMessage();
    TlClose(stream);

    // Too small a buffer: the length, and nothing written.
    char small[8] = "unset";
    // The result is the length needed, without the terminator, so a caller can allocate and ask
    // again.
    EXPECT_EQ(ListDevices(small, sizeof small), static_cast<int>(list.size()));
    EXPECT_STREQ(small, "unset");
}

// A USB serial adapter's port is listed with the adapter's ids and
// strings; a ttyS the kernel found no UART for is not.
TEST_F(UsbChoice, ListShowsSerialPortsBackedByHardware) {
    const char adapter[] = "/devices/pci0000:00/0000:00:14.0/usb1/1-4";
    // A device description in umockdev's format: P is the sysfs path, E a udev property, A an
    // attribute, L a link and N the node, with a blank line between devices. The ids and strings
    // sit on the USB device, three levels above the tty, so the driver must climb the parents to
    // find them. For ttyS3, type=0 is how the kernel marks a port without a known UART.
    const std::string text = std::string("P: ") + adapter +
                             "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nA: idVendor=0403\n"
                             "A: idProduct=6001\nA: serial=FT1\nA: manufacturer=FTDI\n"
                             "A: product=USB Serial\n\n"
                             "P: " + adapter + "/1-4:1.0\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\n\n"
                             "P: " + adapter + "/1-4:1.0/ttyUSB0\nE: SUBSYSTEM=usb-serial\n"
                             "L: driver=../../../../../../bus/usb-serial/drivers/ftdi_sio\n\n"
                             "P: " + adapter + "/1-4:1.0/ttyUSB0/tty/ttyUSB0\nN: ttyUSB0\n"
                             "E: SUBSYSTEM=tty\nE: DEVNAME=/dev/ttyUSB0\nL: device=../../../ttyUSB0\n\n"
                             "P: /devices/platform/serial8250/tty/ttyS3\nN: ttyS3\nE: SUBSYSTEM=tty\n"
                             "A: type=0\nL: device=../../../serial8250\n\n"
                             "P: /devices/platform/serial8250\nE: SUBSYSTEM=platform\n"
                             "L: driver=../../../bus/platform/drivers/serial8250\n";
    // GLib expects the error pointer to be null before the call, and sets it only on failure.
    GError* error = nullptr;
    ASSERT_TRUE(umockdev_testbed_add_from_string(usb.testbed(), text.c_str(), &error))
        << (error ? error->message : "");
    const std::string list = listDevices();
    EXPECT_THAT(list, HasSubstr("serial\tserial:/dev/ttyUSB0?baud=9600\t0403\t6001\tFT1\tFTDI\t"
                                "USB Serial\t/dev/ttyUSB0\t\t\n"));
    // Searching the whole list makes sure the port is missing from the address and path columns
    // alike.
    EXPECT_THAT(list, testing::Not(HasSubstr("ttyS3")));
}

// ttyUSB0 may come back as ttyUSB1 after a replug: the address names the
// port by the stable link udev made in /dev/serial/by-id.
TEST_F(UsbChoice, ListNamesAUsbSerialPortByItsStableLink) {
    const char adapter[] = "/devices/pci0000:00/0000:00:14.0/usb1/1-5";
    // This adapter has no serial number, manufacturer or product attribute, so those three fields
    // stay empty in the expected line.
    const std::string text = std::string("P: ") + adapter +
                             "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nA: idVendor=067b\n"
                             "A: idProduct=2303\n\n"
                             "P: " + adapter + "/1-5:1.0\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\n\n"
                             "P: " + adapter + "/1-5:1.0/ttyUSB1\nE: SUBSYSTEM=usb-serial\n"
                             "L: driver=../../../../../../bus/usb-serial/drivers/pl2303\n\n"
                             "P: " + adapter + "/1-5:1.0/ttyUSB1/tty/ttyUSB1\nN: ttyUSB1\n"
                             "E: SUBSYSTEM=tty\nE: DEVNAME=/dev/ttyUSB1\nL: device=../../../ttyUSB1\n";
    GError* error = nullptr;
    ASSERT_TRUE(umockdev_testbed_add_from_string(usb.testbed(), text.c_str(), &error))
        << (error ? error->message : "");
    // The link is made below the testbed's root directory, which stands in for /dev while the test
    // runs; the real /dev is not touched.
    const std::string byId = usb.rootDir() + "/dev/serial/by-id";
    ASSERT_EQ(g_mkdir_with_parents(byId.c_str(), 0755), 0);
    // The target is relative to the link's own directory: two levels up from /dev/serial/by-id is
    // /dev, hence /dev/ttyUSB1.
    ASSERT_EQ(symlink("../../ttyUSB1", (byId + "/usb-Prolific_USB-Serial-if00-port0").c_str()), 0);

    // Only the address uses the stable link; the path column still gives the present name,
    // /dev/ttyUSB1.
    EXPECT_THAT(listDevices(),
                HasSubstr("serial\tserial:/dev/serial/by-id/usb-Prolific_USB-Serial-if00-port0"
                          "?baud=9600\t067b\t2303\t\t\t\t/dev/ttyUSB1\t\t\n"));
}

}  // namespace

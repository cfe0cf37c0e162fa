// The printer address parser on its own: what each form means, that
// formatting reads back, and that every malformed address is refused with a
// message quoting the bad part.
#include <gtest/gtest.h>

#include <string>

#include "printer_address.h"
#include "transports.h"

namespace {

using tilloro::address::Kind;
using tilloro::address::PrinterAddress;

// Feeds address texts to the parser and compares the resulting fields, or the reason for a
// refusal, with tables of expected values. Accepted addresses are also formatted and parsed again,
// which ties the two directions together. Refused ones must give a message that quotes the
// offending part, and for the malformed table the whole address too. The last test checks the
// transport table that the parser's scheme lists have to agree with. To cover a new form, add a
// row to the fitting table.
struct Good {
    const char* text;
    Kind kind;
    // Compared with the host, the queue name or the device, depending on the kind. It is empty for
    // USB rows, which name no device.
    const char* hostOrDevice;
    // 9100 in rows without a port as well, including serial and USB, because the field keeps its
    // default when nothing sets it.
    unsigned port;
    // 0 marks a setting that was not given, except that a serial address without a baud rate reads
    // as 9600. Parity and flow control hold a letter, such as 'E' for even or 'R' for rtscts.
    int baud, data, parity, stop, flow;
    // -1 when the address gives no ids, so that 0 is not mistaken for "not given".
    int vendor, product;
    const char* serial;
    // In milliseconds, 0 when the address has no timeout option.
    int timeout;
};

class GoodAddress : public ::testing::TestWithParam<Good> {};

TEST_P(GoodAddress, ParsesAndFormatsBack) {
    const Good& g = GetParam();
    PrinterAddress a;
    std::string error;
    ASSERT_TRUE(tilloro::address::parse(g.text, a, error)) << error;
    EXPECT_EQ(a.kind, g.kind);
    // One table column serves three fields, so the kind picks which of them to compare.
    EXPECT_EQ(g.kind == Kind::Network ? a.host : g.kind == Kind::Queue ? a.queueName : a.device,
              g.hostOrDevice);
    EXPECT_EQ(a.port, g.port);
    EXPECT_EQ(a.baudRate, g.baud);
    EXPECT_EQ(a.dataBits, g.data);
    EXPECT_EQ(a.parity, g.parity);
    EXPECT_EQ(a.stopBits, g.stop);
    EXPECT_EQ(a.flowControl, g.flow);
    EXPECT_EQ(a.vendorId, g.vendor);
    EXPECT_EQ(a.productId, g.product);
    EXPECT_EQ(a.serialNumber, g.serial);
    EXPECT_EQ(a.timeoutMs, g.timeout);

    PrinterAddress again;
    const std::string formatted = tilloro::address::format(a);
    ASSERT_TRUE(tilloro::address::parse(formatted, again, error)) << formatted << ": " << error;
    EXPECT_EQ(tilloro::address::format(again), formatted);
    // Equal texts alone would not show a name that the formatter dropped both times, so the names
    // are compared directly.
    EXPECT_EQ(again.host, a.host);
    EXPECT_EQ(again.device, a.device);
    EXPECT_EQ(again.serialNumber, a.serialNumber);
    EXPECT_EQ(again.queueName, a.queueName);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, GoodAddress,
    ::testing::Values(
        Good{"tcp://192.168.1.50", Kind::Network, "192.168.1.50", 9100, 0, 0, 0, 0, 0, -1, -1, "", 0},
        // A URI's empty path, and a serial port at the rate the device list writes.
        Good{"tcp://192.168.1.50:9100/", Kind::Network, "192.168.1.50", 9100, 0, 0, 0, 0, 0, -1, -1, "", 0},
        Good{"tcp://printer/?timeout=250", Kind::Network, "printer", 9100, 0, 0, 0, 0, 0, -1, -1, "", 250},
        Good{"serial:/dev/ttyS0", Kind::Serial, "/dev/ttyS0", 9100, 9600, 0, 0, 0, 0, -1, -1, "", 0},
        Good{"tcp://printer.local:9101?timeout=250", Kind::Network, "printer.local", 9101, 0, 0, 0, 0, 0, -1, -1, "", 250},
        Good{"TCP://[::1]:9100", Kind::Network, "::1", 9100, 0, 0, 0, 0, 0, -1, -1, "", 0},
        Good{"tcp://[fe80::1%25eth0]", Kind::Network, "fe80::1%eth0", 9100, 0, 0, 0, 0, 0, -1, -1, "", 0},
        Good{"serial:/dev/ttyUSB0?baud=9600", Kind::Serial, "/dev/ttyUSB0", 9100, 9600, 0, 0, 0, 0, -1, -1, "", 0},
        Good{"serial:COM3?baud=115200&data=7&parity=even&stop=2&flow=rtscts&timeout=9000", Kind::Serial,
             "COM3", 9100, 115200, 7, 'E', 2, 'R', -1, -1, "", 9000},
        Good{"serial:///dev/ttyS0?BAUD=19200&Flow=XonXoff", Kind::Serial, "/dev/ttyS0", 9100, 19200, 0, 0, 0, 'X', -1, -1, "", 0},
        Good{"serial:/dev/serial/by-id/a%3Fb?baud=9600&parity=odd&flow=dtrdsr", Kind::Serial,
             "/dev/serial/by-id/a?b", 9100, 9600, 0, 'O', 0, 'D', -1, -1, "", 0},
        Good{"lpt:/dev/usb/lp0", Kind::Parallel, "/dev/usb/lp0", 9100, 0, 0, 0, 0, 0, -1, -1, "", 0},
        Good{"lpt:LPT1?timeout=1000", Kind::Parallel, "LPT1", 9100, 0, 0, 0, 0, 0, -1, -1, "", 1000},
        Good{"usb:", Kind::Usb, "", 9100, 0, 0, 0, 0, 0, -1, -1, "", 0},
        Good{"usb://04B8:0e15", Kind::Usb, "", 9100, 0, 0, 0, 0, 0, 0x04b8, 0x0e15, "", 0},
        Good{"usb://04b8:0e15?serial=J7GF%26012&timeout=300", Kind::Usb, "", 9100, 0, 0, 0, 0, 0, 0x04b8, 0x0e15, "J7GF&012", 300},
        Good{"usb:?serial=ABC", Kind::Usb, "", 9100, 0, 0, 0, 0, 0, -1, -1, "ABC", 0},
        Good{"queue:Receipts", Kind::Queue, "Receipts", 9100, 0, 0, 0, 0, 0, -1, -1, "", 0},
        Good{"Queue:%5C%5Cserver%5CKitchen%20Printer?timeout=4000", Kind::Queue,
             "\\\\server\\Kitchen Printer", 9100, 0, 0, 0, 0, 0, -1, -1, "", 4000},
        Good{"queue:\\\\server\\a%3Fb%23c%25d", Kind::Queue, "\\\\server\\a?b#c%d", 9100, 0, 0, 0, 0, 0,
             -1, -1, "", 0},
        Good{"queue://odd", Kind::Queue, "//odd", 9100, 0, 0, 0, 0, 0, -1, -1, "", 0},
        Good{"unix:/run/printer.sock", Kind::Unix, "/run/printer.sock", 9100, 0, 0, 0, 0, 0, -1, -1, "", 0},
        Good{"UNIX:///run/a%3Fb.sock?timeout=800", Kind::Unix, "/run/a?b.sock", 9100, 0, 0, 0, 0, 0, -1, -1, "",
             800},
        Good{"unix:relative.sock", Kind::Unix, "relative.sock", 9100, 0, 0, 0, 0, 0, -1, -1, "", 0}));

TEST(QueueAddress, FormatsEscapedAndReadsBackExactly) {
    PrinterAddress a;
    a.kind = Kind::Queue;
    // Holds the characters that could be misread in an address. The '?' would start the options
    // and the '%' an escape, so both have to be escaped.
    a.queueName = "\\\\srv\\Front desk?#%&";
    a.timeoutMs = 700;
    const std::string text = tilloro::address::format(a);
    // The '&' stays as it is, because it separates options and has no meaning before the '?'.
    EXPECT_EQ(text, "queue:%5C%5Csrv%5CFront%20desk%3F%23%25&?timeout=700");
    PrinterAddress back;
    std::string error;
    ASSERT_TRUE(tilloro::address::parse(text, back, error)) << error;
    EXPECT_EQ(back.queueName, a.queueName);
    EXPECT_EQ(back.timeoutMs, 700);
}

// The options that change how a close ends: a serial port's hang-up, a
// queue job followed until it has printed.
TEST(CloseOptions, AreReadAndFormattedBack) {
    // The formatted text differs from the input where a default is involved: "hupcl=off"
    // disappears because off is the default, and "baud=9600" is written out although the input
    // left it to the default. Names and values come back in lower case.
    const struct {
        const char* text;
        bool hangUp;
        int waitMs;
        const char* formatted;
    } cases[] = {
        {"serial:/dev/ttyS0?baud=9600&HUPCL=On", true, 0, "serial:/dev/ttyS0?baud=9600&hupcl=on"},
        {"serial:/dev/ttyS0?hupcl=off", false, 0, "serial:/dev/ttyS0?baud=9600"},
        {"queue:Receipts?wait=5000&timeout=100", false, 5000, "queue:Receipts?wait=5000&timeout=100"},
        {"queue:Receipts?everywhere=RAW", false, 0, "queue:Receipts?everywhere=raw"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        PrinterAddress a;
        std::string error;
        ASSERT_TRUE(tilloro::address::parse(c.text, a, error)) << error;
        EXPECT_EQ(a.hangUpOnClose, c.hangUp);
        EXPECT_EQ(a.waitMs, c.waitMs);
        EXPECT_EQ(tilloro::address::format(a), c.formatted);
    }
}

// The options that pick one of several identical USB printers, or an
// interface that is not of the printer class.
TEST(UsbPlaceOptions, AreReadAndFormattedBack) {
    PrinterAddress a;
    std::string error;
    ASSERT_TRUE(tilloro::address::parse("usb://0416:5011?Interface=0&port=1-1.2", a, error)) << error;
    EXPECT_EQ(a.usbPort, "1-1.2");
    EXPECT_EQ(a.usbInterface, 0);
    // The input had the interface first; the formatter puts the port first. Interface 0 is a real
    // choice and must be written, which is why "not given" is -1 here.
    EXPECT_EQ(tilloro::address::format(a), "usb://0416:5011?port=1-1.2&interface=0");
    ASSERT_TRUE(tilloro::address::parse("usb://0416:5011?port=3-10.4.1", a, error)) << error;
    EXPECT_EQ(a.usbPort, "3-10.4.1");
    // The same object held interface 0 from the parse before. Getting -1 shows that a parse does
    // not leave old values in place.
    EXPECT_EQ(a.usbInterface, -1);
}

struct Bad {
    const char* text;
    const char* quotes;  // the message must contain this
};

class BadAddress : public ::testing::TestWithParam<Bad> {};

TEST(BadAddress, ControlCharactersAreRefusedWherever) {
    PrinterAddress a;
    std::string error;
    const std::string withNul("tcp://[fe80::\0]", 16);
    EXPECT_FALSE(tilloro::address::parse(withNul, a, error));
    EXPECT_NE(error.find("control character 0x00 at position 14"), std::string::npos) << error;
    // The literal is split because a hex escape takes in all hex digits that follow: joined, the
    // '0' would become part of the escape.
    EXPECT_FALSE(tilloro::address::parse("lpt:/dev/lp\x1b" "0", a, error));
    // Escaped, the same bytes are refused too: in a name they would put line
    // breaks and escape sequences into reasons and log lines.
    const char* const escaped[] = {
        "lpt:/dev/lp%1B0",           "queue:Kasse%0AForged",         "queue:Kasse%0d",
        "tcp://printer%0A.local",    "tcp://[fe80::1%25eth0%0A]",    "usb:?serial=A%0AB",
        "serial:COM1?baud=9600%0A", "serial:COM%7F1?baud=9600",     "lpt:%09LPT1",
    };
    for (const char* text : escaped) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(tilloro::address::parse(text, a, error));
        EXPECT_NE(error.find("control character"), std::string::npos) << error;
        // The address is quoted as it was written, with "%0A" and not the decoded line break, so
        // the reason itself stays on one line.
        EXPECT_NE(error.find(std::string("\"") + text + "\""), std::string::npos) << error;
    }
    // Bytes above 0x7F stay part of the name (an ANSI or UTF-8 name).
    EXPECT_TRUE(tilloro::address::parse("queue:Kasse%E4%B8%AD%FF", a, error)) << error;
    // The bytes pass through unchanged and need not be valid UTF-8: 0xFF never occurs in it.
    EXPECT_EQ(a.queueName, "Kasse\xE4\xB8\xAD\xFF");
}

// Numbers: the boundaries of each field, and values that a 32-bit
// accumulator would wrap into range (2^32 + 19130 into port 19130).
struct NumberCase {
    const char* text;
    bool accepted;
    // Even where long has 32 bits, the largest value in the table, 2147483647, fits.
    long value;           // port, baud rate or timeout, when accepted
    const char* message;  // the reason must contain this, when refused
};

class NumberField : public ::testing::TestWithParam<NumberCase> {};

TEST_P(NumberField, IsReadInRangeOrRefusedNeverWrapped) {
    const NumberCase& c = GetParam();
    PrinterAddress a;
    std::string error;
    // Fatal on a mismatch, because the lines below read either the reason or the fields, and only
    // one of them is meaningful.
    ASSERT_EQ(tilloro::address::parse(c.text, a, error), c.accepted) << error;
    if (!c.accepted) {
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        return;
    }
    const long read = a.kind == Kind::Network && a.timeoutMs == 0 ? static_cast<long>(a.port)
                      : a.kind == Kind::Serial && a.timeoutMs == 0 ? a.baudRate
                                                                   : a.timeoutMs;
    EXPECT_EQ(read, c.value);
}

// The large values are chosen to look valid after wrapping. 4294986426 is 2^32 + 19130 and
// 18446744073709570746 is 2^64 + 19130, both of which would become port 19130; 4294967297 would
// become a timeout of 1, and 4294976896 a baud rate of 9600. Leading zeros are accepted, so the
// limit is on the value and not on the number of digits. A sign is refused as a bad number, even
// when it is written as "%2B".
INSTANTIATE_TEST_SUITE_P(
    Boundaries, NumberField,
    ::testing::Values(
        NumberCase{"tcp://h:1", true, 1, ""}, NumberCase{"tcp://h:65535", true, 65535, ""},
        NumberCase{"tcp://h:0000000000000000009100", true, 9100, ""},
        NumberCase{"tcp://h:0", false, 0, "port \"0\" out of range (1 to 65535)"},
        NumberCase{"tcp://h:65536", false, 0, "port \"65536\" out of range (1 to 65535)"},
        NumberCase{"tcp://h:4294986426", false, 0, "port \"4294986426\" out of range"},
        NumberCase{"tcp://h:18446744073709570746", false, 0, "out of range (1 to 65535)"},
        NumberCase{"tcp://h:+9100", false, 0, "bad port \"+9100\" (a number, 1 to 65535)"},
        NumberCase{"tcp://h:-1", false, 0, "bad port \"-1\""},
        NumberCase{"tcp://h:9100%20", false, 0, "bad port"},
        NumberCase{"tcp://h?timeout=2147483647", true, 2147483647, ""},
        NumberCase{"tcp://h?timeout=0001", true, 1, ""},
        NumberCase{"tcp://h?timeout=2147483648", false, 0,
                   "timeout \"2147483648\" out of range (1 to 2147483647 ms)"},
        NumberCase{"tcp://h?timeout=4294967297", false, 0, "timeout \"4294967297\" out of range"},
        NumberCase{"usb:?timeout=99999999999999999999999", false, 0, "out of range (1 to 2147483647 ms)"},
        NumberCase{"queue:Q?timeout=0", false, 0, "timeout \"0\" out of range"},
        NumberCase{"serial:COM1?baud=100000000", true, 100000000, ""},
        NumberCase{"serial:COM1?baud=09600", true, 9600, ""},
        NumberCase{"serial:COM1?baud=100000001", false, 0,
                   "baud rate \"100000001\" out of range (1 to 100000000 bits per second)"},
        NumberCase{"serial:COM1?baud=4294976896", false, 0, "baud rate \"4294976896\" out of range"},
        NumberCase{"serial:COM1?baud=%2B9600", false, 0, "bad baud rate \"+9600\""}));

// IPv4 hosts are four decimal numbers: every other numeric form would be
// read by the system's resolver as an address of its own making.
TEST(NetworkHost, LegacyNumericFormsAreRefusedNamesAndDottedQuadsAreNot) {
    // "%31%32%37.1" decodes to "127.1", so the check has to run on the unescaped host. A trailing
    // dot, a fifth number, a number above 255 and a part of four digits such as "0177" are refused
    // as well.
    const char* const refused[] = {
        "0x7f.1",      "0x7f000001",  "017700000001", "127.1",       "127.0.1",
        "2130706433",  "0x7F.0.0.1",  "0177.0.0.1",   "127.0.0.1.",  "1.2.3.4.5",
        "256.1.1.1",   "0x7f.0x0.0x0.0x1", "0x",      "%31%32%37.1", "1234.1.1.1",
    };
    for (const char* host : refused) {
        SCOPED_TRACE(host);
        PrinterAddress a;
        std::string error;
        EXPECT_FALSE(tilloro::address::parse(std::string("tcp://") + host + ":9100", a, error));
        EXPECT_NE(error.find("is no IPv4 address (write four decimal numbers"), std::string::npos)
            << error;
    }
    struct Accepted {
        const char* host;
        const char* read;
    };
    // "050" is read as decimal 50, not as octal 40, and the host is stored without the leading
    // zeros, so a resolver cannot read it differently later. Names that merely contain digits or
    // "0x" stay names: "printer.123" and "a.0x7f" are kept as written.
    const Accepted accepted[] = {
        {"127.0.0.1", "127.0.0.1"},        {"192.168.001.050", "192.168.1.50"},
        {"printer.local", "printer.local"}, {"0xprinter", "0xprinter"},
        {"1printer", "1printer"},          {"printer.123", "printer.123"},
        {"a.0x7f", "a.0x7f"},
    };
    for (const Accepted& c : accepted) {
        SCOPED_TRACE(c.host);
        PrinterAddress a;
        std::string error;
        ASSERT_TRUE(tilloro::address::parse(std::string("tcp://") + c.host, a, error)) << error;
        EXPECT_EQ(a.host, c.read);
    }
}

TEST_P(BadAddress, IsRefusedWithTheBadPartQuoted) {
    PrinterAddress a;
    std::string error;
    EXPECT_FALSE(tilloro::address::parse(GetParam().text, a, error));
    EXPECT_NE(error.find(GetParam().quotes), std::string::npos) << error;
    // Besides the bad part, the reason has to repeat the complete address, so a message in a log
    // can be matched to its setting.
    EXPECT_NE(error.find(std::string("\"") + GetParam().text + "\""), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(
    Malformed, BadAddress,
    ::testing::Values(Bad{"", "no scheme"}, Bad{"192.168.1.50", "no scheme"},
                      Bad{"http://printer", "\"http\""}, Bad{"tcp:printer", "tcp://HOST"},
                      Bad{"tcp://", "no host"}, Bad{"tcp://printer:0", "\"0\""},
                      Bad{"tcp://printer:65536", "\"65536\""}, Bad{"tcp://printer:91a", "\"91a\""},
                      Bad{"tcp://printer:", "empty port"}, Bad{"tcp://fe80::1", "in brackets"},
                      Bad{"tcp://[::1", "unclosed"}, Bad{"tcp://[printer]", "\"printer\""},
                      Bad{"tcp://printer?timeout=-5", "\"-5\""},
                      Bad{"serial:COM1?hupcl=yes", "bad hupcl \"yes\" (on or off)"},
                      Bad{"queue:Q?wait=0", "wait \"0\" out of range"},
                      Bad{"queue:Q?everywhere=yes", "bad everywhere \"yes\" (raw)"},
                      Bad{"lpt:/dev/lp0?wait=10", "\"wait\""},
                      Bad{"usb://0416:5011?port=1.2", "bad USB port \"1.2\""},
                      Bad{"usb://0416:5011?port=1-1.", "bad USB port \"1-1.\""},
                      Bad{"usb://0416:5011?port=1-", "bad USB port"},
                      Bad{"usb://0416:5011?port=1-1x", "bad USB port"},
                      Bad{"usb://0416:5011?interface=256", "interface \"256\" out of range"},
                      Bad{"usb:?port=1-1", "needs the printer's ids"},
                      Bad{"tcp://printer?timeout=", "no value"},
                      Bad{"tcp://printer?baud=9600", "\"baud\""},
                      Bad{"tcp://printer?", "empty options"},
                      Bad{"tcp://printer?timeout=5&timeout=6", "twice"},
                      Bad{"tcp://printer//", "bad host"}, Bad{"serial:?baud=9600", "no device"},
                      Bad{"serial:/dev/ttyS0?baud=fast", "\"fast\""},
                      Bad{"serial:/dev/ttyS0?baud=9600&data=9", "\"9\""},
                      Bad{"serial:/dev/ttyS0?baud=9600&parity=mark", "\"mark\""},
                      Bad{"serial:/dev/ttyS0?baud=9600&stop=3", "\"3\""},
                      Bad{"serial:/dev/ttyS0?baud=9600&flow=hardware", "\"hardware\""},
                      Bad{"serial:/dev/tty%zz?baud=9600", "\"%zz\""},
                      Bad{"serial:/dev/tty%00?baud=9600", "\"%00\""},
                      Bad{"lpt:", "no device"}, Bad{"usb:04b8:0e15", "\"04b8:0e15\""},
                      Bad{"usb://4b8:e15", "\"4b8:e15\""}, Bad{"usb://04b8", "\"04b8\""},
                      Bad{"usb://04b8:0e15?serial", "\"serial\""},
                      Bad{"queue:", "no queue name"}, Bad{"queue:?timeout=5", "no queue name"},
                      Bad{"queue:Receipts?serial=1", "\"serial\""},
                      Bad{"queue:Receipts?timeout=0", "\"0\""}, Bad{"queue:a%zzb", "\"%zz\""},
                      Bad{"unix:", "no socket path"}, Bad{"unix:?timeout=5", "no socket path"},
                      Bad{"unix:/run/p.sock?baud=9600", "\"baud\""}));

// The reasons for an address without a known scheme list every scheme of
// the transport table, so a new transport is named there too.
TEST(SchemeReasons, ListEveryTransport) {
    PrinterAddress a;
    std::string error;
    EXPECT_FALSE(tilloro::address::parse("http://printer", a, error));
    // The list is matched with its order and wording, so a transport added to the table changes
    // this text and the one below.
    EXPECT_NE(error.find("(tcp, serial, lpt, usb, queue or unix)"), std::string::npos) << error;
    EXPECT_FALSE(tilloro::address::parse("printer", a, error));
    EXPECT_NE(error.find("(begin with tcp://, serial:, lpt:, usb:, queue: or unix:)"), std::string::npos)
        << error;
    // Taken by reference, because the checks compare addresses: each of the three lookups must
    // return this very row of the table and not a copy or another row with the same scheme.
    for (const auto& row : tilloro::address::transports()) {
        SCOPED_TRACE(row.scheme);
        EXPECT_EQ(&tilloro::address::descriptorOf(row.kind), &row);
        EXPECT_EQ(tilloro::address::descriptorOfNumber(row.number), &row);
        EXPECT_EQ(tilloro::address::descriptorOfScheme(row.scheme), &row);
    }
}

}  // namespace

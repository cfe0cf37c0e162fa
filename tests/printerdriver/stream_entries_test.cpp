// The streams by address (OpenAddress, WriteStream, ReadStream,
// CloseStream, DescribeAddress), looked up by name in a library the system's
// loader loads, as TilloroEx binds them: the contract on both our driver and
// the recording fake, then what our driver does with real printers played
// on loopback TCP and pseudo-terminals.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <pty.h>
#include <unistd.h>
#endif

#include "TilloroApi.h"
#include "TilloroDriverOptional.h"
#include "loopback.h"
#include "test_support.h"

using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

// A driver library and its entries, bound by name.
class Driver {
public:
    // When the load fails, the constructor returns early with each entry still null. hasStreams()
    // is then false, and the fixtures' SetUp turns that into a test failure instead of a call
    // through a null pointer.
    explicit Driver(const char* file) {
#ifdef _WIN32
        library_ = LoadLibraryA(file);
#else
        // RTLD_NOW resolves the library's undefined functions here, so a missing dependency fails
        // the load rather than some later call. RTLD_LOCAL keeps the two libraries' equally named
        // entries out of the global symbol scope.
        library_ = dlopen(file, RTLD_NOW | RTLD_LOCAL);
#endif
        if (!library_) return;
        bind(OpenAddress, "OpenAddress");
        bind(WriteStream, "WriteStream");
        bind(ReadStream, "ReadStream");
        bind(CloseStream, "CloseStream");
        bind(DescribeAddress, "DescribeAddress");
        bind(GetLastErrorInfo, "GetLastErrorInfo");
        bind(CloseResult, "CloseResult");
        bind(ReadWithin, "ReadWithin");
        bind(GetPortStatus, "GetPortStatus");
        bind(ConnectNetPortByIp, "ConnectNetPortByIp");
        bind(OpenComA, "OpenComA");
        bind(CloseCom, "CloseCom");
    }
    Driver(const Driver&) = delete;
    Driver& operator=(const Driver&) = delete;
    // Left loaded: the fake's and our driver's state outlive a test.

    // The five, and the entries their contract leans on.
    bool hasStreams() const {
        // ReadWithin, GetPortStatus and ConnectNetPortByIp are not asked for here, so a library
        // without them still runs the contract tests. OurStreams::SetUp checks those three itself.
        return OpenAddress && WriteStream && ReadStream && CloseStream && DescribeAddress &&
               GetLastErrorInfo && CloseResult;
    }

    // A null buffer of size 0 asks for the code alone.
    int code() const { return GetLastErrorInfo(nullptr, 0); }
    // The buffer starts zeroed, so the result is an empty string when the entry writes no text.
    std::string reason() const {
        char text[512] = {};
        GetLastErrorInfo(text, static_cast<int>(sizeof text));
        return text;
    }
    // A negative return becomes "(failed)", which matches no expected name, so a refused address
    // shows up in the comparison itself.
    std::string describe(const char* address) const {
        char name[256] = {};
        return DescribeAddress(address, name, static_cast<int>(sizeof name)) < 0 ? "(failed)" : name;
    }

    TilloroDriver_OpenAddress_fn OpenAddress = nullptr;
    TilloroDriver_WriteStream_fn WriteStream = nullptr;
    TilloroDriver_ReadStream_fn ReadStream = nullptr;
    TilloroDriver_CloseStream_fn CloseStream = nullptr;
    TilloroDriver_DescribeAddress_fn DescribeAddress = nullptr;
    TilloroDriver_GetLastErrorInfo_fn GetLastErrorInfo = nullptr;
    TilloroDriver_CloseResult_fn CloseResult = nullptr;
    TilloroDriver_ReadWithin_fn ReadWithin = nullptr;
    TilloroDriver_GetPortStatus_fn GetPortStatus = nullptr;
    TilloroDriver_ConnectNetPortByIp_fn ConnectNetPortByIp = nullptr;
    TilloroDriver_OpenComA_fn OpenComA = nullptr;
    TilloroDriver_CloseCom_fn CloseCom = nullptr;

private:
    // Fn is deduced from the member passed in, so each entry gets its own type from its
    // declaration. A name the library lacks leaves the member null; nothing is reported here.
    template <class Fn>
    void bind(Fn& entry, const char* name) {
#ifdef _WIN32
        // The step through void* avoids the warning compilers give for casting between unrelated
        // function pointer types.
        entry = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(library_, name)));
#else
        entry = reinterpret_cast<Fn>(dlsym(library_, name));
#endif
    }

#ifdef _WIN32
    HMODULE library_ = nullptr;
#else
    void* library_ = nullptr;
#endif
};

// The library loads on the first call, once for the whole run, and every test shares the same
// instance. Last errors and open handles therefore carry over between tests, so each test closes
// what it opens.
Driver& ours() {
    static Driver driver(driverFile());
    return driver;
}

Driver& fake() {
    static Driver driver(TILLORO_FAKE_DRIVER_FILE);
    return driver;
}

std::string tcp(unsigned short port, const std::string& options = "") {
    return "tcp://127.0.0.1:" + std::to_string(port) + options;
}

// ---- The contract, on both libraries ---------------------------------------

struct Library {
    const char* name;
    // A function rather than a Driver reference, so that listing the test parameters loads no
    // library; the load waits for the first test that calls it.
    Driver& (*driver)();
    bool connects;  // the recorder opens nothing
};

// GoogleTest finds this overload by argument-dependent lookup and shows the library's name where
// it would otherwise dump the struct's bytes.
void PrintTo(const Library& library, std::ostream* out) { *out << library.name; }

class StreamContract : public ::testing::TestWithParam<Library> {
protected:
    // A fatal failure in SetUp skips the test body, which is why the bodies call the stream
    // entries without checking them for null.
    void SetUp() override {
        loopback::startSockets();
        ASSERT_TRUE(driver().hasStreams()) << GetParam().name << " lacks a stream entry";
        ASSERT_TRUE(printer_.ok());
    }
    Driver& driver() { return GetParam().driver(); }

    loopback::Listener printer_;
};

TEST_P(StreamContract, DescribeAddressNamesThePrinterAsReasonsDo) {
    struct Case {
        const char* address;
        const char* name;
    };
    // The rows fix the naming rules: a tcp address without a port gets 9100, the scheme's case
    // does not matter, and options such as timeout or baud stay out of the name, except a USB
    // serial number. Percent escapes are decoded (%3F becomes "?"), and USB ids come out in lower
    // case (04B8 becomes 04b8).
    const Case cases[] = {
        {"tcp://127.0.0.1", "network printer 127.0.0.1:9100"},
        {"TCP://10.1.2.3:9101?timeout=300", "network printer 10.1.2.3:9101"},
        {"tcp://[::1]:9100", "network printer [::1]:9100"},
        {"tcp://printer.local", "network printer printer.local:9100"},
        {"serial:/dev/ttyS0?baud=19200&parity=even", "serial port /dev/ttyS0"},
        {"serial:COM3", "serial port COM3"},
        {"lpt:/dev/usb/lp%3F0", "parallel port /dev/usb/lp?0"},
        {"usb:", "the first USB printer"},
        {"usb://04B8:0202?serial=X1", "USB printer 04b8:0202 with serial number X1"},
        {"usb:?serial=X1&timeout=100", "the first USB printer with serial number X1"},
        {"queue:%5C%5Cserver%5CReceipts", "print queue \\\\server\\Receipts"},
    };
    for (const Case& c : cases) EXPECT_EQ(driver().describe(c.address), c.name) << c.address;
}

TEST_P(StreamContract, DescribeAddressWritesTheNameOnlyWhenItFits) {
    const char* address = "serial:/dev/ttyS0";  // "serial port /dev/ttyS0": 22 bytes
    char name[32];
    // The fill makes an untouched buffer recognisable: after the refused call the first byte must
    // still be 'x'.
    std::memset(name, 'x', sizeof name);
    // The return value is the length without the NUL, whether or not the name was written. Size 22
    // is thus one byte short, size 23 just enough, and a null buffer of size 0 only asks for the
    // length.
    EXPECT_EQ(driver().DescribeAddress(address, name, 22), 22);
    EXPECT_EQ(name[0], 'x') << "written without room for its NUL";
    EXPECT_EQ(driver().DescribeAddress(address, nullptr, 0), 22);
    EXPECT_EQ(driver().DescribeAddress(address, name, 23), 22);
    EXPECT_STREQ(name, "serial port /dev/ttyS0");
}

TEST_P(StreamContract, TextThatIsNoPrinterAddressOpensNothing) {
    for (const char* text : {static_cast<const char*>(nullptr), "", "tcp:/127.0.0.1",
                             "ftp://127.0.0.1", "serial:/dev/ttyS0?baud=fast", "usb://04B8"}) {
        const std::string shown = text ? text : "NULL";
        EXPECT_EQ(driver().OpenAddress(text, 0), -1) << shown;
        EXPECT_EQ(driver().code(), TL_ERROR_BAD_ARGUMENT) << shown;
        EXPECT_NE(driver().reason(), "") << shown;
        EXPECT_EQ(driver().DescribeAddress(text, nullptr, 0), -1) << shown;
    }
}

TEST_P(StreamContract, AClosedStreamIsNoStream) {
    const int handle = driver().OpenAddress(tcp(printer_.port()).c_str(), 2000);
    // This fatal check has to precede the thread: returning from the test with a joinable
    // std::thread would terminate the program. Up to the join, only EXPECT is used.
    ASSERT_GE(handle, 0) << driver().reason();
    // The printer reads to the end of the job and hangs up.
    std::thread printer([&] {
        // Nothing connects to the listener when the recorder runs, and accept would just use up
        // its 2 seconds.
        if (!GetParam().connects) return;
        const loopback::Socket link = printer_.accept(2000);
        if (link == loopback::noSocket) return;
        loopback::recvUntilClosed(link, 2000);
        loopback::close(link);
    });
    EXPECT_EQ(driver().WriteStream(handle, "abc", 3), 3);
    EXPECT_EQ(driver().CloseStream(handle), 0) << driver().reason();
    printer.join();
    // The outcome of the close can still be asked for by handle afterwards, although the handle no
    // longer works as a stream.
    EXPECT_EQ(driver().CloseResult(TILLORO_DRIVER_TRANSPORT_NETWORK, handle), 0);

    char buffer[8];
    // No stream is opened after the close, so the old number cannot have passed to a new one.
    // Write, read and a second close must each refuse it, and the code is checked after every call
    // because each sets its own.
    EXPECT_EQ(driver().WriteStream(handle, "abc", 3), -1);
    EXPECT_EQ(driver().code(), TL_ERROR_BAD_ARGUMENT);
    EXPECT_EQ(driver().ReadStream(handle, buffer, sizeof buffer, 0), -1);
    EXPECT_EQ(driver().code(), TL_ERROR_BAD_ARGUMENT);
    EXPECT_EQ(driver().CloseStream(handle), -1);
    EXPECT_EQ(driver().code(), TL_ERROR_BAD_ARGUMENT);
}

INSTANTIATE_TEST_SUITE_P(Libraries, StreamContract,
                         ::testing::Values(Library{"OurDriver", &ours, true},
                                           Library{"Fake", &fake, false}),
                         [](const ::testing::TestParamInfo<Library>& info) {
                             // The name becomes the test's suffix, as in "/OurDriver", so it may
                             // hold only characters GoogleTest accepts there: letters, digits and
                             // underscores.
                             return std::string(info.param.name);
                         });

// ---- Our driver with real printers -----------------------------------------

class OurStreams : public ::testing::Test {
protected:
    void SetUp() override {
        loopback::startSockets();
        ASSERT_TRUE(ours().hasStreams() && ours().ReadWithin && ours().GetPortStatus &&
                    ours().ConnectNetPortByIp);
    }
    Driver& driver() { return ours(); }
};

TEST_F(OurStreams, ANetworkStreamCarriesAJobAndTheAnswersOfThePrinter) {
    loopback::Listener printer;
    ASSERT_TRUE(printer.ok());
    const int handle = driver().OpenAddress(tcp(printer.port()).c_str(), 2000);
    ASSERT_GE(handle, 0) << driver().reason();
    const loopback::Socket link = printer.accept(2000);
    ASSERT_NE(link, loopback::noSocket);
    // The printer reads the job to its end, then hangs up.
    std::string received;
    // The job is read while it is being written, since 200000 bytes may not fit in the socket
    // buffers and the write could otherwise stall until its timeout. The main thread can still
    // send answers on the same link, as a TCP socket carries both directions independently.
    std::thread reader([&] {
        received = loopback::recvUntilClosed(link, 5000);
        loopback::close(link);
    });

    const std::string job = jobData(200000);
    EXPECT_EQ(driver().WriteStream(handle, job.data(), static_cast<int>(job.size())),
              static_cast<int>(job.size()));
    char answer[16] = {};
    // With a wait of 0 and nothing to read the result is 0, not -1: silence is no error.
    EXPECT_EQ(driver().ReadStream(handle, answer, sizeof answer, 0), 0) << "nothing was sent yet";
    EXPECT_TRUE(loopback::sendAll(link, "\x12"));
    EXPECT_EQ(driver().ReadStream(handle, answer, sizeof answer, 2000), 1);
    EXPECT_EQ(answer[0], '\x12');
    // The handle is the network transport's own too.
    EXPECT_TRUE(loopback::sendAll(link, "\x16"));
    EXPECT_EQ(driver().ReadWithin(TILLORO_DRIVER_TRANSPORT_NETWORK, handle, answer, sizeof answer, 2000), 1);
    EXPECT_EQ(answer[0], '\x16');
    EXPECT_EQ(driver().GetPortStatus(TILLORO_DRIVER_TRANSPORT_NETWORK, handle), -1);
    EXPECT_EQ(driver().ReadWithin(TILLORO_DRIVER_TRANSPORT_SERIAL, handle, answer, sizeof answer, 0), -1)
        << "a network handle is no serial handle";

    // The close comes before the join because the reader returns only once the job's end reaches
    // it. The join in turn must precede the comparison, as the reader thread writes to received.
    EXPECT_EQ(driver().CloseStream(handle), 0) << driver().reason();
    reader.join();
    EXPECT_SAME_BYTES(job, received);
}

// One wording on both sides: the reason names the printer as
// DescribeAddress does, and says what the transport's own entry says.
TEST_F(OurStreams, AFailedOpenGivesTheReasonOfTheTransportsOwnEntry) {
    // With nobody listening on the port, loopback refuses the connection at once and the 2-second
    // limit is not reached.
    const unsigned short port = loopback::unusedPort();
    const std::string address = tcp(port);
    ASSERT_EQ(driver().ConnectNetPortByIp("127.0.0.1", port, 2000), -1);
    // Code and reason are saved now because the failing OpenAddress below replaces them.
    const int code = driver().code();
    const std::string expected = driver().reason();

    EXPECT_EQ(driver().OpenAddress(address.c_str(), 2000), -1);
    EXPECT_EQ(driver().code(), code);
    EXPECT_EQ(driver().reason(), expected);
    EXPECT_THAT(expected, StartsWith(driver().describe(address.c_str()) + " refused"));
}

// The time given to OpenAddress, else the address's own, is the I/O
// timeout the stream's reasons report.
TEST_F(OurStreams, TheOpensTimeoutWinsOverTheAddresss) {
    struct Case {
        int timeout;
        const char* expected;
    };
    // A timeout of 0 leaves the address's 300 ms in force; 200 overrides it.
    for (const Case c : {Case{0, "took no data for 300 ms"}, Case{200, "took no data for 200 ms"}}) {
        loopback::Listener printer;
        ASSERT_TRUE(printer.ok());
        // A small receive buffer and a 16 MiB job make sure the system's buffers cannot swallow
        // the whole job, so the write has to stall.
        printer.setReceiveBuffer(4096);
        const int handle = driver().OpenAddress(tcp(printer.port(), "?timeout=300").c_str(), c.timeout);
        ASSERT_GE(handle, 0) << driver().reason();
        const loopback::Socket link = printer.accept(2000);  // and never reads
        const std::string job = jobData(16 << 20);
        // Less than the whole job covers both outcomes of a stall: a partial count, or -1 if
        // nothing was accepted. The timeout is the last error either way.
        EXPECT_LT(driver().WriteStream(handle, job.data(), static_cast<int>(job.size())),
                  static_cast<int>(job.size()));
        EXPECT_EQ(driver().code(), TL_ERROR_TIMED_OUT);
        EXPECT_THAT(driver().reason(), HasSubstr(c.expected)) << c.timeout;
        // The reset ends the connection before the close, which then need not wait for a printer
        // that never reads. The close's result goes unchecked because the job was cut short.
        if (link != loopback::noSocket) loopback::resetAndClose(link);
        driver().CloseStream(handle);
    }
}

#ifndef _WIN32
// Handles are unique across transports and across the entries that open
// them: none of the streams open at once shares a number.
TEST_F(OurStreams, OpenStreamsOfEveryTransportAndEntryHaveTheirOwnHandles) {
    int printerSide = -1;
    int terminal = -1;
    char name[256] = {};
    // The driver opens the terminal by its name, while the test plays the printer on the other end
    // of the pair.
    ASSERT_EQ(openpty(&printerSide, &terminal, name, nullptr, nullptr), 0);
    loopback::Listener printer;
    ASSERT_TRUE(printer.ok());

    std::vector<int> handles;
    std::vector<loopback::Socket> links;
    for (int i = 0; i < 3; ++i) {
        handles.push_back(driver().OpenAddress(tcp(printer.port()).c_str(), 2000));
        // Each connection is accepted right after its open, so none is left waiting in the
        // listener's queue.
        links.push_back(printer.accept(2000));
        handles.push_back(driver().ConnectNetPortByIp("127.0.0.1", printer.port(), 2000));
        links.push_back(printer.accept(2000));
    }
    const int serial = driver().OpenAddress(("serial:" + std::string(name) + "?baud=19200").c_str(), 0);
    // The serial handle goes in last; the closing loop below relies on that position.
    handles.push_back(serial);
    for (int handle : handles) EXPECT_GE(handle, 0) << driver().reason();
    // A set drops duplicates, so equal sizes mean that all seven handles, six network and one
    // serial, differ.
    EXPECT_EQ(std::set<int>(handles.begin(), handles.end()).size(), handles.size());

    // The serial stream is the serial transport's, and only its.
    ASSERT_EQ(write(printerSide, "\x12", 1), 1);
    char answer[4];
    EXPECT_EQ(driver().ReadWithin(TILLORO_DRIVER_TRANSPORT_SERIAL, serial, answer, sizeof answer, 2000), 1);
    EXPECT_EQ(driver().ReadWithin(TILLORO_DRIVER_TRANSPORT_NETWORK, serial, answer, sizeof answer, 0), -1);
    EXPECT_EQ(driver().CloseStream(serial), 0) << driver().reason();
    EXPECT_EQ(driver().CloseResult(TILLORO_DRIVER_TRANSPORT_SERIAL, serial), 0);
    // A handle of a transport's own entry is a stream too (our driver's
    // choice; the contract asks it only of OpenAddress's handles). The
    // printers hang up first, so the closes need not wait for them.
    for (loopback::Socket link : links)
        if (link != loopback::noSocket) loopback::close(link);
    // The bound i + 1 leaves out the last handle, the serial one, which is closed already and
    // would now be refused.
    for (size_t i = 0; i + 1 < handles.size(); ++i) EXPECT_EQ(driver().CloseStream(handles[i]), 0);
    close(printerSide);
    close(terminal);
}
#endif

}  // namespace

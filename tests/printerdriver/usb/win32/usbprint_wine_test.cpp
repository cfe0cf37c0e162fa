// USB printers on Windows, end to end under Wine: TilloroEx's flat API over
// our Tilloro.dll, which finds the printers with SetupAPI and reaches them
// through their interface paths. Behind the paths stands a test-only kernel
// driver (fake_usbprint.c, loaded by Wine's winedevice.exe) that plays two
// printers whose behaviour each test sets through its control device; the
// interfaces are registered in the prefix's registry as the Plug and Play
// manager would (present, composite without serial, and one not present).
#include <windows.h>
#include <winspool.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "driver_entries.h"
#include "fake_usbprint.h"
#include "test_support.h"

namespace {

using ::testing::HasSubstr;
using Clock = std::chrono::steady_clock;

constexpr int kUsbTransport = 2;
// Each printer number is both the one the fake driver expects in its commands and an index into
// kInterfaces, so the order of that table must follow the driver's numbering.
constexpr int kPrinter = 0;    // TLX0001
constexpr int kComposite = 1;  // &mi_00, no serial number
constexpr char kSerialAddress[] = "usb://1234:5678?serial=TLX0001";

// The kernel's statuses the fake printers refuse requests with (ntstatus.h),
// and the Windows errors they reach the program as.
constexpr unsigned long kStatusUnsuccessful = 0xC0000001;   // ERROR_GEN_FAILURE, 31
constexpr unsigned long kStatusCrcError = 0xC000003F;       // ERROR_CRC, 23
constexpr unsigned long kStatusDeviceNotReady = 0xC00000A3;  // ERROR_NOT_READY, 21

const wchar_t kClassKey[] =
    L"System\\CurrentControlSet\\Control\\DeviceClasses\\" TLX_USBPRINT_GUID_TEXT;
const wchar_t kEnumKey[] = L"System\\CurrentControlSet\\Enum\\USB";

// One fake interface as the Plug and Play manager registers it.
struct Registered {
    const wchar_t* idKey;     // Enum\USB\<idKey>\<instance>
    const wchar_t* instance;
    const wchar_t* link;      // after "\\?\"
    DWORD portNumber;         // "USB00n"
    bool present;
    bool portWithDevice;      // the port in the device's key, not the interface's
};

const Registered kInterfaces[] = {
    {L"VID_1234&PID_5678", L"TLX0001", TLX_FAKE_LINK_0, 1, true, false},
    {L"VID_1234&PID_5678&MI_00", L"7&2A1B3C&0&0000", TLX_FAKE_LINK_1, 2, true, true},
    {L"VID_1234&PID_9999", L"TLXGONE",
     L"usb#vid_1234&pid_9999#TLXGONE#" TLX_USBPRINT_GUID_TEXT, 3, false, false},
};

long long msSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

void setString(HKEY key, const wchar_t* name, const std::wstring& value) {
    // The size is in bytes and includes the terminating null, as REG_SZ values require: "USB" is
    // stored as 4 characters, 8 bytes.
    RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

void setNumber(HKEY key, const wchar_t* name, DWORD value) {
    RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

// Opens the key if it is already there and creates missing parents on the way, so leftovers of an
// earlier run do no harm. The caller closes the handle.
HKEY createKey(const std::wstring& path) {
    HKEY key = nullptr;
    RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                    nullptr);
    return key;
}

// The name of an interface's entry under its class key: the path with
// "\\?\" written "##?#" ("##?#usb#vid_1234&pid_5678#TLX0001#{...}").
std::wstring classEntryName(const std::wstring& link) { return L"##?#" + link; }

void registerInterfaces() {
    for (const Registered& r : kInterfaces) {
        const std::wstring instanceId = std::wstring(L"USB\\") + r.idKey + L"\\" + r.instance;
        HKEY device = createKey(std::wstring(kEnumKey) + L"\\" + r.idKey + L"\\" + r.instance);
        ASSERT_NE(device, nullptr);
        setString(device, L"ClassGUID", L"{4d36e979-e325-11ce-bfc1-08002be10318}");
        // The class driver's node has the class driver's generic names.
        setString(device, L"DeviceDesc", L"USB Printing Support");
        setString(device, L"Mfg", L"Microsoft");
        RegCloseKey(device);

        const std::wstring entry = std::wstring(kClassKey) + L"\\" + classEntryName(r.link);
        HKEY classEntry = createKey(entry);
        ASSERT_NE(classEntry, nullptr);
        setString(classEntry, L"DeviceInstance", instanceId);
        RegCloseKey(classEntry);
        HKEY reference = createKey(entry + L"\\#");
        setString(reference, L"SymbolicLink", std::wstring(L"\\\\?\\") + r.link);
        RegCloseKey(reference);
        HKEY control = createKey(entry + L"\\#\\Control");
        setNumber(control, L"Linked", r.present ? 1 : 0);
        RegCloseKey(control);
        // Where Windows keeps the spooler's port is not documented: the
        // interface's parameters, or the device's (Enum\...\Device Parameters).
        HKEY parameters = createKey(r.portWithDevice ? std::wstring(kEnumKey) + L"\\" + r.idKey +
                                                            L"\\" + r.instance + L"\\Device Parameters"
                                                      : entry + L"\\#\\Device Parameters");
        setString(parameters, L"Base Name", L"USB");
        setNumber(parameters, L"Port Number", r.portNumber);
        RegCloseKey(parameters);
    }
}

// What the Plug and Play manager does when the interface comes and goes.
void setLinked(int printer, bool linked) {
    // This changes just the registry. The driver's own unplug and replug are separate commands, so
    // a test can create the moment when a printer is gone but still listed.
    HKEY control = createKey(std::wstring(kClassKey) + L"\\" +
                             classEntryName(kInterfaces[printer].link) + L"\\#\\Control");
    setNumber(control, L"Linked", linked ? 1 : 0);
    RegCloseKey(control);
}

void unregisterInterfaces() {
    for (const Registered& r : kInterfaces) {
        RegDeleteTreeW(HKEY_LOCAL_MACHINE,
                       (std::wstring(kClassKey) + L"\\" + classEntryName(r.link)).c_str());
        // The keys of printer 0 and of the composite one are siblings whose names merely begin
        // alike, so deleting one tree leaves the other.
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, (std::wstring(kEnumKey) + L"\\" + r.idKey).c_str());
    }
}

HANDLE openControl() {
    // Failure is INVALID_HANDLE_VALUE and not null, which is what the callers compare with.
    return CreateFileW(L"\\\\.\\" TLX_FAKE_CONTROL_NAME, GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                       OPEN_EXISTING, 0, nullptr);
}

// The driver file beside this executable, copied to the system's drivers
// folder and started as a demand-start kernel service. The service manager
// may still be starting (a fresh Wine server): retry for a while.
std::string startDriver() {
    wchar_t exe[MAX_PATH];
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    std::wstring source(exe);
    source = source.substr(0, source.find_last_of(L"\\/") + 1) + TLX_FAKE_SYS_FILE;
    wchar_t system[MAX_PATH];
    GetSystemDirectoryW(system, MAX_PATH);
    const std::wstring target = std::wstring(system) + L"\\drivers\\" + TLX_FAKE_SYS_FILE;
    // FALSE lets the copy replace a driver file left by an earlier run.
    if (!CopyFileW(source.c_str(), target.c_str(), FALSE))
        return "cannot copy the driver: error " + std::to_string(GetLastError());

    DWORD lastError = 0;
    const auto start = Clock::now();
    // Each pass opens the manager and the service afresh and closes both, so a retry holds nothing
    // from the pass before. The last error is kept for the message in case the 30 seconds run out.
    while (msSince(start) < 30000) {
        SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        if (!manager) {
            lastError = GetLastError();
            Sleep(200);
            continue;
        }
        SC_HANDLE service = CreateServiceW(
            manager, TLX_FAKE_SERVICE_NAME, TLX_FAKE_SERVICE_NAME, SERVICE_ALL_ACCESS,
            SERVICE_KERNEL_DRIVER, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, target.c_str(),
            nullptr, nullptr, nullptr, nullptr, nullptr);
        // The service can remain from an earlier run. It is then opened instead of created, and
        // any other failure leaves the handle null for the retry.
        if (!service && GetLastError() == ERROR_SERVICE_EXISTS)
            service = OpenServiceW(manager, TLX_FAKE_SERVICE_NAME, SERVICE_ALL_ACCESS);
        bool started = false;
        if (service) {
            // A service that is already running is as good as one started here.
            started = StartServiceW(service, 0, nullptr) ||
                      GetLastError() == ERROR_SERVICE_ALREADY_RUNNING;
            // Read before the handles are closed, since those calls may change the thread's last
            // error.
            lastError = started ? 0 : GetLastError();
            CloseServiceHandle(service);
        } else {
            lastError = GetLastError();
        }
        CloseServiceHandle(manager);
        if (started) {
            // A started service does not yet mean that its control device can be opened. It gets
            // 100 tries 50 ms apart, about 5 seconds, and after that the function gives up without
            // starting the service again.
            for (int i = 0; i < 100; ++i) {
                HANDLE h = openControl();
                if (h != INVALID_HANDLE_VALUE) {
                    CloseHandle(h);
                    return std::string();
                }
                Sleep(50);
            }
            return "the driver started but its control device does not open";
        }
        Sleep(200);  // ERROR_SERVICE_DATABASE_LOCKED, or 1053/1055 on a fresh server
    }
    return "cannot start the driver service: error " + std::to_string(lastError);
}

// The test's hold on the fake printers.
class FakePrinters {
public:
    // A failed open does not throw. The fixture checks open() before the first command is sent.
    FakePrinters() : control_(openControl()) {}
    ~FakePrinters() {
        if (control_ != INVALID_HANDLE_VALUE) CloseHandle(control_);
    }
    // A copy would close the same handle a second time.
    FakePrinters(const FakePrinters&) = delete;
    FakePrinters& operator=(const FakePrinters&) = delete;

    bool open() const { return control_ != INVALID_HANDLE_VALUE; }

    bool send(DWORD code, unsigned long printer, unsigned long value = 0,
              const std::string& data = std::string(), std::string* output = nullptr,
              DWORD outputSize = 0, unsigned long count = 0) {
        std::string input(sizeof(TlxFakeCommand), '\0');
        const TlxFakeCommand command{printer, value, count};
        memcpy(&input[0], &command, sizeof command);
        input += data;
        std::string out(outputSize, '\0');
        DWORD got = 0;
        const BOOL ok = DeviceIoControl(control_, code, &input[0], static_cast<DWORD>(input.size()),
                                        outputSize ? &out[0] : nullptr, outputSize, &got, nullptr);
        if (output) *output = out.substr(0, got);
        return ok != 0;
    }
    std::string received(unsigned long printer) {
        std::string out;
        send(TLX_FAKE_RECEIVED, printer, 0, std::string(), &out, TLX_FAKE_SINK_BYTES);
        return out;
    }
    // The next count writes (0: every one) fail with status.
    bool refuseWrites(unsigned long printer, unsigned long status, unsigned long count) {
        return send(TLX_FAKE_REFUSE_WRITES, printer, status, std::string(), nullptr, 0, count);
    }
    TlxFakeCounts counts(unsigned long printer) {
        std::string out;
        TlxFakeCounts c{};
        if (send(TLX_FAKE_COUNTS, printer, 0, std::string(), &out, sizeof c) &&
            out.size() == sizeof c)
            memcpy(&c, out.data(), sizeof c);
        return c;
    }

private:
    HANDLE control_;
};

class WineUsb : public BoundToDriver {
protected:
    static void SetUpTestSuite() {
        // If the control device already opens, the driver is running and does not have to be
        // copied and started again. Nothing in this suite stops it afterwards.
        HANDLE h = openControl();
        if (h != INVALID_HANDLE_VALUE) {
            CloseHandle(h);
        } else {
            // Only the reason is stored here. SetUp then fails each test with it, so every test
            // says why it could not run.
            startError() = startDriver();
        }
        registerInterfaces();
    }
    static void TearDownTestSuite() { unregisterInterfaces(); }
    static std::string& startError() {
        static std::string error;
        return error;
    }

    void SetUp() override {
        // Comes first so that a missing driver is reported with its own reason and not as a
        // control device that will not open.
        ASSERT_EQ(startError(), "");
        BoundToDriver::SetUp();
        ASSERT_TRUE(fake.open());
        // Clears the received bytes and counts and restores the default behaviour, so a test does
        // not depend on the one before. Registry entries are not restored here, so a test that
        // changes Linked has to set it back itself.
        for (int p : {kPrinter, kComposite}) ASSERT_TRUE(fake.send(TLX_FAKE_RESET, p));
    }

    // Built anew for each test, after SetUpTestSuite has run, so the driver has had its chance to
    // start before the control device is opened.
    FakePrinters fake;
};

std::string lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// A null message becomes an empty string, because building a std::string from null is undefined.
std::string lastReason() { return TlLastErrorMessage() ? TlLastErrorMessage() : ""; }

TEST_F(WineUsb, OpensByIdsFirstOrSerialAndWrongIdsSayWhatIsThere) {
    StreamHandle bySerial = TlOpenUriA(kSerialAddress);
    ASSERT_NE(bySerial, nullptr) << lastReason();
    EXPECT_EQ(TlWrite(bySerial, "serial", 6), 6);
    TlClose(bySerial);
    // Reading the received bytes does not use them up: these six count again in the sum of 8
    // below, with one "x" from each of the two other streams.
    EXPECT_EQ(fake.received(kPrinter), "serial");

    // Both streams are opened before the loop body first runs, so the second open succeeds while
    // the first stream is still held.
    for (StreamHandle stream : {TlOpenUsbById(0x1234, 0x5678), TlOpenUsb()}) {
        ASSERT_NE(stream, nullptr) << lastReason();
        EXPECT_EQ(TlWrite(stream, "x", 1), 1);
        TlClose(stream);
    }
    // Both went to one of the two printers present.
    EXPECT_EQ(fake.received(kPrinter).size() + fake.received(kComposite).size(), 8u);

    EXPECT_EQ(TlOpenUsbById(0x1234, 0x9999), nullptr);  // registered, but not present
    EXPECT_EQ(TlLastError(), TL_ERROR_NOT_FOUND);
    EXPECT_THAT(lastReason(), HasSubstr("no USB printer 1234:9999 is attached (found: 1234:5678)"));

    EXPECT_EQ(TlOpenUriA("usb://1234:5678?serial=NOPE"), nullptr);
    EXPECT_EQ(TlLastError(), TL_ERROR_NOT_FOUND);
    // The word "none" stands for the composite printer, which matches the ids but has no serial
    // number.
    EXPECT_THAT(lastReason(), HasSubstr("those attached have TLX0001, none"));
}

TEST_F(WineUsb, AMegabyteJobArrivesByteForByte) {
    StreamHandle stream = TlOpenUriA(kSerialAddress);
    ASSERT_NE(stream, nullptr) << lastReason();
    // 1 << 20 is 1048576 bytes, half of what the fake keeps, so the whole job can be read back.
    const std::string job = jobData(1 << 20, 11);
    EXPECT_EQ(TlWrite(stream, job.data(), static_cast<int>(job.size())), static_cast<int>(job.size()));
    TlClose(stream);
    const std::string got = fake.received(kPrinter);
    EXPECT_SAME_BYTES(job, got);
}

TEST_F(WineUsb, StatusRequestsAreAnsweredThroughRead) {
    StreamHandle stream = TlOpenUriA(kSerialAddress);
    ASSERT_NE(stream, nullptr) << lastReason();
    for (int round = 0; round < 3; ++round) {
        // These bytes are DLE EOT 1, a real-time status request. The fake answers with its default
        // 0x12, and each of the three rounds must bring exactly one reply byte, with none left
        // over for the next.
        ASSERT_EQ(TlWrite(stream, "\x10\x04\x01", 3), 3);
        char reply[8] = {};
        ASSERT_EQ(TlRead(stream, reply, sizeof reply), 1);
        EXPECT_EQ(reply[0], '\x12');
    }
    // 0x1a is the default answer 0x12 with 0x08 added.
    fake.send(TLX_FAKE_SET_REPLY, kPrinter, 0x1a);  // offline (bit 3)
    TlPrinterStatus status;
    EXPECT_EQ(TlQueryStatus(stream, 2000, &status), 4);
    EXPECT_EQ(status.online, 0);
    TlClose(stream);
}

TEST_F(WineUsb, PortStatusTellsPaperEmptyWithoutAnyReadBack) {
    // 0x100 does not fit in a byte, so it cannot be mistaken for a real answer.
    fake.send(TLX_FAKE_SET_REPLY, kPrinter, 0x100);  // answers nothing
    const int handle = OpenUsbEx(0x1234, 0x5678, "TLX0001", 0);
    ASSERT_GE(handle, 0);
    EXPECT_EQ(GetPortStatus(kUsbTransport, handle), 0x18);
    // 0x38 is 0x20 for paper empty, 0x10 for selected and 0x08 for no error. The default 0x18 is
    // the same without the paper bit.
    fake.send(TLX_FAKE_SET_LPT, kPrinter, 0x38);  // paper empty, selected, no error
    EXPECT_EQ(GetPortStatus(kUsbTransport, handle), 0x38);
    fake.send(TLX_FAKE_SET_LPT, kPrinter, 0x00);
    // A status of 0 is a valid answer and must stay distinct from the -1 of a failed query.
    EXPECT_EQ(GetPortStatus(kUsbTransport, handle), 0x00);
    CloseUsb(handle);

    // Through TilloroEx: the status query finds no answer and falls back
    // on the port status, and says so.
    fake.send(TLX_FAKE_SET_LPT, kPrinter, 0x38);
    StreamHandle stream = TlOpenUriA(kSerialAddress);
    ASSERT_NE(stream, nullptr) << lastReason();
    EXPECT_EQ(TlPortStatus(stream), 0x38);
    TlPrinterStatus status;
    // The fake stays silent for the 300 ms, so the answer has to come from the port status byte.
    // Its three bits give the paperOut, online and error values checked below.
    EXPECT_EQ(TlQueryStatus(stream, 300, &status), 1) << lastReason();
    EXPECT_EQ(status.answered, TL_ANSWERED_PORT_STATUS);
    EXPECT_EQ(status.paperOut, 1);
    EXPECT_EQ(status.online, 1);
    EXPECT_EQ(status.error, 0);
    // The port status has no bit for the cover, so the field stays unknown instead of claiming
    // that it is closed.
    EXPECT_EQ(status.coverOpen, -1);
    TlClose(stream);
}

TEST_F(WineUsb, AReadWithNothingToReadReturnsZeroWithinItsTimeout) {
    const int handle = OpenUsbEx(0x1234, 0x5678, "TLX0001", 300);
    ASSERT_GE(handle, 0);
    char buffer[8];
    auto start = Clock::now();
    EXPECT_EQ(ReadWithin(kUsbTransport, handle, buffer, sizeof buffer, 200), 0);
    // The lower bound is 50 ms under the requested 200 to allow for coarse timers. The same margin
    // is used for the 300 ms read below.
    EXPECT_GE(msSince(start), 150);
    EXPECT_EQ(ReadWithin(kUsbTransport, handle, buffer, sizeof buffer, 0), 0);
    start = Clock::now();
    EXPECT_EQ(ReadUsb(handle, buffer, sizeof buffer), 0);  // the open's 300 ms
    EXPECT_GE(msSince(start), 250);
    // The read with timeout 0 is counted too. A read left pending could swallow the byte fed next,
    // and the following ReadUsb would miss it.
    EXPECT_EQ(fake.counts(kPrinter).cancels, 3u);  // each read was cancelled, not left behind
    // The printer still answers afterwards.
    fake.send(TLX_FAKE_FEED, kPrinter, 0, "\x16");
    EXPECT_EQ(ReadUsb(handle, buffer, sizeof buffer), 1);
    EXPECT_EQ(buffer[0], '\x16');
    CloseUsb(handle);
}

TEST_F(WineUsb, AStalledWriteComesBackWithTheExactCount) {
    fake.send(TLX_FAKE_SET_STALL, kPrinter, 100000);
    StreamHandle stream = TlOpenUriA("usb://1234:5678?serial=TLX0001&timeout=300");
    ASSERT_NE(stream, nullptr) << lastReason();
    const std::string job = jobData(300000, 3);
    // The printer stops in the middle of the job. Bytes taken by the transfer that had to be
    // cancelled count as well, so the result is the stall limit itself and a caller can resume
    // from there.
    EXPECT_EQ(TlWrite(stream, job.data(), static_cast<int>(job.size())), 100000);
    EXPECT_EQ(TlLastError(), TL_ERROR_TIMED_OUT);
    EXPECT_THAT(lastReason(), HasSubstr("took no data for 300 ms"));
    TlClose(stream);
    const std::string got = fake.received(kPrinter);
    // Confirms from the printer's side that the returned count is the number of bytes it really
    // took, and that they are the first ones of the job.
    EXPECT_SAME_BYTES(job.substr(0, 100000), got);
}

// usbprint does not say what a cancelled request moved: it may say nothing.
TEST_F(WineUsb, AStalledWriteWhoseCancelReportsNothingCountsNoMoreThanWent) {
    fake.send(TLX_FAKE_SET_STALL, kPrinter, 100000);
    fake.send(TLX_FAKE_CANCEL_COUNT, kPrinter, 0);
    StreamHandle stream = TlOpenUriA("usb://1234:5678?serial=TLX0001&timeout=300");
    ASSERT_NE(stream, nullptr) << lastReason();
    const std::string job = jobData(300000, 4);
    const int written = TlWrite(stream, job.data(), static_cast<int>(job.size()));
    EXPECT_EQ(TlLastError(), TL_ERROR_TIMED_OUT);
    EXPECT_LE(written, 100000);       // never more than the printer took
    EXPECT_GT(written, 100000 - 4096);  // and less than 4 KiB short of it
    TlClose(stream);
    const std::string got = fake.received(kPrinter);
    EXPECT_SAME_BYTES(job.substr(0, 100000), got);
}

// A printer that refuses a request while attached (STATUS_UNSUCCESSFUL:
// error 31) is not unplugged.
TEST_F(WineUsb, ARefusedPortStatusIsUnknownAndThePrinterGoesOnPrinting) {
    fake.send(TLX_FAKE_REFUSE_LPT, kPrinter, kStatusUnsuccessful);
    const int handle = OpenUsbEx(0x1234, 0x5678, "TLX0001", 0);
    ASSERT_GE(handle, 0);
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(GetPortStatus(kUsbTransport, handle), -1);
        char reason[256] = {};
        EXPECT_EQ(GetLastErrorInfo(reason, sizeof reason), TL_ERROR_NOT_SUPPORTED);
        EXPECT_THAT(reason, HasSubstr("port status is unknown"));
    }
    EXPECT_EQ(WriteUsb(handle, "still", 5), 5);
    fake.send(TLX_FAKE_REFUSE_LPT, kPrinter, 0);
    EXPECT_EQ(GetPortStatus(kUsbTransport, handle), 0x18);
    CloseUsb(handle);
    EXPECT_EQ(fake.received(kPrinter), "still");
}

TEST_F(WineUsb, ARefusedWriteFailsAloneWhileAttachedAndAsAnUnplugOnceGone) {
    StreamHandle stream = TlOpenUriA(kSerialAddress);
    ASSERT_NE(stream, nullptr) << lastReason();
    fake.refuseWrites(kPrinter, kStatusUnsuccessful, 1);
    EXPECT_EQ(TlWrite(stream, "lost", 4), -1);
    EXPECT_EQ(TlLastError(), TL_ERROR_IO);
    EXPECT_THAT(lastReason(), HasSubstr("still attached"));
    EXPECT_EQ(TlWrite(stream, "next", 4), 4);

    // The same refusal once the system no longer lists the interface.
    fake.refuseWrites(kPrinter, kStatusCrcError, 0);
    setLinked(kPrinter, false);
    EXPECT_EQ(TlWrite(stream, "gone", 4), -1);
    const int code = TlLastError();
    const std::string reason = lastReason();
    setLinked(kPrinter, true);
    EXPECT_EQ(code, TL_ERROR_DISCONNECTED);
    EXPECT_THAT(reason, HasSubstr("unplugged"));
    TlClose(stream);
    EXPECT_EQ(fake.received(kPrinter), "next");
}

// Error 21 while the printer wakes from selective suspend.
TEST_F(WineUsb, WritesRefusedAsNotReadyAreMadeAgain) {
    StreamHandle stream = TlOpenUriA(kSerialAddress);
    ASSERT_NE(stream, nullptr) << lastReason();
    fake.refuseWrites(kPrinter, kStatusDeviceNotReady, 3);
    EXPECT_EQ(TlWrite(stream, "awake", 5), 5) << lastReason();
    TlClose(stream);
    EXPECT_EQ(fake.received(kPrinter), "awake");
}

// Honouring a cancel is the driver's choice: a write that does not end
// after its cancel leaves the open broken, not the program hung, and the
// request the kernel still holds stays alive until it does end.
TEST_F(WineUsb, AWriteThatIgnoresItsCancelBreaksTheOpenNotTheProgram) {
    fake.send(TLX_FAKE_SET_STALL, kPrinter, 10000);
    fake.send(TLX_FAKE_HOLD_WRITES, kPrinter, 1);
    StreamHandle stream = TlOpenUriA("usb://1234:5678?serial=TLX0001&timeout=300");
    ASSERT_NE(stream, nullptr) << lastReason();
    const std::string job = jobData(20000, 6);
    // Two whole requests went; the third took 1808 bytes and hangs: not counted.
    EXPECT_EQ(TlWrite(stream, job.data(), static_cast<int>(job.size())), 8192);
    EXPECT_EQ(TlLastError(), TL_ERROR_IO);
    EXPECT_THAT(lastReason(), HasSubstr("stopped answering"));
    EXPECT_EQ(TlWrite(stream, "x", 1), -1);  // at once, nothing sent
    EXPECT_THAT(lastReason(), HasSubstr("stopped answering"));
    fake.send(TLX_FAKE_RELEASE, kPrinter);  // it ends now, into the request kept for it
    TlClose(stream);

    fake.send(TLX_FAKE_SET_STALL, kPrinter, 0xFFFFFFFFu);
    StreamHandle again = TlOpenUriA(kSerialAddress);  // a new open starts afresh
    ASSERT_NE(again, nullptr) << lastReason();
    EXPECT_EQ(TlWrite(again, "fresh", 5), 5);
    TlClose(again);
    const std::string received = fake.received(kPrinter);
    EXPECT_SAME_BYTES(job.substr(0, 10000) + "fresh", received);
}

TEST_F(WineUsb, UnplugMidJobFailsAsDisconnectedAndTheReplugOpensAgain) {
    fake.send(TLX_FAKE_SET_STALL, kPrinter, 70000);  // the job hangs until the unplug
    StreamHandle stream = TlOpenUriA(kSerialAddress);
    ASSERT_NE(stream, nullptr) << lastReason();
    const std::string job = jobData(200000, 5);
    int written = 0;
    // The write blocks at the stall, so it runs on a thread of its own while the test pulls the
    // plug. The variable written is read only after the join, which makes the plain int
    // sufficient.
    std::thread job_thread([&] { written = TlWrite(stream, job.data(), static_cast<int>(job.size())); });
    // Gives the writer time to send its 70000 bytes and hang. The unplug then hits a transfer that
    // is waiting, not one yet to start.
    Sleep(300);
    fake.send(TLX_FAKE_UNPLUG, kPrinter);
    job_thread.join();
    EXPECT_EQ(written, 70000);  // what went before the unplug
    EXPECT_EQ(TlWrite(stream, "more", 4), -1);
    EXPECT_EQ(TlLastError(), TL_ERROR_DISCONNECTED);
    EXPECT_THAT(lastReason(), HasSubstr("unplugged"));
    char buffer[4];
    // The read fails at once as well: being unplugged holds for the whole stream, not just for the
    // direction that noticed it.
    EXPECT_EQ(TlRead(stream, buffer, sizeof buffer), -1);
    TlClose(stream);  // still safe

    // Still listed (the system has not caught up yet), but gone.
    EXPECT_EQ(TlOpenUriA(kSerialAddress), nullptr);
    EXPECT_EQ(TlLastError(), TL_ERROR_DISCONNECTED);
    setLinked(kPrinter, false);  // and now gone from the list too
    EXPECT_EQ(TlOpenUriA(kSerialAddress), nullptr);
    // The code now differs from the open before: a listed printer that cannot be reached is
    // disconnected, while one missing from the list is not found.
    EXPECT_EQ(TlLastError(), TL_ERROR_NOT_FOUND);

    fake.send(TLX_FAKE_REPLUG, kPrinter);
    // Needed for the open below, and also for the tests that follow, since the suite registers the
    // interfaces just once.
    setLinked(kPrinter, true);
    // The limit counts bytes in total and 70000 are already taken, so without raising it the
    // printer would not accept the four bytes of "back".
    fake.send(TLX_FAKE_SET_STALL, kPrinter, 0xFFFFFFFFu);
    StreamHandle again = TlOpenUriA(kSerialAddress);
    ASSERT_NE(again, nullptr) << lastReason();
    EXPECT_EQ(TlWrite(again, "back", 4), 4);
    TlClose(again);
    const std::string received = fake.received(kPrinter);
    // The fake keeps its received bytes across unplug and replug, so both parts appear in order:
    // 70000 + 4 bytes.
    EXPECT_SAME_BYTES(job.substr(0, 70000) + "back", received);
}

TEST_F(WineUsb, TheTwiceOpenedStreamSharesOneDevice) {
    StreamHandle first = TlOpenUriA(kSerialAddress);
    ASSERT_NE(first, nullptr) << lastReason();
    EXPECT_EQ(fake.counts(kPrinter).opens, 1u);  // TilloroEx opened it twice
    StreamHandle second = TlOpenUriA(kSerialAddress);
    ASSERT_NE(second, nullptr) << lastReason();
    // The second stream reuses the open device, so the driver sees no further handle.
    EXPECT_EQ(fake.counts(kPrinter).opens, 1u);
    EXPECT_EQ(TlWrite(first, "ab", 2), 2);
    EXPECT_EQ(TlWrite(second, "cd", 2), 2);
    TlClose(first);
    TlClose(second);
    // Writes through both streams reach the one device in the order they were made.
    EXPECT_EQ(fake.received(kPrinter), "abcd");
    StreamHandle later = TlOpenUriA(kSerialAddress);
    ASSERT_NE(later, nullptr) << lastReason();
    // The count goes up because the last close released the shared device. Had it been kept open,
    // this would still be 1.
    EXPECT_EQ(fake.counts(kPrinter).opens, 2u);  // the closed device was let go
    TlClose(later);
}

// A print queue on the fake's port USB001, with Wine's PostScript driver
// (a fresh prefix has no printer driver), removed again by the destructor.
class QueueOnUsb001 {
public:
    QueueOnUsb001() {
        static const char kPpd[] =
            "*PPD-Adobe: \"4.3\"\n*FormatVersion: \"4.3\"\n*FileVersion: \"1.0\"\n"
            "*LanguageVersion: English\n*LanguageEncoding: ISOLatin1\n"
            "*PCFileName: \"TLXFAKE.PPD\"\n*Manufacturer: \"Tilloro\"\n*Product: \"(Fake)\"\n"
            "*ModelName: \"Tilloro Fake\"\n*NickName: \"Tilloro Fake\"\n*PSVersion: \"(3010) 0\"\n"
            "*DefaultPageSize: Letter\n*PageSize Letter: \"<</PageSize[612 792]>>setpagedevice\"\n";
        wchar_t folder[MAX_PATH];
        GetTempPathW(MAX_PATH, folder);
        std::wstring ppd = std::wstring(folder) + L"tlx_fake_usbprint.ppd";
        HANDLE file = CreateFileW(ppd.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        DWORD written = 0;
        // One byte less than the array, so the terminating null does not end up in the file.
        WriteFile(file, kPpd, sizeof kPpd - 1, &written, nullptr);
        CloseHandle(file);
        // The spooler structures take pointers to writable text. These strings therefore are local
        // variables that have to live until AddPrinterDriverW and AddPrinterW have returned.
        std::wstring driverName = L"Wine PostScript Driver", driverFile = L"wineps.drv";
        DRIVER_INFO_3W driver{};
        driver.cVersion = 3;
        driver.pName = &driverName[0];
        driver.pDriverPath = &driverFile[0];
        driver.pDataFile = &ppd[0];
        driver.pConfigFile = &driverFile[0];
        AddPrinterDriverW(nullptr, 3, reinterpret_cast<BYTE*>(&driver));
        std::wstring port = L"USB001", processor = L"WinPrint", raw = L"RAW";
        PRINTER_INFO_2W printer{};
        printer.pPrinterName = &name_[0];
        // The port name is the link between queue and printer: USB001 is the port that
        // registerInterfaces gave the first interface.
        printer.pPortName = &port[0];
        printer.pDriverName = &driverName[0];
        printer.pPrintProcessor = &processor[0];
        printer.pDatatype = &raw[0];
        HANDLE h = AddPrinterW(nullptr, 2, reinterpret_cast<BYTE*>(&printer));
        // Closing the handle does not remove the queue, which stays until the destructor deletes
        // it.
        if (h) ClosePrinter(h);
    }
    ~QueueOnUsb001() {
        // Deleting a queue needs more rights than opening it for printing, so full access is
        // requested explicitly.
        PRINTER_DEFAULTSW access{nullptr, nullptr, PRINTER_ALL_ACCESS};
        HANDLE h = nullptr;
        if (OpenPrinterW(&name_[0], &h, &access)) {
            DeletePrinter(h);
            ClosePrinter(h);
        }
    }
    // Each object stands for one queue in the system, and a copy's destructor would delete it
    // early.
    QueueOnUsb001(const QueueOnUsb001&) = delete;
    QueueOnUsb001& operator=(const QueueOnUsb001&) = delete;

private:
    std::wstring name_ = L"Tilloro Fake USB Queue";
};

TEST_F(WineUsb, TheListShowsThePresentPrintersWithTheirSpoolerPortsAndQueue) {
    TlPrinterList* list = nullptr;
    {
        QueueOnUsb001 queue;
        list = TlListPrinters();
    }
    ASSERT_NE(list, nullptr);
    struct Seen {
        std::string address, serial, path, port, queue, product;
    };
    std::vector<Seen> usb;
    for (int i = 0; i < TlPrinterCount(list); ++i) {
        if (std::string(TlPrinterField(list, i, TL_FIELD_KIND)) != "usb") continue;
        EXPECT_STREQ(TlPrinterField(list, i, TL_FIELD_VENDOR_ID), "1234");
        EXPECT_STREQ(TlPrinterField(list, i, TL_FIELD_PRODUCT_ID), "5678");
        EXPECT_STREQ(TlPrinterField(list, i, TL_FIELD_MANUFACTURER), "Tilloro");
        usb.push_back({TlPrinterField(list, i, TL_FIELD_ADDRESS),
                       TlPrinterField(list, i, TL_FIELD_SERIAL), TlPrinterField(list, i, TL_FIELD_PATH),
                       TlPrinterField(list, i, TL_FIELD_PORT), TlPrinterField(list, i, TL_FIELD_QUEUE),
                       TlPrinterField(list, i, TL_FIELD_PRODUCT)});
    }
    TlFreePrinterList(list);
    ASSERT_EQ(usb.size(), 2u);  // the one not present is left out
    if (usb[0].serial.empty()) std::swap(usb[0], usb[1]);
    EXPECT_EQ(usb[0].address, kSerialAddress);
    EXPECT_EQ(usb[0].serial, "TLX0001");
    EXPECT_EQ(usb[0].port, "USB001");
    EXPECT_EQ(usb[0].queue, "Tilloro Fake USB Queue");
    EXPECT_THAT(lower(usb[0].path), HasSubstr("#tlx0001#"));  // Wine lower-cases paths
    EXPECT_EQ(usb[0].product, "Fake Receipt");  // the printer's own, from its 1284 id
    EXPECT_EQ(usb[1].address, "usb://1234:5678");
    EXPECT_EQ(usb[1].serial, "");
    EXPECT_EQ(usb[1].port, "USB002");
    EXPECT_EQ(usb[1].queue, "");  // no queue prints there
    EXPECT_THAT(lower(usb[1].path), HasSubstr("&mi_00#"));
    EXPECT_EQ(usb[1].product, "Fake Receipt");
}

}  // namespace

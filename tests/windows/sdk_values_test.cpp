// The Windows SDK's values of what our Windows code takes from sdk_values.h
// or from the MinGW-w64 headers, written here from the SDK's headers as the
// reference: a value copied wrong (TCP_FAIL_CONNECT_ON_ICMP_ERROR is 18, not
// 23) makes Windows ignore or misread the call without a word.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <mstcpip.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cwchar>

#include "sdk_values.h"
#include "spooler_rules.h"

namespace {

namespace sdk = tilloro::win32sdk;

struct Value {
    const char* name;
    const char* header;  // the SDK header that defines it
    unsigned long long ours;
    unsigned long long sdk;
};

TEST(WindowsSdkValues, MatchTheSdkHeaders) {
    const Value values[] = {
        {"TCP_KEEPIDLE", "ws2ipdef.h", sdk::kTcpKeepIdle, 3},
        {"TCP_MAXRT", "ws2ipdef.h", sdk::kTcpMaxRt, 5},
        {"TCP_KEEPCNT", "ws2ipdef.h", sdk::kTcpKeepCnt, 16},
        {"TCP_KEEPINTVL", "ws2ipdef.h", sdk::kTcpKeepIntvl, 17},
        {"TCP_FAIL_CONNECT_ON_ICMP_ERROR", "ws2ipdef.h", sdk::kTcpFailConnectOnIcmpError, 18},
        {"TCP_ICMP_ERROR_INFO", "ws2ipdef.h", sdk::kTcpIcmpErrorInfo, 19},
        {"PRINTER_DRIVER_XPS", "winspool.h", sdk::kPrinterDriverXps, 0x2},
        {"PRINTER_DRIVER_XPS (spooler rules)", "winspool.h", tilloro::driver::spooler::kDriverAttributeXps, 0x2},
        {"ERROR_INVALID_DATATYPE (spooler rules)", "winerror.h", tilloro::driver::spooler::kErrorInvalidDatatype, 1804},
        {"ERROR_INSUFFICIENT_BUFFER (spooler rules)", "winerror.h", tilloro::driver::spooler::kErrorInsufficientBuffer, 122},
        {"SIO_TCP_INFO", "mstcpip.h", sdk::kSioTcpInfo, 0xD8000027},
        {"TCPSTATE_CLOSED", "mstcpip.h", sdk::kTcpClosed, 0},
        {"TCPSTATE_LISTEN", "mstcpip.h", sdk::kTcpListen, 1},
        {"TCPSTATE_SYN_SENT", "mstcpip.h", sdk::kTcpSynSent, 2},
        {"TCPSTATE_SYN_RCVD", "mstcpip.h", sdk::kTcpSynReceived, 3},
        {"TCPSTATE_ESTABLISHED", "mstcpip.h", sdk::kTcpEstablished, 4},
        {"TCPSTATE_FIN_WAIT_1", "mstcpip.h", sdk::kTcpFinWait1, 5},
        {"TCPSTATE_FIN_WAIT_2", "mstcpip.h", sdk::kTcpFinWait2, 6},
        {"TCPSTATE_CLOSE_WAIT", "mstcpip.h", sdk::kTcpCloseWait, 7},
        {"TCPSTATE_CLOSING", "mstcpip.h", sdk::kTcpClosing, 8},
        {"TCPSTATE_LAST_ACK", "mstcpip.h", sdk::kTcpLastAck, 9},
        {"TCPSTATE_TIME_WAIT", "mstcpip.h", sdk::kTcpTimeWait, 10},
        // From MinGW's headers.
        {"SIO_TCP_INITIAL_RTO", "mstcpip.h", SIO_TCP_INITIAL_RTO, 0x98000011},
        {"SIO_KEEPALIVE_VALS", "mstcpip.h", SIO_KEEPALIVE_VALS, 0x98000004},
        {"TCP_INITIAL_RTO_NO_SYN_RETRANSMISSIONS", "mstcpip.h", TCP_INITIAL_RTO_NO_SYN_RETRANSMISSIONS, 0xFE},
    };
    for (const Value& v : values)
        EXPECT_EQ(v.ours, v.sdk) << v.name << " (" << v.header << ")";
    EXPECT_STREQ(sdk::kEnvironmentX86, L"Windows NT x86");
    EXPECT_STREQ(sdk::kEnvironmentX64, L"Windows x64");
}

// TCP_INFO_v0 as mstcpip.h lays it out: the same offsets on 32- and 64-bit
// Windows, 88 bytes in all.
TEST(WindowsSdkValues, TcpInfoV0HasTheSdkLayout) {
    struct Field {
        const char* name;
        size_t ours;
        size_t sdk;
    };
    using T = sdk::TcpInfoV0;
    const Field fields[] = {
        {"State", offsetof(T, State), 0},
        {"ConnectionTimeMs", offsetof(T, ConnectionTimeMs), 8},
        {"TimestampsEnabled", offsetof(T, TimestampsEnabled), 16},
        {"BytesInFlight", offsetof(T, BytesInFlight), 28},
        {"SndWnd", offsetof(T, SndWnd), 36},
        {"BytesOut", offsetof(T, BytesOut), 48},
        {"BytesIn", offsetof(T, BytesIn), 56},
        {"BytesRetrans", offsetof(T, BytesRetrans), 68},
        {"SynRetrans", offsetof(T, SynRetrans), 84},
        {"(size)", sizeof(T), 88},
    };
    for (const Field& f : fields) EXPECT_EQ(f.ours, f.sdk) << f.name;
}

}  // namespace

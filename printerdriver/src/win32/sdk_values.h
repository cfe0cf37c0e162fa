// The Windows SDK values our Windows code uses that the MinGW-w64 headers
// lack (or declare only for later Windows versions than they target), in
// one place, each with the SDK header it comes from. Take any further one
// from the SDK's header too, never from another program's copy;
// tests/windows/sdk_values_test.cpp compares them with the SDK's values.
#pragma once

#include <windows.h>

#include <cstddef>

namespace tilloro::win32sdk {

// ws2ipdef.h, IPPROTO_TCP socket options.
constexpr int kTcpKeepIdle = 3;                 // TCP_KEEPIDLE, = TCP_KEEPALIVE (Windows 10 1709), seconds
constexpr int kTcpMaxRt = 5;                    // TCP_MAXRT (Windows Vista), seconds
constexpr int kTcpKeepCnt = 16;                 // TCP_KEEPCNT (Windows 10 1703)
constexpr int kTcpKeepIntvl = 17;               // TCP_KEEPINTVL (Windows 10 1709), seconds
constexpr int kTcpFailConnectOnIcmpError = 18;  // TCP_FAIL_CONNECT_ON_ICMP_ERROR (Windows 10 2004)
constexpr int kTcpIcmpErrorInfo = 19;           // TCP_ICMP_ERROR_INFO (Windows 10 2004)

// winspool.h, DRIVER_INFO_8.dwPrinterDriverAttributes.
constexpr DWORD kPrinterDriverXps = 0x00000002;  // PRINTER_DRIVER_XPS

// The environments of printer drivers (GetPrinterDriver's pEnvironment,
// as EnumPrinterDrivers documents them): 32- and 64-bit x86.
constexpr wchar_t kEnvironmentX86[] = L"Windows NT x86";
constexpr wchar_t kEnvironmentX64[] = L"Windows x64";

// mstcpip.h, the report of a connection's state and counts (Windows 10
// 1703), and the states it names (TCPSTATE).
constexpr DWORD kSioTcpInfo = 0xD8000027;  // SIO_TCP_INFO = _WSAIORW(IOC_VENDOR, 39)
enum TcpState : int {
    kTcpClosed = 0,      // TCPSTATE_CLOSED
    kTcpListen,          // TCPSTATE_LISTEN
    kTcpSynSent,         // TCPSTATE_SYN_SENT
    kTcpSynReceived,     // TCPSTATE_SYN_RCVD
    kTcpEstablished,     // TCPSTATE_ESTABLISHED
    kTcpFinWait1,        // TCPSTATE_FIN_WAIT_1
    kTcpFinWait2,        // TCPSTATE_FIN_WAIT_2
    kTcpCloseWait,       // TCPSTATE_CLOSE_WAIT
    kTcpClosing,         // TCPSTATE_CLOSING
    kTcpLastAck,         // TCPSTATE_LAST_ACK
    kTcpTimeWait,        // TCPSTATE_TIME_WAIT
};

// mstcpip.h, TCP_INFO_v0 (SIO_TCP_INFO's answer). MinGW declares these
// three only for NTDDI_VERSION >= NTDDI_WIN10_RS2.
struct TcpInfoV0 {
    int State;  // TCPSTATE
    ULONG Mss;
    ULONG64 ConnectionTimeMs;
    BOOLEAN TimestampsEnabled;
    ULONG RttUs;
    ULONG MinRttUs;
    ULONG BytesInFlight;
    ULONG Cwnd;
    ULONG SndWnd;
    ULONG RcvWnd;
    ULONG RcvBuf;
    ULONG64 BytesOut;
    ULONG64 BytesIn;
    ULONG BytesReordered;
    ULONG BytesRetrans;
    ULONG FastRetrans;
    ULONG DupAcksIn;
    ULONG TimeoutEpisodes;
    UCHAR SynRetrans;
};

}  // namespace tilloro::win32sdk

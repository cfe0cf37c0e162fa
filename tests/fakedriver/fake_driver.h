// Control interface of the recording fake printer driver.
//
// The fake exports the driver entries (all twenty, or a subset in the
// partial build) and records every call as one line of text, for example
//     ConnectNetPortByIp("10.0.0.7",9100,5000)
//     WriteToNetPort(100,"abc",3)
//     OpenLptW(L"LPT1")
// Results are scripted per entry name; an entry with no scripted result
// answers by default: opens hand out handles 100, 101, ...; writes and reads
// return their count (reads fill the buffer from setReadData, else with 'r');
// InitNetSev returns 0. The full fake also has the optional entries
// "GetLastErrorInfo" (see setReason; not recorded) and "GetPortStatus"
// (recorded as GetPortStatus(2,101); -1 unless scripted), and the queue
// entries OpenQueue, WriteQueue, CloseQueue and AbandonQueue (recorded;
// CloseQueue and AbandonQueue return 0 unless scripted), and "CloseResult"
// (not recorded): for the handle of the last close entry called, 0 (the
// close confirmed) unless script("CloseResult", -1) says otherwise (the
// reason from setReason); 1 for any other. The streams by address:
// "OpenAddress" (recorded as OpenAddress("tcp://10.0.0.7",0); the address
// must parse, else -1 with TL_ERROR_BAD_ARGUMENT), "WriteStream",
// "ReadStream" (recorded as ReadStream(100,buffer,64,-1)) and "CloseStream"
// (0 unless scripted; the handle is closed either way, and "CloseResult"
// then reports its result) take only handles "OpenAddress" gave and has
// not closed, else -1 with TL_ERROR_BAD_ARGUMENT; ReadStream on a queue
// fails with TL_ERROR_NOT_SUPPORTED; their handles come from the same
// counter as the other opens. "DescribeAddress" (not recorded) names the
// printer as our driver does. A failure the fake finds itself replaces the
// reason setReason gave.
#pragma once

#include <string>
#include <vector>

#if defined(_WIN32)
#if defined(FAKE_DRIVER_BUILDING)
#define FAKE_DRIVER_API __declspec(dllexport)
#else
#define FAKE_DRIVER_API __declspec(dllimport)
#endif
#else
#define FAKE_DRIVER_API __attribute__((visibility("default")))
#endif

namespace fakedriver {

// Forgets all calls, scripted results and read data; handles restart at 100.
FAKE_DRIVER_API void reset();

// The calls recorded since the last reset, oldest first.
FAKE_DRIVER_API std::vector<std::string> calls();

// Queues the result of the next call of the named entry (FIFO per name).
FAKE_DRIVER_API void script(const std::string& entry, int result);

// Text as the recorder writes it: in double quotes, bytes outside printable
// ASCII (and " and \) as \xHH; "null" for a null pointer.
FAKE_DRIVER_API std::string quote(const char* text);

// What the optional "GetLastErrorInfo" entry (full fake only) answers from
// now on: a TL_ERROR_... code (0: no reason) and its message.
FAKE_DRIVER_API void setReason(int code, const std::string& message);

// Bytes the read entries copy into the caller's buffer (up to its size).
FAKE_DRIVER_API void setReadData(const std::string& data);

}  // namespace fakedriver

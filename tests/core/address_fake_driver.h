// Control interface of the address fake: a driver library that has only
// the five address entries ("OpenAddress", "WriteStream", "ReadStream",
// "CloseStream", "DescribeAddress"), "GetLastErrorInfo" and "AbandonQueue"
// (TilloroDriverOptional.h), none of the twenty.
//
// It records every call but "GetLastErrorInfo" and "DescribeAddress" as a
// line such as  OpenAddress("tcp://127.0.0.1:9100",0)  or
// WriteStream(7,3). Unscripted, OpenAddress hands out handles 7, 8, ...
// (never one that is open), WriteStream takes every byte, ReadStream finds
// nothing in time (0), CloseStream and AbandonQueue succeed (0); every call
// clears the thread's reason. A failure (fail) returns -1 and sets the
// reason that "GetLastErrorInfo" then gives, as the contract says a
// library does. DescribeAddress names "tcp://H:P" "network printer H:P"
// and any other address "printer <address>".
#pragma once

#include <string>
#include <vector>

#if defined(_WIN32)
#if defined(ADDRESS_FAKE_BUILDING)
#define ADDRESS_FAKE_API __declspec(dllexport)
#else
#define ADDRESS_FAKE_API __declspec(dllimport)
#endif
#else
#define ADDRESS_FAKE_API __attribute__((visibility("default")))
#endif

namespace addressfake {

// Forgets calls and failures; handles restart at 7.
ADDRESS_FAKE_API void reset();

// The calls recorded since the last reset, oldest first.
ADDRESS_FAKE_API std::vector<std::string> calls();

// The next call of entry fails (-1) with this TL_ERROR_... code and reason.
ADDRESS_FAKE_API void fail(const std::string& entry, int code, const std::string& reason);

}  // namespace addressfake

// libcups, loaded when a print queue is first used rather than linked:
// libcups brings some thirty libraries with it (TLS, Kerberos, D-Bus,
// Avahi), which a program that never opens a queue should not carry.
//
// The table holds every libcups function the queue back end calls, each
// with its type from <cups/cups.h>. It is filled once, by dlopen() of
// kCupsLibraryName and dlsym() of each name, and stays loaded for the
// life of the process.
#pragma once

#include <cups/cups.h>

#include <string>

// The functions queue_cups.cpp calls. A new call there adds its name here.
#define TILLORO_CUPS_FUNCTIONS(X) \
    X(cupsCancelJob2)             \
    X(cupsDoRequest)              \
    X(cupsEncryption)             \
    X(cupsFinishDocument)         \
    X(cupsFreeDests)              \
    X(cupsGetDests2)              \
    X(cupsGetOption)              \
    X(cupsLastError)              \
    X(cupsLastErrorString)        \
    X(cupsServer)                 \
    X(cupsSetPasswordCB2)         \
    X(cupsStartDocument)          \
    X(cupsUser)                   \
    X(cupsWriteRequestData)       \
    X(httpAssembleURIf)           \
    X(httpClose)                  \
    X(httpConnect2)               \
    X(httpError)                  \
    X(httpReconnect2)             \
    X(httpSetTimeout)             \
    X(httpStatus)                 \
    X(ippAddInteger)              \
    X(ippAddString)               \
    X(ippAddStrings)              \
    X(ippDelete)                  \
    X(ippFindAttribute)           \
    X(ippGetBoolean)              \
    X(ippGetCount)                \
    X(ippGetInteger)              \
    X(ippGetString)               \
    X(ippNewRequest)              \
    X(ippPort)

namespace tilloro::driver {

constexpr char kCupsLibraryName[] = "libcups.so.2";

struct CupsLibrary {
#define TILLORO_CUPS_MEMBER(name) decltype(&::name) name = nullptr;
    TILLORO_CUPS_FUNCTIONS(TILLORO_CUPS_MEMBER)
#undef TILLORO_CUPS_MEMBER
};

// The loaded table; nullptr when the library or one of its functions is
// missing, with the reason (naming the library and the loader's message)
// in *reason. The first call loads; later calls return the same result.
const CupsLibrary* cupsLibrary(std::string* reason = nullptr);

}  // namespace tilloro::driver

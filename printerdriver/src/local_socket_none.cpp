// The local socket back end where it is not built (Windows): every open
// of a unix: address fails, saying so. Windows 10 has AF_UNIX stream
// sockets (afunix.h), but not the SIOCOUTQ count and reset rules the port
// relies on (posix/local_socket_posix.cpp), nor does Wine run them as
// Windows does; a Windows back end starts from those.
#include "backends.h"
#include "last_error.h"
#include "printer_description.h"

namespace tilloro::driver {

PortPtr openLocalSocket(const std::string& path, int) {
    address::PrinterAddress a;
    a.kind = address::Kind::Unix;
    a.device = path;
    setLastError(TL_ERROR_NOT_SUPPORTED,
                 address::describe(a) + ": local sockets (unix:) are supported on Linux and other "
                                        "POSIX systems only");
    return nullptr;
}

}  // namespace tilloro::driver

// The platform's part of name resolution: the headers that declare
// getaddrinfo, the socket layer's start and stop, and the lookup's failure
// codes in words (resolve_posix.cpp, resolve_win32.cpp).
#pragma once

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <sys/socket.h>
#endif

#include <string>

namespace tilloro::platform::resolver {

// Starts the socket layer for one lookup (Windows: WSAStartup); false when
// it cannot be started. Each successful start is ended by stopSockets.
bool startSockets() noexcept;
void stopSockets() noexcept;

// Whether getaddrinfo's failure rc means the name does not exist.
bool nameNotFound(int rc) noexcept;

// getaddrinfo's failure rc in words.
std::string lookupError(int rc);

}  // namespace tilloro::platform::resolver

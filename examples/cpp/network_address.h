// The C++ examples take one argument, as the others do: a network
// printer's address (tcp://HOST[:PORT], tcp://[IPv6]:PORT, or HOST[:PORT]),
// split here into what TilloroNet::open takes. Port 9100 unless given.
#pragma once

#include <cstdlib>
#include <string>

struct NetworkAddress {
    std::string host;
    unsigned short port = 9100;
};

inline bool splitNetworkAddress(std::string text, NetworkAddress& out) {
    if (text.compare(0, 6, "tcp://") == 0) text = text.substr(6);
    if (!text.empty() && text.back() == '/') text.pop_back();
    std::string port;
    if (!text.empty() && text[0] == '[') {
        const size_t close = text.find(']');
        if (close == std::string::npos) return false;
        out.host = text.substr(1, close - 1);
        if (close + 1 < text.size()) {
            if (text[close + 1] != ':') return false;
            port = text.substr(close + 2);
        }
    } else {
        const size_t colon = text.find(':');
        out.host = text.substr(0, colon);
        if (colon != std::string::npos) port = text.substr(colon + 1);
    }
    if (out.host.empty()) return false;
    if (!port.empty()) {
        char* end = nullptr;
        const long number = std::strtol(port.c_str(), &end, 10);
        if (*end || number < 1 || number > 65535) return false;
        out.port = static_cast<unsigned short>(number);
    }
    return true;
}

// The fuzzers ask no name server. TilloroEx looks up the host names of
// printer addresses itself, and a fuzzer that writes "tcp://anything"
// would otherwise send DNS queries off this machine. This definition of
// getaddrinfo, in the fuzzer's executable, comes first for the libraries
// it loads too: it resolves numeric hosts as the system does and answers
// every name as not found, as a machine without a network would.
#include <dlfcn.h>
#include <netdb.h>

extern "C" int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints,
                           struct addrinfo** result) {
    using System = int (*)(const char*, const char*, const struct addrinfo*, struct addrinfo**);
    static const auto system = reinterpret_cast<System>(dlsym(RTLD_NEXT, "getaddrinfo"));
    if (!system) return EAI_FAIL;
    struct addrinfo numeric = {};
    if (hints) numeric = *hints;
    numeric.ai_flags |= AI_NUMERICHOST;
    return system(node, service, &numeric, result);
}

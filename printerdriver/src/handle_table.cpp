#include "handle_table.h"

#include <climits>
#include <mutex>
#include <vector>

namespace tilloro::driver {
namespace {

struct Slot {
    Transport transport = Transport::Network;
    PortPtr port;
};

std::mutex tableMutex;
std::vector<Slot>& slots() {
    static std::vector<Slot> table;
    return table;
}

}  // namespace

int addPort(Transport transport, PortPtr port) {
    if (!port) return -1;
    std::lock_guard<std::mutex> lock(tableMutex);
    auto& table = slots();
    for (size_t i = 0; i < table.size(); ++i) {
        if (!table[i].port) {
            table[i] = Slot{transport, std::move(port)};
            return static_cast<int>(i);
        }
    }
    if (table.size() >= static_cast<size_t>(INT_MAX)) return -1;
    table.push_back(Slot{transport, std::move(port)});
    return static_cast<int>(table.size() - 1);
}

PortPtr findPort(Transport transport, int handle) {
    std::lock_guard<std::mutex> lock(tableMutex);
    auto& table = slots();
    if (handle < 0 || static_cast<size_t>(handle) >= table.size()) return nullptr;
    const Slot& slot = table[static_cast<size_t>(handle)];
    return slot.transport == transport ? slot.port : nullptr;
}

PortPtr removePort(Transport transport, int handle) {
    std::lock_guard<std::mutex> lock(tableMutex);
    auto& table = slots();
    if (handle < 0 || static_cast<size_t>(handle) >= table.size()) return nullptr;
    Slot& slot = table[static_cast<size_t>(handle)];
    if (slot.transport != transport) return nullptr;
    return std::move(slot.port);
}

}  // namespace tilloro::driver

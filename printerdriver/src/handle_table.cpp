#include "handle_table.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace tilloro::driver {
namespace {

// The slots live in blocks that are made on demand and never move (they
// are freed only at exit), so a look-up finds its slot without the
// table's lock. Each slot
// has a lock of its own: a look-up contends only with calls on the same
// handle, never with other streams, and it copies the port's pointer
// under that lock, so a close on another thread cannot destroy the port
// between finding it and holding it.
struct Slot {
    std::mutex mutex;
    Transport transport = Transport::Network;
    PortPtr port;
};

constexpr int kSlotsPerBlock = 256;
constexpr int kBlockCount = 4096;  // room for about a million open handles

struct Block {
    Slot slots[kSlotsPerBlock];
};

std::atomic<Block*> blocks[kBlockCount];

// Hands out handles, lowest free first, and makes the blocks. A slot's
// port changes only under this lock and its own, so code holding this
// one may read it without the slot's lock.
std::mutex tableMutex;
int slotsMade = 0;

// At exit (or when the library is unloaded) the ports still open are
// closed, as a program's own sockets are, and the blocks are freed.
struct Blocks {
    ~Blocks() {
        std::lock_guard<std::mutex> lock(tableMutex);
        for (auto& entry : blocks) {
            Block* block = entry.exchange(nullptr, std::memory_order_acq_rel);
            delete block;
        }
        slotsMade = 0;
    }
};

Slot* slotOf(int handle) {
    if (handle < 0 || handle >= kBlockCount * kSlotsPerBlock) return nullptr;
    Block* block = blocks[handle / kSlotsPerBlock].load(std::memory_order_acquire);
    return block ? &block->slots[handle % kSlotsPerBlock] : nullptr;
}

}  // namespace

int addPort(Transport transport, PortPtr port) {
    if (!port) return -1;
    static Blocks owner;  // destroyed after the first port's user
    std::lock_guard<std::mutex> lock(tableMutex);
    int handle = 0;
    while (handle < slotsMade && slotOf(handle)->port) ++handle;
    if (handle == kBlockCount * kSlotsPerBlock) return -1;
    std::atomic<Block*>& block = blocks[handle / kSlotsPerBlock];
    if (!block.load(std::memory_order_relaxed)) {
        Block* made = new (std::nothrow) Block;
        if (!made) return -1;
        block.store(made, std::memory_order_release);
    }
    Slot* slot = slotOf(handle);
    {
        std::lock_guard<std::mutex> slotLock(slot->mutex);
        slot->transport = transport;
        slot->port = std::move(port);
    }
    if (handle == slotsMade) ++slotsMade;
    return handle;
}

PortPtr findPort(Transport transport, int handle) {
    Slot* slot = slotOf(handle);
    if (!slot) return nullptr;
    std::lock_guard<std::mutex> lock(slot->mutex);
    return slot->transport == transport ? slot->port : nullptr;
}

PortPtr removePort(Transport transport, int handle) {
    std::lock_guard<std::mutex> lock(tableMutex);
    Slot* slot = slotOf(handle);
    if (!slot) return nullptr;
    PortPtr port;
    {
        std::lock_guard<std::mutex> slotLock(slot->mutex);
        if (slot->transport != transport || !slot->port) return nullptr;
        port = std::move(slot->port);
        slot->port = nullptr;
    }
    return port;
}

}  // namespace tilloro::driver

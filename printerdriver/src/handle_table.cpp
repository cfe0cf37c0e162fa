#include "handle_table.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <new>

#include "process_exit.h"

namespace tilloro::driver {
namespace {

// The slots live in blocks that are made on demand and never move (they
// are freed only at exit), so a look-up finds its slot without the
// table's lock. Each slot has a lock of its own: a look-up contends only
// with calls on the same handle, never with other streams, and it copies
// the port's pointer under that lock, so a close on another thread cannot
// destroy the port between finding it and holding it.
//
// A handle is the slot's index in its low bits and, above them, the
// slot's round: how often the slot was taken before, modulo kRounds. New
// handles take the slots in turn (after the last slot made, the first
// free one from the start), and the first block's slots are all made
// before any is taken again, so one number comes back only after
// kSlotsPerBlock * kRounds opens at the least.
struct Slot {
    std::mutex mutex;
    Transport transport = Transport::Network;
    int handle = -1;  // the handle open in this slot; -1 while free
    int round = 0;    // the round of the slot's next handle
    PortPtr port;
};

constexpr int kSlotsPerBlock = 256;
constexpr int kBlockCount = 4096;  // room for about a million open handles
constexpr int kIndexBits = 20;     // kSlotsPerBlock * kBlockCount == 1 << kIndexBits
constexpr int kRounds = 1 << (31 - kIndexBits);
static_assert(kSlotsPerBlock * kBlockCount == 1 << kIndexBits, "an index fills its bits");

struct Block {
    Slot slots[kSlotsPerBlock];
};

std::atomic<Block*> blocks[kBlockCount];

std::atomic<bool> exiting{false};

// Hands out handles and makes the blocks. A slot's port changes only
// under this lock and its own, so code holding this one may read it
// without the slot's lock.
std::mutex tableMutex;
int slotsMade = 0;
int nextIndex = 0;  // where the search for a free slot begins

// At exit (or when the library is unloaded) the ports still open are let
// go, which closes them without waiting for their printers (a program's
// exit must not wait on printers), and the blocks are freed. When Windows
// ends the process, other threads are gone and may have left these locks
// held: then nothing is touched, and the system closes what is open.
struct Blocks {
    ~Blocks() {
        if (processExiting()) return;
        std::lock_guard<std::mutex> lock(tableMutex);
        for (auto& entry : blocks) {
            Block* block = entry.exchange(nullptr, std::memory_order_acq_rel);
            delete block;
        }
        slotsMade = 0;
        nextIndex = 0;
    }
};

Slot* slotAt(int index) {
    Block* block = blocks[index / kSlotsPerBlock].load(std::memory_order_acquire);
    return block ? &block->slots[index % kSlotsPerBlock] : nullptr;
}

Slot* slotOf(int handle) {
    if (handle < 0) return nullptr;
    return slotAt(handle & ((1 << kIndexBits) - 1));
}

// The index of a free slot, made if needed; -1 when the table is full or
// out of memory. Under tableMutex.
int takeFreeSlot() {
    const bool firstBlockMade = slotsMade >= kSlotsPerBlock;
    for (int tried = 0; firstBlockMade && tried < slotsMade; ++tried) {
        const int index = (nextIndex + tried) % slotsMade;
        if (!slotAt(index)->port) return index;
    }
    if (slotsMade == kBlockCount * kSlotsPerBlock) return -1;
    std::atomic<Block*>& block = blocks[slotsMade / kSlotsPerBlock];
    if (!block.load(std::memory_order_relaxed)) {
        Block* made = new (std::nothrow) Block;
        if (!made) return -1;
        block.store(made, std::memory_order_release);
    }
    return slotsMade++;
}

}  // namespace

void markProcessExiting() noexcept { exiting.store(true, std::memory_order_relaxed); }

bool processExiting() noexcept { return exiting.load(std::memory_order_relaxed); }

int addPort(Transport transport, PortPtr port) {
    if (!port) return -1;
    static Blocks owner;  // destroyed after the first port's user
    std::lock_guard<std::mutex> lock(tableMutex);
    const int index = takeFreeSlot();
    if (index < 0) return -1;
    nextIndex = index + 1;
    Slot* slot = slotAt(index);
    std::lock_guard<std::mutex> slotLock(slot->mutex);
    slot->transport = transport;
    slot->handle = (slot->round << kIndexBits) | index;
    slot->round = (slot->round + 1) % kRounds;
    slot->port = std::move(port);
    return slot->handle;
}

PortPtr findPort(Transport transport, int handle) {
    Slot* slot = slotOf(handle);
    if (!slot) return nullptr;
    std::lock_guard<std::mutex> lock(slot->mutex);
    return slot->handle == handle && slot->transport == transport ? slot->port : nullptr;
}

PortPtr findAnyPort(int handle, Transport& transport) {
    Slot* slot = slotOf(handle);
    if (!slot) return nullptr;
    std::lock_guard<std::mutex> lock(slot->mutex);
    if (slot->handle != handle || !slot->port) return nullptr;
    transport = slot->transport;
    return slot->port;
}

PortPtr removePort(Transport transport, int handle) {
    std::lock_guard<std::mutex> lock(tableMutex);
    Slot* slot = slotOf(handle);
    if (!slot) return nullptr;
    PortPtr port;
    {
        std::lock_guard<std::mutex> slotLock(slot->mutex);
        if (slot->handle != handle || slot->transport != transport || !slot->port) return nullptr;
        port = std::move(slot->port);
        slot->port = nullptr;
        slot->handle = -1;
    }
    return port;
}

}  // namespace tilloro::driver

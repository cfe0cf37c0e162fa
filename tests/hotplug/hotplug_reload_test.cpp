// A program that loads TilloroEx.dll, runs a hot-plug monitor, unloads the
// DLL and loads it again, at another address, around a second monitor (run
// under Wine). The system does not unregister a DLL's window classes when
// it is unloaded: a class left registered would send the new monitor's
// window to the old, unloaded window procedure.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "TilloroApi.h"  // types only: the functions are looked up
#include "usb_bench.h"

namespace {

using Start = TlHotplug*(TILLORO_CALL*)(TlHotplugCallback, void*);
using Stop = void(TILLORO_CALL*)(TlHotplug*);

void TILLORO_CALL countArrival(int event, const TlUsbDeviceInfo*, void* user) {
    if (event == TL_USB_ARRIVED) static_cast<std::atomic<int>*>(user)->fetch_add(1);
}

// An export, as the generic function type; cast to its own to call it.
using AnyFunction = void (*)();
AnyFunction entry(HMODULE library, const char* name) {
    return reinterpret_cast<AnyFunction>(GetProcAddress(library, name));
}

bool waitForWindow() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (UsbBench::monitorWindows().empty()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        Sleep(5);
    }
    return true;
}

// Loads the DLL, runs one monitor that hears one arrival, stops it.
// Returns the module it loaded (still loaded), or null after a failure.
HMODULE loadAndMonitor() {
    HMODULE library = LoadLibraryA("TilloroEx.dll");
    EXPECT_NE(library, nullptr);
    if (!library) return nullptr;
    auto start = reinterpret_cast<Start>(entry(library, "TlHotplugStart"));
    auto stop = reinterpret_cast<Stop>(entry(library, "TlHotplugStop"));
    EXPECT_TRUE(start && stop);
    if (!start || !stop) return nullptr;
    std::atomic<int> arrivals{0};
    TlHotplug* monitor = start(countArrival, &arrivals);
    EXPECT_NE(monitor, nullptr);
    if (!monitor) return nullptr;
    EXPECT_TRUE(waitForWindow());
    UsbBench bench;
    bench.plug();  // returns once the window has handled it
    stop(monitor);
    EXPECT_EQ(arrivals.load(), 1);
    return library;
}

// The size of a loaded module's image, from its PE header.
SIZE_T imageSize(HMODULE module) {
    const auto* base = reinterpret_cast<const unsigned char*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    return nt->OptionalHeader.SizeOfImage;
}

TEST(HotplugReload, AMonitorRunsAgainAfterTheDllWasUnloadedAndLoadedElsewhere) {
    ASSERT_EQ(UsbBench().problem(), "");
    HMODULE first = loadAndMonitor();
    ASSERT_NE(first, nullptr);
    const SIZE_T size = imageSize(first);
    ASSERT_TRUE(FreeLibrary(first));
    ASSERT_EQ(GetModuleHandleA("TilloroEx.dll"), nullptr) << "TilloroEx.dll stayed loaded";

    // Keep the old address taken, so the second load lands elsewhere and
    // anything still pointing into the first one faults.
    void* reserved = VirtualAlloc(first, size, MEM_RESERVE, PAGE_NOACCESS);
    HMODULE second = loadAndMonitor();
    ASSERT_NE(second, nullptr);
    if (reserved) {
        EXPECT_NE(second, first);
    }
    EXPECT_TRUE(FreeLibrary(second));
    if (reserved) VirtualFree(reserved, 0, MEM_RELEASE);
}

}  // namespace

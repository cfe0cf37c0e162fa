// tilloro-printer-app: every receipt printer TilloroEx reaches, served as an
// IPP Everywhere printer through PAPPL (papplMainloop gives the sub-commands
// server, add, devices, drivers, submit, ...).
//
// Devices are TilloroEx addresses (tcp://, serial:, lpt:, tilloro-usb://
// for TilloroEx's usb:// since PAPPL owns usb://, queue:), opened and written
// through TilloroEx. Drivers are the receipt library's built-in profiles.
// Raster jobs go through the builder's image path, raw jobs byte for byte,
// text through the builder's text path; every job ends with a print
// confirmation request and is completed only when the printer confirms.
#include <pappl/pappl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "TilloroApi.h"
#include "TilloroReceipt.h"

namespace {

constexpr int kDpi = 203;
constexpr const char* kRawFormat = "application/vnd.receipt-raw";

// ---------------------------------------------------------------------------
// Profiles and their media

struct ProfileInfo {
    const char* name;         // the receipt library's profile name, used as the driver name
    const char* description;
    int rollMm;               // the roll's width
    const char* rollMin;      // media names of the roll's size range
    const char* rollMax;
};

// Roll ranges are a millimetre narrower at their low end: CUPS rounds 80 mm
// down to whole points (79.72 mm), which a range of exactly 80 mm refuses.
const ProfileInfo kProfiles[] = {
    {"80mm", "TilloroEx 80 mm thermal receipt printer", 80, "roll_min_79x25mm", "roll_max_80x3000mm"},
    {"58mm", "TilloroEx 58 mm thermal receipt printer", 58, "roll_min_57x25mm", "roll_max_58x3000mm"},
    {"impact40", "TilloroEx 76 mm impact receipt printer", 76, "roll_min_75x25mm", "roll_max_76x3000mm"},
};

const ProfileInfo* findProfile(const char* name) {
    for (const ProfileInfo& p : kProfiles)
        if (name && std::strcmp(p.name, name) == 0) return &p;
    return nullptr;
}

TilloroReceiptProfile profileOf(pappl_printer_t* printer) {
    const ProfileInfo* p = findProfile(papplPrinterGetDriverName(printer));
    return TilloroReceiptProfile::builtin(p ? p->name : "80mm");
}

int confirmTimeoutMs() {
    const char* v = std::getenv("TILLORO_CONFIRM_TIMEOUT_MS");
    const long ms = v ? std::strtol(v, nullptr, 10) : 0;
    return ms > 0 && ms < 3600000 ? static_cast<int>(ms) : 60000;
}

// ---------------------------------------------------------------------------
// Devices: TilloroEx addresses

struct SchemeMap {
    const char* pappl;   // the scheme PAPPL knows the device by
    const char* tilloro; // TilloroEx's scheme
    const char* kind;    // TL_FIELD_KIND of its devices
    pappl_devtype_t type;
};

const SchemeMap kSchemes[] = {
    {"tcp", "tcp", "tcp", PAPPL_DEVTYPE_CUSTOM_NETWORK},
    {"serial", "serial", "serial", PAPPL_DEVTYPE_CUSTOM_LOCAL},
    {"lpt", "lpt", "lpt", PAPPL_DEVTYPE_CUSTOM_LOCAL},
    {"tilloro-usb", "usb", "usb", PAPPL_DEVTYPE_CUSTOM_LOCAL},
    {"queue", "queue", "queue", PAPPL_DEVTYPE_CUSTOM_LOCAL},
};

// "tilloro-usb://04b8:0e15" <-> "usb://04b8:0e15"; the others are the same.
std::string swapScheme(const std::string& uri, bool toTilloro) {
    for (const SchemeMap& s : kSchemes) {
        const std::string from = toTilloro ? s.pappl : s.tilloro;
        if (uri.compare(0, from.size() + 1, from + ":") == 0)
            return (toTilloro ? s.tilloro : s.pappl) + uri.substr(from.size());
    }
    return uri;
}

struct Watch;
Watch* pauseWatch(const std::string& address);
void resumeWatch(Watch* watch);

struct Device {
    std::string address;  // the TilloroEx address
    StreamHandle stream = nullptr;
    bool confirmable = true;  // false for print queues, which answer nothing
    Watch* paused = nullptr;  // the status watch this device took the printer from
    ~Device() { resumeWatch(paused); }
};

bool deviceOpen(pappl_device_t* device, const char* uri, const char*) {
    auto dev = std::make_unique<Device>();
    dev->address = swapScheme(uri, true);
    dev->paused = pauseWatch(dev->address);
    dev->stream = TlOpenUriA(dev->address.c_str());
    if (!dev->stream) {
        papplDeviceError(device, "%s", TlLastErrorMessage());
        return false;
    }
    // A print queue cannot be asked for a confirmation (TlWaitPrinted with
    // no id tells without writing anything).
    dev->confirmable = !(TlWaitPrinted(dev->stream, nullptr, 0, nullptr) == -1 &&
                         TlLastError() == TL_ERROR_NOT_SUPPORTED);
    papplDeviceSetData(device, dev.release());
    return true;
}

void deviceClose(pappl_device_t* device) {
    std::unique_ptr<Device> dev(static_cast<Device*>(papplDeviceGetData(device)));
    papplDeviceSetData(device, nullptr);
    if (dev && dev->stream) TlClose(dev->stream);
    if (dev) dev->stream = nullptr;
}

ssize_t deviceRead(pappl_device_t* device, void* buffer, size_t bytes) {
    auto* dev = static_cast<Device*>(papplDeviceGetData(device));
    if (!dev || !dev->stream) return -1;
    const int n = TlRead(dev->stream, static_cast<char*>(buffer),
                         static_cast<int>(std::min<size_t>(bytes, 1 << 20)));
    return n < 0 ? -1 : n;
}

ssize_t deviceWrite(pappl_device_t* device, const void* buffer, size_t bytes) {
    auto* dev = static_cast<Device*>(papplDeviceGetData(device));
    if (!dev || !dev->stream) return -1;
    const char* data = static_cast<const char*>(buffer);
    size_t done = 0;
    while (done < bytes) {
        const int chunk = static_cast<int>(std::min<size_t>(bytes - done, 1 << 20));
        const int n = TlWrite(dev->stream, data + done, chunk);
        if (n <= 0) {
            papplDeviceError(device, "%s", TlLastErrorMessage());
            return done ? static_cast<ssize_t>(done) : -1;
        }
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

// What the printer's status says, as printer-state-reasons.
pappl_preason_t reasonsOf(int answered, const TlPrinterStatus& st) {
    pappl_preason_t r = PAPPL_PREASON_NONE;
    if (answered <= 0) return r;
    if (st.paperOut == 1) r |= PAPPL_PREASON_MEDIA_EMPTY;
    else if (st.paperNearEnd == 1) r |= PAPPL_PREASON_MEDIA_LOW;
    if (st.coverOpen == 1) r |= PAPPL_PREASON_COVER_OPEN;
    if (st.online == 0 && !(r & (PAPPL_PREASON_MEDIA_EMPTY | PAPPL_PREASON_COVER_OPEN)))
        r |= PAPPL_PREASON_OFFLINE;
    return r;
}

constexpr pappl_preason_t kStatusReasons = PAPPL_PREASON_MEDIA_EMPTY | PAPPL_PREASON_MEDIA_LOW |
                                           PAPPL_PREASON_COVER_OPEN | PAPPL_PREASON_OFFLINE;
constexpr pappl_preason_t kStopReasons =
    PAPPL_PREASON_MEDIA_EMPTY | PAPPL_PREASON_COVER_OPEN | PAPPL_PREASON_OFFLINE;

pappl_preason_t deviceStatus(pappl_device_t* device) {
    auto* dev = static_cast<Device*>(papplDeviceGetData(device));
    if (!dev || !dev->stream) return PAPPL_PREASON_OFFLINE;
    TlPrinterStatus st;
    const int n = TlQueryStatus(dev->stream, 2000, &st);
    return reasonsOf(n, st);
}

// The printer's reasons and its paper supply (where it reports the paper's end).
void publishStatus(pappl_printer_t* printer, int answered, const TlPrinterStatus& st) {
    const pappl_preason_t reasons = reasonsOf(answered, st);
    papplPrinterSetReasons(printer, reasons, kStatusReasons & ~reasons);
    if (answered > 0 && (st.paperNearEnd != -1 || st.paperOut != -1)) {
        pappl_supply_t paper{};
        paper.color = PAPPL_SUPPLY_COLOR_NO_COLOR;
        papplCopyString(paper.description, "Paper roll", sizeof paper.description);
        paper.is_consumed = true;
        paper.level = st.paperOut == 1 ? 0 : st.paperNearEnd == 1 ? 10 : 100;
        paper.type = PAPPL_SUPPLY_TYPE_OTHER;
        papplPrinterSetSupplies(printer, 1, &paper);
    }
}

// ---------------------------------------------------------------------------
// Pushed status: between jobs a connection to each printer stays open with
// a status watch (TlWatchStatus: the printer pushes its changes, GS a, and
// one that pushes nothing is asked every 2 s instead), so that
// printer-state-reasons and the paper supply follow the printer while it
// is idle. A job takes the printer from its watch: the watch's connection
// is closed before the job's opens (most network receipt printers serve
// one connection at a time) and opened again once the job is done. A
// printer that cannot be reached is offline and tried again every few
// seconds. -o status-watch=off leaves the printers unconnected between
// jobs, for a printer other programs print to directly: its status is
// then asked when a client asks for it.

struct Watch {
    std::string address;  // the TilloroEx address; one watch per printer address
    unsigned long serial = 0;  // tells this watch from one made before on the same address
    // The rest is guarded by Watches::lock.
    StreamHandle stream = nullptr;
    TlStatusWatch* watch = nullptr;
    int jobs = 0;               // devices open on this address
    bool opening = false;       // the monitor is connecting
    bool disconnected = false;  // the watch's connection failed
    bool unreachable = false;   // the last connection attempt failed
    bool unwatchable = false;   // the address takes no watch (a print queue)
    bool removed = false;       // no printer uses the address any more
    unsigned seen = 0;          // the publisher's round that last found a printer on it
    unsigned changes = 0;       // counts the statuses (and failures) learnt
    TlPrinterStatus status{};
    std::chrono::steady_clock::time_point nextTry{};
};

struct Watches {
    std::mutex lock;  // never held while PAPPL or TilloroEx is called
    std::condition_variable changed;
    std::vector<std::unique_ptr<Watch>> list;
    std::thread monitor;
    bool running = false;
    bool stopping = false;
};

// Made once and never destroyed: a PAPPL or TilloroEx thread may still
// look at it while the program exits.
Watches& watches() {
    static Watches* w = new Watches;
    return *w;
}

Watch* findWatch(const std::string& address) {
    for (const auto& w : watches().list)
        if (!w->removed && w->address == address) return w.get();
    return nullptr;
}

bool watchable(const std::string& address) {
    for (const SchemeMap& s : kSchemes)
        if (std::strcmp(s.tilloro, "queue") != 0 && address.compare(0, std::strlen(s.tilloro) + 1,
                                                                     std::string(s.tilloro) + ":") == 0)
            return true;
    return false;
}

// The watch on a printer address, made when there is none yet.
Watch* watchOf(const std::string& address) {
    Watches& all = watches();
    if (Watch* w = findWatch(address)) return w;
    if (!all.running || !watchable(address)) return nullptr;
    static unsigned long serials = 0;
    all.list.push_back(std::make_unique<Watch>());
    all.list.back()->address = address;
    all.list.back()->serial = ++serials;
    all.changed.notify_all();
    return all.list.back().get();
}

void closeConnection(StreamHandle stream, TlStatusWatch* watch) {
    if (watch) TlUnwatchStatus(watch);
    if (stream) TlClose(stream);
}

void TILLORO_CALL onPushedStatus(int event, const TlPrinterStatus* status, void* user) {
    Watches& all = watches();
    auto* w = static_cast<Watch*>(user);
    std::lock_guard<std::mutex> guard(all.lock);
    if (event == TL_STATUS_DISCONNECTED) {
        w->disconnected = true;
        w->nextTry = std::chrono::steady_clock::now();
        all.changed.notify_all();
        return;
    }
    w->status = *status;
    w->unreachable = false;
    ++w->changes;
}

// Connects the watches that need it and closes those no printer uses.
void monitorWatches() {
    Watches& all = watches();
    std::unique_lock<std::mutex> guard(all.lock);
    while (!all.stopping) {
        const auto now = std::chrono::steady_clock::now();
        auto gone = std::find_if(all.list.begin(), all.list.end(),
                                 [](const auto& w) { return w->removed && !w->opening && w->jobs == 0; });
        if (gone != all.list.end()) {
            std::unique_ptr<Watch> w = std::move(*gone);
            all.list.erase(gone);
            guard.unlock();
            closeConnection(w->stream, w->watch);
            guard.lock();
            continue;
        }
        auto due = std::find_if(all.list.begin(), all.list.end(), [&](const auto& w) {
            return !w->removed && !w->unwatchable && !w->opening && w->jobs == 0 &&
                   (!w->stream || w->disconnected) && now >= w->nextTry;
        });
        if (due == all.list.end()) {
            all.changed.wait_for(guard, std::chrono::seconds(1));
            continue;
        }
        Watch& w = **due;
        w.opening = true;
        w.disconnected = false;
        StreamHandle oldStream = std::exchange(w.stream, nullptr);
        TlStatusWatch* oldWatch = std::exchange(w.watch, nullptr);
        guard.unlock();
        closeConnection(oldStream, oldWatch);
        StreamHandle stream = TlOpenUriA(w.address.c_str());
        TlStatusWatch* watch = stream ? TlWatchStatus(stream, 0, onPushedStatus, &w) : nullptr;
        const bool unsupported = stream && !watch && TlLastError() == TL_ERROR_NOT_SUPPORTED;
        if (stream && !watch) {
            TlClose(stream);
            stream = nullptr;
        }
        guard.lock();
        w.opening = false;
        w.stream = stream;
        w.watch = watch;
        w.unwatchable = unsupported;
        if (!watch && !unsupported) {
            w.unreachable = true;
            ++w.changes;
            w.nextTry = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        }
        all.changed.notify_all();
    }
}

// A job (or another use of the device) takes the printer: the watch on
// its address gives up its connection until resumeWatch. (A watch made
// here, for a printer whose first job comes before the publisher found
// it, connects only once the job is done.)
Watch* pauseWatch(const std::string& address) {
    Watches& all = watches();
    std::unique_lock<std::mutex> guard(all.lock);
    Watch* w = watchOf(address);
    if (!w) return nullptr;
    ++w->jobs;
    all.changed.wait(guard, [&] { return !w->opening; });
    StreamHandle stream = std::exchange(w->stream, nullptr);
    TlStatusWatch* watch = std::exchange(w->watch, nullptr);
    guard.unlock();
    closeConnection(stream, watch);
    return w;
}

void resumeWatch(Watch* w) {
    if (!w) return;
    Watches& all = watches();
    std::lock_guard<std::mutex> guard(all.lock);
    --w->jobs;
    w->nextTry = std::chrono::steady_clock::now();
    all.changed.notify_all();
}

// Whether the printer's status comes from a watch (so it need not be asked).
bool watched(const std::string& address) {
    Watches& all = watches();
    std::lock_guard<std::mutex> guard(all.lock);
    const Watch* w = findWatch(address);
    return w && !w->unwatchable;
}

// Runs on PAPPL's main loop every second: a watch for each printer on a
// TilloroEx address, and what the watches learnt as the printers' reasons
// and supplies. PAPPL is called here, on its own thread, and never from a
// TilloroEx thread.
struct Publisher {
    unsigned round = 0;
    // printer id -> the watch (serial) and how many of its changes are shown
    std::unordered_map<int, std::pair<unsigned long, unsigned>> published;
};

void publishPrinter(pappl_printer_t* printer, void* data) {
    auto* pub = static_cast<Publisher*>(data);
    const char* uri = papplPrinterGetDeviceURI(printer);
    const std::string address = swapScheme(uri ? uri : "", true);
    Watches& all = watches();
    TlPrinterStatus status;
    bool unreachable;
    {
        std::lock_guard<std::mutex> guard(all.lock);
        Watch* w = watchOf(address);
        if (!w) return;
        w->seen = pub->round;
        auto& shown = pub->published[papplPrinterGetID(printer)];
        const std::pair<unsigned long, unsigned> now{w->serial, w->changes};
        // Nothing learnt yet, or shown already; a job shows its own.
        if (w->changes == 0 || shown == now || w->jobs > 0 || w->unwatchable) return;
        shown = now;
        status = w->status;
        unreachable = w->unreachable;
    }
    if (unreachable) papplPrinterSetReasons(printer, PAPPL_PREASON_OFFLINE, kStatusReasons & ~PAPPL_PREASON_OFFLINE);
    else publishStatus(printer, status.answered, status);
}

bool publishWatches(pappl_system_t* system, void* data) {
    auto* pub = static_cast<Publisher*>(data);
    ++pub->round;
    papplSystemIteratePrinters(system, publishPrinter, pub);
    Watches& all = watches();
    std::lock_guard<std::mutex> guard(all.lock);
    for (const auto& w : all.list)
        if (w->seen != pub->round) w->removed = true;
    all.changed.notify_all();
    return true;
}

void startWatches(pappl_system_t* system) {
    Watches& all = watches();
    all.running = true;
    all.monitor = std::thread(monitorWatches);
    static Publisher publisher;
    papplSystemAddTimerCallback(system, 0, 1, publishWatches, &publisher);
}

void stopWatches() {
    Watches& all = watches();
    if (!all.running) return;
    {
        std::lock_guard<std::mutex> guard(all.lock);
        all.stopping = true;
        all.changed.notify_all();
    }
    all.monitor.join();
    for (const auto& w : all.list) closeConnection(w->stream, w->watch);
    all.list.clear();
    all.running = false;
}

// The devices TilloroEx lists (what `tilloro list` shows), for one scheme or all.
template <typename Fn>
void forEachListed(const char* kind, Fn fn) {
    TlPrinterList* list = TlListPrinters();
    const int count = TlPrinterCount(list);
    for (int i = 0; i < count; ++i) {
        const char* k = TlPrinterField(list, i, TL_FIELD_KIND);
        if (kind && (!k || std::strcmp(k, kind) != 0)) continue;
        const std::string uri = swapScheme(TlPrinterField(list, i, TL_FIELD_ADDRESS), false);
        std::string make = TlPrinterField(list, i, TL_FIELD_MANUFACTURER);
        std::string model = TlPrinterField(list, i, TL_FIELD_PRODUCT);
        if (model.empty()) model = TlPrinterField(list, i, TL_FIELD_QUEUE);
        if (model.empty()) model = TlPrinterField(list, i, TL_FIELD_PATH);
        const std::string info = make.empty() ? model : make + " " + model;
        std::string id;
        if (!make.empty()) id += "MFG:" + make + ";";
        if (!model.empty()) id += "MDL:" + model + ";";
        if (!fn(info.empty() ? uri : info, uri, id)) break;
    }
    TlFreePrinterList(list);
}

template <int Index>
bool deviceList(pappl_device_cb_t cb, void* data, pappl_deverror_cb_t, void*) {
    bool stopped = false;
    forEachListed(kSchemes[Index].kind, [&](const std::string& info, const std::string& uri,
                                            const std::string& id) {
        stopped = cb(info.c_str(), uri.c_str(), id.c_str(), data);
        return !stopped;
    });
    return stopped;
}

template <int Index>
void addScheme() {
    papplDeviceAddScheme(kSchemes[Index].pappl, kSchemes[Index].type, deviceList<Index>, deviceOpen,
                         deviceClose, deviceRead, deviceWrite, deviceStatus, nullptr);
}

void addSchemes() {
    // PAPPL registers its own schemes (socket, file, usb, ...) on the first
    // use of its device table; a scheme added before that would make it
    // skip them, so ask it something first.
    papplDeviceIsSupported("socket://127.0.0.1");
    addScheme<0>();
    addScheme<1>();
    addScheme<2>();
    addScheme<3>();
    addScheme<4>();
}

// ---------------------------------------------------------------------------
// Jobs

Device* deviceData(pappl_device_t* device) { return static_cast<Device*>(papplDeviceGetData(device)); }

bool writeAll(pappl_device_t* device, const std::string& bytes) {
    return bytes.empty() || papplDeviceWrite(device, bytes.data(), bytes.size()) ==
                                static_cast<ssize_t>(bytes.size());
}

bool sleepUnlessCanceled(pappl_job_t* job, int ms) {
    for (int waited = 0; waited < ms; waited += 100) {
        if (papplJobIsCanceled(job)) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return !papplJobIsCanceled(job);
}

// Holds the job while the printer says it cannot print (paper out, cover
// open, offline or unreachable) and lets it go on once it can. A printer
// that answers no status request at all is not held (its confirmation
// decides); one that stops answering while held counts as offline. While
// held, each look is on a new connection, so a printer that was switched
// off and on (or a network printer that dropped the connection) is reached
// again.
bool waitUntilReady(pappl_job_t* job, pappl_device_t* device) {
    pappl_printer_t* printer = papplJobGetPrinter(job);
    Device* dev = deviceData(device);
    if (!dev) return false;
    if (!dev->confirmable) return true;  // a print queue holds its own jobs
    for (bool held = false;; held = true) {
        if (held) {
            if (!sleepUnlessCanceled(job, 1000)) return false;
            if (dev->stream) TlClose(dev->stream);
            dev->stream = TlOpenUriA(dev->address.c_str());
        }
        TlPrinterStatus st;
        TlClearStatus(&st);
        const int answered = dev->stream ? TlQueryStatus(dev->stream, 2000, &st) : 0;
        pappl_preason_t reasons = reasonsOf(answered, st);
        if (answered > 0) publishStatus(printer, answered, st);
        if (!dev->stream || (held && answered <= 0)) {
            reasons = PAPPL_PREASON_OFFLINE;
            papplPrinterSetReasons(printer, reasons, kStatusReasons & ~reasons);
        }
        if (!(reasons & kStopReasons)) {
            if (held) papplJobSetMessage(job, "Printing.");
            return dev->stream != nullptr;
        }
        papplJobSetMessage(job, "Waiting for the printer: %s",
                           reasons & PAPPL_PREASON_MEDIA_EMPTY   ? "paper out"
                           : reasons & PAPPL_PREASON_COVER_OPEN ? "cover open"
                                                                : "offline");
    }
}

// A four-character confirmation id, different for every job of this server.
std::string confirmationId(pappl_job_t* job) {
    static const char digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    static const unsigned start = papplGetRand();
    static std::atomic<unsigned> counter{0};
    unsigned n = start + static_cast<unsigned>(papplJobGetID(job)) * 7919u + counter++;
    std::string id(4, '0');
    for (char& c : id) {
        c = digits[n % 62];
        n /= 62;
    }
    return id;
}

// Ends a job: the confirmation request, then the wait for the printer's
// answer. A print queue's job is done when the spooler took it.
bool finishJob(pappl_job_t* job, pappl_device_t* device) {
    Device* dev = deviceData(device);
    papplDeviceFlush(device);
    if (!dev || !dev->stream) return false;
    if (!dev->confirmable) {
        TlClose(dev->stream);
        dev->stream = nullptr;
        if (TlLastError() != TL_ERROR_NONE) {
            papplJobSetMessage(job, "%s", TlLastErrorMessage());
            return false;
        }
        return true;
    }
    pappl_printer_t* printer = papplJobGetPrinter(job);
    const std::string id = confirmationId(job);
    TilloroReceipt request(profileOf(printer));
    request.confirm(id);
    if (!writeAll(device, request.bytes())) return false;
    papplDeviceFlush(device);
    papplJobSetMessage(job, "Waiting for the printer to confirm.");
    // A printer that stops part way (paper out, cover open) keeps the rest
    // and prints it once it can, then confirms: the job waits meanwhile.
    for (;;) {
        TlPrinterStatus st;
        const int printed = TlWaitPrinted(dev->stream, id.c_str(), confirmTimeoutMs(), &st);
        publishStatus(printer, st.answered ? 4 : 0, st);
        if (printed == 1) {
            papplJobSetMessage(job, "Printed.");
            return true;
        }
        const pappl_preason_t reasons = reasonsOf(st.answered ? 4 : 0, st);
        if (TlLastError() != TL_ERROR_TIMED_OUT || !(reasons & kStopReasons)) break;
        papplJobSetMessage(job, "Waiting for the printer: %s", TlLastErrorMessage());
        if (!sleepUnlessCanceled(job, 1000)) return false;
    }
    papplJobSetMessage(job, "%s", TlLastErrorMessage());
    papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "%s", TlLastErrorMessage());
    return false;
}

// Raster jobs: each page's lines, cropped to the head's width, kept as grey
// pixels; white lines at top and bottom dropped; then the builder's image
// path (bands in the profile's image form) and the cut.
struct RasterJob {
    TilloroReceiptProfile profile;
    std::vector<unsigned char> pixels;  // 0 black, 255 white
    unsigned width = 0;                 // dots kept of each line
    unsigned offset = 0;                // dots cropped at the left
    long firstInk = -1, lastInk = -1;
    bool finished = false;
};

RasterJob* rasterJob(pappl_job_t* job) { return static_cast<RasterJob*>(papplJobGetData(job)); }

bool rasterStartJob(pappl_job_t* job, pappl_pr_options_t*, pappl_device_t* device) {
    auto* state = new RasterJob{profileOf(papplJobGetPrinter(job)), {}, 0, 0, -1, -1, false};
    papplJobSetData(job, state);
    return waitUntilReady(job, device);
}

bool rasterStartPage(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t*, unsigned) {
    RasterJob* state = rasterJob(job);
    if (!state) return false;
    const unsigned lineWidth = options->header.cupsWidth;
    const unsigned head = static_cast<unsigned>(state->profile.paperWidth);
    state->width = std::min(lineWidth, head);
    state->offset = (lineWidth - state->width) / 2;  // the roll's margins, centred on the head
    state->pixels.clear();
    state->pixels.reserve(static_cast<size_t>(state->width) * options->header.cupsHeight);
    state->firstInk = state->lastInk = -1;
    return true;
}

bool rasterWriteLine(pappl_job_t* job, pappl_pr_options_t*, pappl_device_t*, unsigned y,
                     const unsigned char* line) {
    RasterJob* state = rasterJob(job);
    if (!state) return false;
    bool ink = false;
    for (unsigned x = 0; x < state->width; ++x) {
        const unsigned sx = x + state->offset;
        const bool black = (line[sx / 8] & (0x80 >> (sx % 8))) != 0;
        state->pixels.push_back(black ? 0 : 255);
        ink = ink || black;
    }
    if (ink) {
        if (state->firstInk < 0) state->firstInk = y;
        state->lastInk = y;
    }
    return true;
}

bool rasterEndPage(pappl_job_t* job, pappl_pr_options_t*, pappl_device_t* device, unsigned) {
    RasterJob* state = rasterJob(job);
    if (!state) return false;
    try {
        TilloroReceipt receipt(state->profile);
        receipt.initialize().style(TL_STYLE_ALIGN, TL_ALIGN_CENTER);
        if (state->firstInk >= 0) {
            const long rows = state->lastInk - state->firstInk + 1;
            receipt.imageGray(state->pixels.data() + static_cast<size_t>(state->firstInk) * state->width,
                              static_cast<int>(state->width), static_cast<int>(rows),
                              static_cast<int>(state->width), 0, TL_DITHER_THRESHOLD);
        }
        receipt.cut(true, 3);
        state->pixels.clear();
        state->pixels.shrink_to_fit();
        return writeAll(device, receipt.bytes());
    } catch (const std::exception& e) {
        papplJobSetMessage(job, "%s", e.what());
        return false;
    }
}

bool rasterEndJob(pappl_job_t* job, pappl_pr_options_t*, pappl_device_t* device) {
    std::unique_ptr<RasterJob> state(rasterJob(job));
    papplJobSetData(job, nullptr);
    // PAPPL calls this a second time for a job that failed: the
    // confirmation is asked for and waited on once.
    if (!state) return false;
    try {
        return finishJob(job, device);
    } catch (const std::exception& e) {
        papplJobSetMessage(job, "%s", e.what());
        return false;
    }
}

// Raw jobs (application/vnd.receipt-raw, application/octet-stream): the
// file's bytes exactly as they are, then the confirmation.
bool printRaw(pappl_job_t* job, pappl_pr_options_t*, pappl_device_t* device) {
    if (!waitUntilReady(job, device)) return false;
    std::ifstream in(papplJobGetFilename(job), std::ios::binary);
    if (!in) {
        papplJobSetMessage(job, "Cannot read the job's file.");
        return false;
    }
    char buffer[65536];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        const auto n = static_cast<size_t>(in.gcount());
        if (papplDeviceWrite(device, buffer, n) != static_cast<ssize_t>(n)) return false;
    }
    try {
        return finishJob(job, device);
    } catch (const std::exception& e) {
        papplJobSetMessage(job, "%s", e.what());
        return false;
    }
}

bool rawFilter(pappl_job_t* job, pappl_device_t* device, void*) { return printRaw(job, nullptr, device); }

// Text jobs: each line through the builder's text path, in the printer's
// code pages, then the cut.
bool textFilter(pappl_job_t* job, pappl_device_t* device, void*) {
    if (!waitUntilReady(job, device)) return false;
    std::ifstream in(papplJobGetFilename(job), std::ios::binary);
    if (!in) {
        papplJobSetMessage(job, "Cannot read the job's file.");
        return false;
    }
    try {
        TilloroReceipt receipt(profileOf(papplJobGetPrinter(job)));
        receipt.initialize();
        std::string line;
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            receipt.line(line);
        }
        receipt.cut(true, 3);
        for (const std::string& note : receipt.notes()) papplLogJob(job, PAPPL_LOGLEVEL_WARN, "%s", note.c_str());
        return writeAll(device, receipt.bytes()) && finishJob(job, device);
    } catch (const std::exception& e) {
        papplJobSetMessage(job, "%s", e.what());
        return false;
    }
}

// The printer's status between jobs. The device is taken only when no job
// holds it (papplPrinterOpenDevice refuses while one does), so a printer
// that takes one connection at a time is never asked in the middle of a
// job; and at most every few seconds.
bool printerStatus(pappl_printer_t* printer) {
    static std::mutex lock;
    static std::vector<std::pair<pappl_printer_t*, std::chrono::steady_clock::time_point>> asked;
    {
        std::lock_guard<std::mutex> guard(lock);
        const auto now = std::chrono::steady_clock::now();
        auto it = std::find_if(asked.begin(), asked.end(), [&](const auto& a) { return a.first == printer; });
        if (it != asked.end() && now - it->second < std::chrono::seconds(5)) return true;
        if (it == asked.end()) asked.emplace_back(printer, now);
        else it->second = now;
    }
    const char* uri = papplPrinterGetDeviceURI(printer);
    if (watched(swapScheme(uri ? uri : "", true))) return true;  // pushed, or being reconnected
    pappl_device_t* device = papplPrinterOpenDevice(printer);
    if (!device) return true;
    Device* dev = deviceData(device);
    if (dev && dev->stream && dev->confirmable) {
        TlPrinterStatus st;
        const int answered = TlQueryStatus(dev->stream, 2000, &st);
        publishStatus(printer, answered, st);
    }
    papplPrinterCloseDevice(printer);
    return true;
}

// Identify-Printer: a receipt printer has no display, light or voice, and
// few have a buzzer, but every one prints: a short slip with the printer's
// name and the client's message ("display" is what it offers). Skipped
// while a job holds the printer.
void identifyPrinter(pappl_printer_t* printer, pappl_identify_actions_t, const char* message) {
    pappl_device_t* device = papplPrinterOpenDevice(printer);
    if (!device) return;
    try {
        TilloroReceipt slip(profileOf(printer));
        slip.initialize().style(TL_STYLE_ALIGN, TL_ALIGN_CENTER);
        slip.line(std::string("Printer ") + papplPrinterGetName(printer));
        if (message && *message) slip.line(message);
        slip.cut(true, 3);
        writeAll(device, slip.bytes());
        papplDeviceFlush(device);
    } catch (const std::exception& e) {
        papplLogPrinter(printer, PAPPL_LOGLEVEL_ERROR, "Identify: %s", e.what());
    }
    papplPrinterCloseDevice(printer);
}

pappl_media_col_t rollMedia(const ProfileInfo& p, int sideMargin) {
    pappl_media_col_t m{};
    // A receipt's default page: the roll's width, 200 mm long; the white
    // below what was printed is dropped, so a shorter receipt stays short.
    std::snprintf(m.size_name, sizeof m.size_name, "om_%dx200mm_%dx200mm", p.rollMm, p.rollMm);
    m.size_width = p.rollMm * 100;
    m.size_length = 20000;
    papplCopyString(m.source, "main-roll", sizeof m.source);
    papplCopyString(m.type, "continuous", sizeof m.type);
    m.left_margin = m.right_margin = sideMargin;
    return m;
}

// IPP Everywhere attributes PAPPL 1.3 leaves to the driver, each as this
// printer is: it prints one side, has one rendering intent and offers no
// preferred attributes. (overrides-supported is left out: PAPPL applies
// no per-page overrides, so claiming them would be false.)
void addEverywhereAttributes(ipp_t** attributes) {
    if (!*attributes) *attributes = ippNew();
    ippAddBoolean(*attributes, IPP_TAG_PRINTER, "preferred-attributes-supported", 0);
    ippAddString(*attributes, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "print-rendering-intent-default", nullptr, "auto");
    ippAddString(*attributes, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "print-rendering-intent-supported", nullptr, "auto");
    ippAddString(*attributes, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "pwg-raster-document-sheet-back", nullptr, "normal");
}

bool driverCallback(pappl_system_t*, const char* driverName, const char*, const char*,
                    pappl_pr_driver_data_t* data, ipp_t** attributes, void*) {
    const ProfileInfo* info = findProfile(driverName);
    if (!info) return false;
    addEverywhereAttributes(attributes);
    const TilloroReceiptProfile profile = TilloroReceiptProfile::builtin(info->name);

    data->printfile_cb = printRaw;
    data->rstartjob_cb = rasterStartJob;
    data->rstartpage_cb = rasterStartPage;
    data->rwriteline_cb = rasterWriteLine;
    data->rendpage_cb = rasterEndPage;
    data->rendjob_cb = rasterEndJob;
    data->status_cb = printerStatus;
    data->identify_cb = identifyPrinter;
    data->identify_supported = PAPPL_IDENTIFY_ACTIONS_DISPLAY;
    data->identify_default = PAPPL_IDENTIFY_ACTIONS_DISPLAY;
    data->format = kRawFormat;
    papplCopyString(data->make_and_model, info->description, sizeof data->make_and_model);
    data->ppm = 10;
    data->kind = static_cast<pappl_kind_t>(PAPPL_KIND_RECEIPT | PAPPL_KIND_ROLL);
    data->has_supplies = true;
    data->orient_default = IPP_ORIENT_PORTRAIT;  // never turned to landscape
    data->color_supported = static_cast<pappl_color_mode_t>(PAPPL_COLOR_MODE_AUTO | PAPPL_COLOR_MODE_MONOCHROME);
    data->color_default = PAPPL_COLOR_MODE_MONOCHROME;
    data->content_default = PAPPL_CONTENT_AUTO;
    data->quality_default = IPP_QUALITY_NORMAL;
    data->scaling_default = PAPPL_SCALING_FIT;  // scaled down to the roll, never beyond
    data->raster_types = static_cast<pappl_raster_type_t>(PAPPL_PWG_RASTER_TYPE_BLACK_1 |
                                                          PAPPL_PWG_RASTER_TYPE_SGRAY_8);
    data->force_raster_type = PAPPL_PWG_RASTER_TYPE_BLACK_1;
    data->duplex = PAPPL_DUPLEX_NONE;
    data->sides_supported = PAPPL_SIDES_ONE_SIDED;
    data->sides_default = PAPPL_SIDES_ONE_SIDED;
    data->num_resolution = 1;
    data->x_resolution[0] = data->y_resolution[0] = kDpi;
    data->x_default = data->y_default = kDpi;
    // The margins left and right of the head, in hundredths of a millimetre.
    const int headHundredths = profile.paperWidth * 2540 / kDpi;
    data->left_right = std::max(0, (info->rollMm * 100 - headHundredths) / 2);
    data->bottom_top = 0;
    // Dither: a threshold for text and graphics, an ordered 16x16 matrix for photos.
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            data->gdither[y][x] = 127;
            int v = 0;  // bit-reversed interleave of x ^ y and y: Bayer's matrix
            for (int bit = 0; bit < 4; ++bit)
                v |= (((x ^ y) >> bit & 1) << (7 - 2 * bit)) | ((y >> bit & 1) << (6 - 2 * bit));
            data->pdither[y][x] = static_cast<unsigned char>(v);
        }
    data->num_media = 2;
    data->media[0] = info->rollMax;
    data->media[1] = info->rollMin;
    data->num_source = 1;
    data->source[0] = "main-roll";
    data->num_type = 1;
    data->type[0] = "continuous";
    data->num_bin = 1;  // PAPPL 1.3 reads bin[bin_default] of every job
    data->bin[0] = "face-up";
    data->bin_default = 0;
    data->media_default = rollMedia(*info, data->left_right);
    data->media_ready[0] = data->media_default;
    data->left_offset_supported[0] = data->left_offset_supported[1] = 0;
    data->top_offset_supported[0] = data->top_offset_supported[1] = 0;
    return true;
}

pappl_pr_driver_t kDrivers[] = {
    {"80mm", "TilloroEx 80 mm thermal receipt printer (576 dots, 203 dpi)", nullptr, nullptr},
    {"58mm", "TilloroEx 58 mm thermal receipt printer (384 dots, 203 dpi)", nullptr, nullptr},
    {"impact40", "TilloroEx 76 mm impact receipt printer (400 dots)", nullptr, nullptr},
};

// The system, made here rather than by papplMainloop because PAPPL takes
// MIME filters (text/plain) only before the system runs. The paths are
// those papplMainloop uses itself, so its client sub-commands (add,
// submit, ...) find the server.
const char* kFooter = "TilloroEx receipt printers " TILLORO_VERSION_STRING;
std::string gBaseName = "tilloro-printer-app";

std::string serverSocketPath() {
    if (const char* snap = std::getenv("SNAP_COMMON")) return std::string(snap) + "/" + gBaseName + ".sock";
    if (getuid() == 0) return "/run/" + gBaseName + ".sock";
    return std::string(papplGetTempDir()) + "/" + gBaseName + std::to_string(getuid()) + ".sock";
}

std::string stateFilePath() {
    if (const char* snap = std::getenv("SNAP_COMMON")) return std::string(snap) + "/" + gBaseName + ".state";
    if (getuid() == 0) return "/var/lib/" + gBaseName + ".state";
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME")) return std::string(xdg) + "/" + gBaseName + ".state";
    if (const char* home = std::getenv("HOME")) {
        const std::string dir = std::string(home) + "/.config";
        mkdir(dir.c_str(), 0700);
        return dir + "/" + gBaseName + ".state";
    }
    return std::string(papplGetTempDir()) + "/" + gBaseName + std::to_string(getuid()) + ".state";
}

pappl_loglevel_t logLevel(const char* name) {
    static const std::pair<const char*, pappl_loglevel_t> levels[] = {
        {"debug", PAPPL_LOGLEVEL_DEBUG}, {"info", PAPPL_LOGLEVEL_INFO}, {"warn", PAPPL_LOGLEVEL_WARN},
        {"error", PAPPL_LOGLEVEL_ERROR}, {"fatal", PAPPL_LOGLEVEL_FATAL}};
    for (const auto& l : levels)
        if (name && std::strcmp(name, l.first) == 0) return l.second;
    return PAPPL_LOGLEVEL_WARN;
}

bool saveState(pappl_system_t* system, void* file) {
    return papplSystemSaveState(system, static_cast<const char*>(file));
}

pappl_system_t* systemCallback(int numOptions, cups_option_t* options, void* data) {
    static std::string stateFile = stateFilePath();
    const char* port = cupsGetOption("server-port", numOptions, options);
    const char* listen = cupsGetOption("listen-hostname", numOptions, options);
    pappl_system_t* system = papplSystemCreate(
        static_cast<pappl_soptions_t>(PAPPL_SOPTIONS_MULTI_QUEUE | PAPPL_SOPTIONS_WEB_INTERFACE |
                                      PAPPL_SOPTIONS_WEB_LOG | PAPPL_SOPTIONS_WEB_SECURITY),
        cupsGetOption("server-name", numOptions, options) ? cupsGetOption("server-name", numOptions, options)
                                                          : "TilloroEx printer application",
        port ? std::atoi(port) : 8000 + (getuid() == 0 ? 0 : static_cast<int>(getuid() % 1000)), "_print,_universal", cupsGetOption("spool-directory", numOptions, options),
        cupsGetOption("log-file", numOptions, options),
        logLevel(cupsGetOption("log-level", numOptions, options)),
        cupsGetOption("auth-service", numOptions, options), false);
    if (!system) return nullptr;
    papplSystemAddListeners(system, serverSocketPath().c_str());
    // Loopback unless told otherwise ("*" for every address).
    if (!papplSystemAddListeners(system, listen ? listen : "localhost")) {
        papplSystemDelete(system);
        return nullptr;
    }
    papplSystemSetFooterHTML(system, kFooter);
    pappl_version_t version{};
    papplCopyString(version.name, "tilloro-printer-app", sizeof version.name);
    papplCopyString(version.sversion, TILLORO_VERSION_STRING, sizeof version.sversion);
    papplSystemSetVersions(system, 1, &version);
    papplSystemSetPrinterDrivers(system, static_cast<int>(sizeof kDrivers / sizeof kDrivers[0]), kDrivers,
                                 nullptr, nullptr, driverCallback, data);
    papplSystemAddMIMEFilter(system, "text/plain", kRawFormat, textFilter, nullptr);
    papplSystemAddMIMEFilter(system, "application/octet-stream", kRawFormat, rawFilter, nullptr);
    papplSystemLoadState(system, stateFile.c_str());
    papplSystemSetSaveCallback(system, saveState, const_cast<char*>(stateFile.c_str()));
    const char* watch = cupsGetOption("status-watch", numOptions, options);
    if (!watch || std::strcmp(watch, "off") != 0) startWatches(system);
    return system;
}

void usage(void*) {
    std::puts(
        "usage: tilloro-printer-app SUB-COMMAND [OPTIONS] [FILENAME]\n"
        "\n"
        "Serves the receipt printers TilloroEx reaches as IPP Everywhere printers,\n"
        "so that phones, tablets, macOS, Windows 10/11 and CUPS print to them with\n"
        "no driver installed. Each job ends with a print confirmation request and\n"
        "is completed only when the printer confirms it; while the printer reports\n"
        "paper out, cover open or offline its reasons say media-empty, cover-open\n"
        "or offline and the job waits; a printer that does not confirm in time\n"
        "ends the job as aborted, with the reason.\n"
        "\n"
        "Between jobs the server keeps a connection to each printer open and the\n"
        "printer pushes its status (GS a; one that does not is asked every 2 s),\n"
        "so media-empty, media-low, cover-open and offline follow it while it is\n"
        "idle. A printer that other programs print to directly and that serves\n"
        "one connection at a time needs -o status-watch=off: then it is asked\n"
        "only when a client asks for its state. Identify-Printer (identify-actions\n"
        "display) prints a short slip with the printer's name and the message.\n"
        "\n"
        "Sub-commands:\n"
        "  server             run the server (port 8000 + uid % 1000, 8000 as root;\n"
        "                     on loopback unless -o listen-hostname=NAME or \"*\")\n"
        "  add PRINTER        add a printer: -d NAME -v ADDRESS -m DRIVER\n"
        "  devices            list the printers TilloroEx finds (as tilloro list)\n"
        "  drivers            list the drivers\n"
        "  printers, jobs, status, submit FILE, cancel, default, delete, modify,\n"
        "  options, pause, resume, shutdown\n"
        "                     as in every PAPPL printer application\n"
        "\n"
        "Device addresses (-v): TilloroEx's addresses, with usb:// written\n"
        "tilloro-usb:// (PAPPL's own usb:// is its USB printer class):\n"
        "  tcp://HOST[:PORT]  serial:DEVICE?baud=N  lpt:DEVICE\n"
        "  tilloro-usb://VVVV:PPPP[?serial=S]       queue:NAME\n"
        "\n"
        "Drivers (-m): 80mm (576 dots), 58mm (384 dots), impact40 (400 dots), all at\n"
        "203 dpi: images (PNG, JPEG, PWG and Apple raster) print as the printer's\n"
        "images, text/plain as text in the printer's code pages, and\n"
        "application/vnd.receipt-raw or application/octet-stream byte for byte.\n"
        "\n"
        "Options:\n"
        "  -d PRINTER             the printer\n"
        "  -o NAME=VALUE          an option: server-port, listen-hostname,\n"
        "                         log-file, log-level, spool-directory,\n"
        "                         auth-service (a PAM service that guards the\n"
        "                         web interface's settings), server-name,\n"
        "                         status-watch=off (no connection to the\n"
        "                         printers between jobs; see above)\n"
        "  -v ADDRESS             the device address of a new printer\n"
        "  -m DRIVER              the driver of a new printer\n"
        "  --help                 show this and exit\n"
        "  --version              show the version and exit\n"
        "\n"
        "Environment:\n"
        "  TILLORO_CONFIRM_TIMEOUT_MS   how long the server waits for a printer to\n"
        "                               confirm a job (default 60000)\n"
        "\n"
        "Example: share a network receipt printer with the shop's tablets:\n"
        "  tilloro-printer-app server -o listen-hostname=\"*\" -o auth-service=login &\n"
        "  tilloro-printer-app add -d receipts -v tcp://10.0.0.5 -m 80mm");
}

// `devices` lists what TilloroEx lists (`tilloro list`), without PAPPL's
// DNS-SD browse, which aborts where no avahi daemon runs.
int listDevices() {
    forEachListed(nullptr, [](const std::string& info, const std::string& uri, const std::string&) {
        std::printf("%s\n    %s\n", uri.c_str(), info.c_str());
        return true;
    });
    return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc >= 2 && std::strcmp(argv[1], "devices") == 0) return listDevices();
    addSchemes();
    if (const char* slash = std::strrchr(argv[0], '/')) gBaseName = slash + 1;
    else gBaseName = argv[0];
    // The footer must be a string: PAPPL 1.3 crashes on web pages with NULL.
    const int status = papplMainloop(argc, argv, TILLORO_VERSION_STRING, kFooter,
                                     static_cast<int>(sizeof kDrivers / sizeof kDrivers[0]), kDrivers, nullptr,
                                     driverCallback, nullptr, nullptr, systemCallback, usage, nullptr);
    stopWatches();
    return status;
}

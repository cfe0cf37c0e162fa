/*
 * Turns a printer address string into a PrinterAddress and back, with the table in transports() as
 * the hub of both directions. parse() splits the raw text into scheme, rest and query, finds the
 * row by scheme and hands the two parts to that row's parser; format() finds the row by kind, lets
 * its formatter fill a FormattedAddress, and joins the pieces. Splitting comes before %XX
 * decoding, so an escaped delimiter counts as data. Helpers report failure by returning false with
 * a bare reason in error, to which parse() adds the address it was reading.
 */
#include "printer_address.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <set>
#include <vector>

#include "TilloroDriverOptional.h"
#include "ipv4_text.h"
#include "printer_description.h"
#include "transports.h"

namespace tilloro::address {
namespace {

// std::tolower is undefined for negative arguments other than EOF, and a plain char above 0x7F can
// be negative, hence the cast to unsigned char first.
std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

// The callers test for a negative result, so -1 serves both for a character that is no hex digit
// and, in decode(), for one that lies past the end of the text.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Bytes from 0x80 up are not counted as control characters, so names in UTF-8 pass.
bool isControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

// %XX decoding; false on a malformed escape or a decoded control character
// (NUL, a line break, an escape sequence), which no port, host or queue
// name holds and which would break the reasons and log lines quoting it.
bool decode(const std::string& in, std::string& out, std::string& error) {
    out.clear();
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] != '%') {
            out += in[i];
            continue;
        }
        // The bounds tests make an escape cut off by the end of the text, such as "%4", fail like
        // one with wrong digits instead of reading past the string.
        const int high = i + 1 < in.size() ? hexValue(in[i + 1]) : -1;
        const int low = i + 2 < in.size() ? hexValue(in[i + 2]) : -1;
        if (high < 0 || low < 0) {
            error = "bad escape " + quoted(in.substr(i, 3)) + " (write %XX with two hex digits)";
            return false;
        }
        // For "%3F" high is 3 and low is 15, so the byte is 3 * 16 + 15 = 63, a question mark.
        const auto byte = static_cast<unsigned char>(high * 16 + low);
        if (isControl(byte)) {
            error = "escape " + quoted(in.substr(i, 3)) +
                    " stands for a control character, which names and values cannot hold";
            return false;
        }
        out += static_cast<char>(byte);
        // Steps over the two digits; the loop's own ++i steps over the percent sign. Decoded
        // output is not scanned again, so "%2541" becomes "%41" and not "A".
        i += 2;
    }
    return true;
}

// A decimal number in [low, high]: digits only (no sign, no spaces),
// leading zeros allowed. Too large a value is refused however many digits
// it has, never wrapped. On failure error says which field wants what,
// e.g. "port \"65536\" out of range (1 to 65535)"; unit follows the range.
bool number(const std::string& text, const char* field, long low, long high, const char* unit,
            long& value, std::string& error) {
    const std::string range = std::to_string(low) + " to " + std::to_string(high) + unit;
    // An empty text starts out as not a number; without this it would pass through the loop as 0.
    bool digits = !text.empty();
    bool inRange = true;
    unsigned long long n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            digits = false;
            break;
        }
        // Once past high, n stops growing, but the loop goes on looking for a non-digit. With high
        // 65535, "655360" stops at n = 65536 and is out of range, while "65536x" is reported as a
        // bad number.
        if (inRange) n = n * 10 + static_cast<unsigned>(c - '0');
        // high fits in a long: past it, n stays far below the type's limit.
        if (n > static_cast<unsigned long long>(high)) inRange = false;
    }
    if (!digits) {
        error = std::string("bad ") + field + " " + quoted(text) + " (a number, " + range + ")";
        return false;
    }
    // Catches values below low, such as port "0" with low 1. The cast to unsigned needs low to be
    // zero or more, as it is in the calls here.
    if (!inRange || n < static_cast<unsigned long long>(low)) {
        error = std::string(field) + " " + quoted(text) + " out of range (" + range + ")";
        return false;
    }
    // value is written on success alone, so a caller's variable keeps its old content after a
    // refusal.
    value = static_cast<long>(n);
    return true;
}

// Takes exactly four hex digits in either case: "04b8" runs through 0, 4, 75 to 1208. Four digits
// end at 65535 at most, so the int cannot overflow. A bad digit returns false with value already
// partly built.
bool hexId(const std::string& text, int& value) {
    if (text.size() != 4) return false;
    value = 0;
    for (char c : text) {
        const int digit = hexValue(c);
        if (digit < 0) return false;
        value = value * 16 + digit;
    }
    return true;
}

// One pair of the query as options() passes it on: the key is one the transport allows, and the
// value is not empty.
struct Option {
    std::string key;    // lower case
    std::string value;  // decoded
};

// key=value pairs separated by '&'. Keys must be allowed and appear once.
bool options(const std::string& query, const std::set<std::string>& allowed,
             const std::string& scheme, std::vector<Option>& out, std::string& error) {
    // Keys enter this set after lower(), so "Baud=9600&baud=19200" counts as the same key given
    // twice.
    std::set<std::string> seen;
    size_t start = 0;
    // The <= lets a trailing '&' produce one more, empty pair, which is refused: in "timeout=5&"
    // start becomes 10, equal to the size. After a normal last pair start is size + 1 and the loop
    // ends. An empty query would fail the same way, so callers skip the call when there is none.
    while (start <= query.size()) {
        size_t end = query.find('&', start);
        if (end == std::string::npos) end = query.size();
        const std::string pair = query.substr(start, end - start);
        // Only the first '=' separates, so a value may itself contain '='.
        const size_t equals = pair.find('=');
        if (pair.empty() || equals == std::string::npos || equals == 0) {
            error = "bad option " + quoted(pair) + " (write key=value)";
            return false;
        }
        // The key is lowered but not decoded, so the names in allowed have to be lower case and a
        // key cannot be written with %XX.
        const std::string key = lower(pair.substr(0, equals));
        if (allowed.count(key) == 0) {
            std::string list;
            for (const std::string& k : allowed) list += (list.empty() ? "" : ", ") + k;
            error = "unknown option " + quoted(key) + " for " + scheme + ": addresses (known: " +
                    list + ")";
            return false;
        }
        if (!seen.insert(key).second) {
            error = "option " + quoted(key) + " given twice";
            return false;
        }
        Option option{key, ""};
        // Decoding after the split at '&' is what lets a value hold that character: "serial=A%26B"
        // stays one pair with the value "A&B".
        if (!decode(pair.substr(equals + 1), option.value, error)) return false;
        // An empty value is refused because an empty string in PrinterAddress means not given, as
        // with serialNumber and usbPort.
        if (option.value.empty()) {
            error = "option " + quoted(key) + " has no value";
            return false;
        }
        out.push_back(option);
        start = end + 1;
    }
    return true;
}

// The transport parsers call this as their last branch without looking at the key, relying on
// options() to have let through nothing else. A key added to an allowed list needs its own branch
// before that one, or its value is stored as the timeout. The minimum is 1 because 0 in timeoutMs
// stands for the default.
bool timeoutOption(const Option& o, PrinterAddress& out, std::string& error) {
    long value = 0;
    if (!number(o.value, "timeout", 1, INT_MAX, " ms", value, error)) return false;
    out.timeoutMs = static_cast<int>(value);
    return true;
}

// keepalive=IDLE,INTERVAL,COUNT: seconds, seconds, probes.
bool keepAliveOption(const std::string& value, PrinterAddress& out, std::string& error) {
    const size_t first = value.find(',');
    // Without this test a missing first comma would give npos + 1, which wraps to 0 and searches
    // from the start. For "60,10,5" first is 2 and second is 5.
    const size_t second = first == std::string::npos ? first : value.find(',', first + 1);
    // Exactly two commas are needed: too few leave second at npos, and a third is found by the
    // search after second.
    if (second == std::string::npos || value.find(',', second + 1) != std::string::npos) {
        error = "bad keepalive " + quoted(value) + " (write IDLE,INTERVAL,COUNT: seconds, seconds, probes)";
        return false;
    }
    long idle = 0, interval = 0, count = 0;
    // With commas at 2 and 5, "60,10,5" is cut into "60", "10" (from 3, length 5 - 2 - 1 = 2) and
    // "5". The fields of out are set after all three have passed, so a bad count leaves none of
    // them changed. Each minimum is 1, which formatNetwork() relies on to tell given from not
    // given.
    if (!number(value.substr(0, first), "keepalive idle time", 1, 32767, " s", idle, error) ||
        !number(value.substr(first + 1, second - first - 1), "keepalive interval", 1, 32767, " s", interval,
                error) ||
        !number(value.substr(second + 1), "keepalive probe count", 1, 127, "", count, error))
        return false;
    out.keepIdleS = static_cast<int>(idle);
    out.keepIntervalS = static_cast<int>(interval);
    out.keepCount = static_cast<int>(count);
    return true;
}

// Handles one option at a time, in whatever order they were written. Words are compared in lower
// case, while error messages quote the value as the user typed it.
bool serialOption(const Option& o, PrinterAddress& out, std::string& error) {
    long value = 0;
    const std::string v = lower(o.value);
    if (o.key == "baud") {
        if (!number(o.value, "baud rate", 1, 100000000, " bits per second", value, error)) return false;
        out.baudRate = static_cast<int>(value);
    } else if (o.key == "data") {
        if (v != "7" && v != "8") {
            error = "bad data bits " + quoted(o.value) + " (7 or 8)";
            return false;
        }
        // v is the single character 7 or 8 here, so subtracting '0' gives the number.
        out.dataBits = v[0] - '0';
    } else if (o.key == "parity") {
        // An explicit "none" is stored as kParityNone, which is not 0, so it stays distinct from
        // an address that leaves parity out, and formatSerial() writes it back. Flow control below
        // works the same way.
        if (v == "none") out.parity = kParityNone;
        else if (v == "even") out.parity = kParityEven;
        else if (v == "odd") out.parity = kParityOdd;
        else {
            error = "bad parity " + quoted(o.value) + " (none, even or odd)";
            return false;
        }
    } else if (o.key == "stop") {
        if (v != "1" && v != "2") {
            error = "bad stop bits " + quoted(o.value) + " (1 or 2)";
            return false;
        }
        out.stopBits = v[0] - '0';
    } else if (o.key == "flow") {
        if (v == "none") out.flowControl = kFlowNone;
        else if (v == "rtscts") out.flowControl = kFlowRtsCts;
        else if (v == "dtrdsr") out.flowControl = kFlowDtrDsr;
        else if (v == "xonxoff") out.flowControl = kFlowXonXoff;
        else {
            error = "bad flow control " + quoted(o.value) + " (none, rtscts, dtrdsr or xonxoff)";
            return false;
        }
    } else if (o.key == "hupcl") {
        if (v != "on" && v != "off") {
            error = "bad hupcl " + quoted(o.value) + " (on or off)";
            return false;
        }
        out.hangUpOnClose = v == "on";
    } else {
        return timeoutOption(o, out, error);
    }
    return true;
}

bool parseNetwork(const std::string& whole, const std::string& query, PrinterAddress& out,
                  std::string& error) {
    out.kind = Kind::Network;
    // tcp://host:9100/ is the same printer: a URI's empty path.
    const std::string rest =
        !whole.empty() && whole.back() == '/' ? whole.substr(0, whole.size() - 1) : whole;
    if (rest.empty()) {
        error = "no host (write tcp://HOST[:PORT])";
        return false;
    }
    std::string portText;
    if (rest[0] == '[') {
        const size_t close = rest.find(']');
        if (close == std::string::npos) {
            error = "unclosed bracket in " + quoted(rest);
            return false;
        }
        // For "[fe80::1]:9100" close is 8, so the host is the 7 characters after the bracket,
        // "fe80::1", and after is ":9100".
        if (!decode(rest.substr(1, close - 1), out.host, error)) return false;
        // The colon is what marks an IPv6 host from here on: the IPv4 check below skips such
        // hosts, and formatNetwork() puts the brackets back around them.
        if (out.host.find(':') == std::string::npos) {
            error = quoted(out.host) + " in brackets is not an IPv6 address";
            return false;
        }
        const std::string after = rest.substr(close + 1);
        if (!after.empty()) {
            if (after[0] != ':') {
                error = "unexpected " + quoted(after) + " after the IPv6 address";
                return false;
            }
            portText = after.substr(1);
            if (portText.empty()) {
                error = "empty port after " + quoted(rest.substr(0, close + 1));
                return false;
            }
        }
    } else {
        const size_t colon = rest.find(':');
        // With two or more colons and no brackets, as in "fe80::1", it cannot be told where a port
        // would begin, so the user is shown the bracketed form instead.
        if (colon != std::string::npos && rest.find(':', colon + 1) != std::string::npos) {
            error = "IPv6 address " + quoted(rest) + " must be in brackets (tcp://[" + rest + "])";
            return false;
        }
        // Without a colon this is substr(0, npos), the whole text.
        if (!decode(rest.substr(0, colon), out.host, error)) return false;
        if (colon != std::string::npos) {
            portText = rest.substr(colon + 1);
            if (portText.empty()) {
                error = "empty port in " + quoted(rest);
                return false;
            }
        }
    }
    if (out.host.empty()) {
        error = "no host in " + quoted(rest);
        return false;
    }
    // Runs on the decoded host, so "%20", "%2F" and "%40" are refused just like the characters
    // they stand for.
    for (char c : out.host) {
        if (std::isspace(static_cast<unsigned char>(c)) || c == '/' || c == '@') {
            error = "bad host " + quoted(out.host);
            return false;
        }
    }
    // A resolver would read "127.1", "0x7f000001" or "2130706433" as an
    // address of its own making; only the plain dotted quad is one here.
    if (out.host.find(':') == std::string::npos && ipv4::looksNumeric(out.host)) {
        std::string canonical;
        if (!ipv4::canonical(out.host, canonical)) {
            error = "host " + quoted(out.host) +
                    " is no IPv4 address (write four decimal numbers 0 to 255, e.g. "
                    "192.168.1.50)";
            return false;
        }
        // The host is replaced by the text ipv4::canonical() gave back, so format() writes that
        // form and not the one typed.
        out.host = canonical;
    }
    // A colon with nothing after it was refused above, so an empty portText means no port was
    // given, and out.port keeps the kDefaultNetworkPort it got from the reset in parse().
    if (!portText.empty()) {
        long port = 0;
        if (!number(portText, "port", 1, 65535, "", port, error)) return false;
        out.port = static_cast<unsigned>(port);
    }
    std::vector<Option> opts;
    if (!query.empty() && !options(query, {"timeout", "keepalive", "usertimeout"}, "tcp", opts, error))
        return false;
    for (const Option& o : opts) {
        if (o.key == "keepalive") {
            if (!keepAliveOption(o.value, out, error)) return false;
        } else if (o.key == "usertimeout") {
            long value = 0;
            if (!number(o.value, "user timeout", 1, INT_MAX, " ms", value, error)) return false;
            out.userTimeoutMs = static_cast<int>(value);
        } else if (!timeoutOption(o, out, error)) {
            return false;
        }
    }
    return true;
}

// Common to serial and parallel, which differ in their options, the default baud rate and the
// wording of errors.
bool parseDevice(Kind kind, const std::string& rest, const std::string& query,
                 PrinterAddress& out, std::string& error) {
    out.kind = kind;
    const char* scheme = kind == Kind::Serial ? "serial" : "lpt";
    std::string path = rest;
    // serial:///dev/ttyS0 and serial://COM3 read as the device after "//".
    if (path.compare(0, 2, "//") == 0) path = path.substr(2);
    if (!decode(path, out.device, error)) return false;
    if (out.device.empty()) {
        error = std::string("no device (write ") + scheme + ":DEVICE, e.g. " +
                (kind == Kind::Serial ? "serial:/dev/ttyUSB0?baud=9600" : "lpt:/dev/usb/lp0") + ")";
        return false;
    }
    std::vector<Option> opts;
    if (kind == Kind::Serial) {
        if (!query.empty() &&
            !options(query, {"baud", "data", "parity", "stop", "flow", "hupcl", "timeout"}, scheme, opts,
                     error))
            return false;
        for (const Option& o : opts)
            if (!serialOption(o, out, error)) return false;
        // Runs after the options: the lowest rate accepted is 1, so 0 can only mean that no baud
        // was given.
        if (out.baudRate == 0) out.baudRate = kDefaultSerialBaud;
    } else {
        if (!query.empty() && !options(query, {"timeout"}, scheme, opts, error)) return false;
        for (const Option& o : opts)
            if (!timeoutOption(o, out, error)) return false;
    }
    return true;
}

bool parseTcp(const std::string& rest, const std::string& query, PrinterAddress& out,
              std::string& error) {
    // A rest shorter than two characters just compares unequal, so "tcp:" and "tcp:/" are answered
    // here as well.
    if (rest.compare(0, 2, "//") != 0) {
        error = "write tcp://HOST";
        return false;
    }
    return parseNetwork(rest.substr(2), query, out, error);
}

// Fixes the kind so that parseDevice() fits the parser signature a table row needs;
// parseParallel() does the same for its kind.
bool parseSerial(const std::string& rest, const std::string& query, PrinterAddress& out,
                 std::string& error) {
    return parseDevice(Kind::Serial, rest, query, out, error);
}

bool parseParallel(const std::string& rest, const std::string& query, PrinterAddress& out,
                   std::string& error) {
    return parseDevice(Kind::Parallel, rest, query, out, error);
}

// unix:PATH: the socket's file, "unix:///run/p.sock" read as "/run/p.sock".
bool parseUnixSocket(const std::string& rest, const std::string& query, PrinterAddress& out,
                     std::string& error) {
    // out.kind is not set here: parse() has already taken it from the table row before calling.
    // The path goes into device, the field that serial and parallel addresses use too.
    const std::string path = rest.compare(0, 2, "//") == 0 ? rest.substr(2) : rest;
    if (!decode(path, out.device, error)) return false;
    if (out.device.empty()) {
        error = "no socket path (write unix:PATH, e.g. unix:/run/printer.sock)";
        return false;
    }
    std::vector<Option> opts;
    if (!query.empty() && !options(query, {"timeout"}, "unix", opts, error)) return false;
    for (const Option& o : opts)
        if (!timeoutOption(o, out, error)) return false;
    return true;
}

// A USB port path as Linux names a device in sysfs: the bus number, "-",
// then the port numbers from the root hub down, joined by "." ("1-1.2").
bool usbPortPath(const std::string& text) {
    // i is shared with the lambda below, which moves it on; each step continues where the last one
    // stopped. "1-1.2" is read as 1, dash, 1, dot, 2 and succeeds at the end of the text.
    size_t i = 0;
    auto digits = [&] {
        const size_t start = i;
        while (i < text.size() && i - start < 3 && text[i] >= '0' && text[i] <= '9') ++i;
        // Wants one to three digits with no fourth behind them: for "1234-1" the loop stops after
        // "123", finds the digit 4 next and fails.
        return i > start && (i == text.size() || text[i] < '0' || text[i] > '9');
    };
    // The bounds test has to come before text[i++], which both reads the dash and steps past it.
    if (!digits() || i >= text.size() || text[i++] != '-') return false;
    for (;;) {
        if (!digits()) return false;
        if (i == text.size()) return true;
        // A dot sends the loop back for another number, so a trailing dot as in "1-1." fails
        // there.
        if (text[i++] != '.') return false;
    }
}

bool parseUsb(const std::string& rest, const std::string& query, PrinterAddress& out,
              std::string& error) {
    out.kind = Kind::Usb;
    if (!rest.empty()) {
        if (rest.compare(0, 2, "//") != 0) {
            error = "unexpected " + quoted(rest) + " (write usb: or usb://VVVV:PPPP)";
            return false;
        }
        const std::string ids = rest.substr(2);
        const size_t colon = ids.find(':');
        // hexId() insists on four characters on each side, so anything trailing, as in
        // "04b8:0e15/", is refused too.
        if (colon == std::string::npos || !hexId(ids.substr(0, colon), out.vendorId) ||
            !hexId(ids.substr(colon + 1), out.productId)) {
            error = "bad USB ids " + quoted(ids) + " (write VVVV:PPPP in hex, e.g. 04b8:0e15)";
            return false;
        }
    }
    std::vector<Option> opts;
    if (!query.empty() &&
        !options(query, {"serial", "port", "interface", "timeout"}, "usb", opts, error))
        return false;
    for (const Option& o : opts) {
        if (o.key == "serial") {
            out.serialNumber = o.value;
        } else if (o.key == "port") {
            if (!usbPortPath(o.value)) {
                error = "bad USB port " + quoted(o.value) +
                        " (write the bus and the hub ports from the root, e.g. 1-1.2)";
                return false;
            }
            out.usbPort = o.value;
        } else if (o.key == "interface") {
            long value = 0;
            // Interface 0 is a valid choice, so not given is -1 and the tests on usbInterface use
            // >= 0.
            if (!number(o.value, "interface", 0, 255, "", value, error)) return false;
            out.usbInterface = static_cast<int>(value);
        } else if (!timeoutOption(o, out, error)) {
            return false;
        }
    }
    // Can be decided only once the options have been read. Testing vendorId is enough, because the
    // block above either sets both ids or fails.
    if ((!out.usbPort.empty() || out.usbInterface >= 0) && out.vendorId < 0) {
        error = "a USB port or interface needs the printer's ids (write usb://VVVV:PPPP?...)";
        return false;
    }
    return true;
}

bool parseQueue(const std::string& rest, const std::string& query, PrinterAddress& out,
                std::string& error) {
    out.kind = Kind::Queue;
    // Unlike a device, a queue name loses no leading "//": whatever follows "queue:" belongs to
    // the name.
    if (!decode(rest, out.queueName, error)) return false;
    if (out.queueName.empty()) {
        error = "no queue name (write queue:NAME, e.g. queue:Receipts)";
        return false;
    }
    std::vector<Option> opts;
    if (!query.empty() && !options(query, {"wait", "everywhere", "timeout"}, "queue", opts, error))
        return false;
    for (const Option& o : opts) {
        if (o.key == "everywhere") {
            if (lower(o.value) != "raw") {
                error = "bad everywhere " + quoted(o.value) + " (raw)";
                return false;
            }
            out.rawToEverywhere = true;
        } else if (o.key == "wait") {
            // The minimum is 1 because waitMs 0 means that the close does not follow the job;
            // leaving the option out says that.
            long value = 0;
            if (!number(o.value, "wait", 1, INT_MAX, " ms", value, error)) return false;
            out.waitMs = static_cast<int>(value);
        } else if (!timeoutOption(o, out, error)) {
            return false;
        }
    }
    return true;
}

// %XX-escapes what the parser would read otherwise.
std::string escape(const std::string& s, const char* special) {
    std::string out;
    for (char c : s) {
        const auto u = static_cast<unsigned char>(c);
        // The percent sign is escaped whatever special holds, since decode() would otherwise take
        // it for the start of an escape. The bound 0x21 covers the space as well as the control
        // characters, so a space becomes %20. Bytes from 0x80 up are copied as they are.
        if (c == '%' || std::strchr(special, c) != nullptr || u < 0x21 || u == 0x7F) {
            // Room for the percent sign, two digits and the terminating NUL; u is at most 255, so
            // two digits suffice.
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", u);
            out += hex;
        } else {
            out += c;
        }
    }
    return out;
}

// A device as parse() reads it back: one that begins with "//" gets the
// "//" that parse() strips.
std::string deviceText(const std::string& device) {
    // The slash is not escaped, so the prefix is still visible here. A device "//srv/p" becomes
    // "////srv/p", from which the parser strips two slashes to get "//srv/p" again.
    const std::string escaped = escape(device, "?#");
    return escaped.compare(0, 2, "//") == 0 ? "//" + escaped : escaped;
}

// ---- The formatters and names of the transports -----------------------------

void formatNetwork(const PrinterAddress& a, FormattedAddress& out) {
    const bool v6 = a.host.find(':') != std::string::npos;
    out.text = "tcp://" + (v6 ? "[" + escape(a.host, "[]/?#") + "]" : escape(a.host, ":/?#[]")) +
               (a.port != kDefaultNetworkPort ? ":" + std::to_string(a.port) : "");
    // The parser takes the three numbers together or not at all, so they are written only when all
    // are set.
    if (a.keepIdleS > 0 && a.keepIntervalS > 0 && a.keepCount > 0)
        out.add("keepalive", std::to_string(a.keepIdleS) + "," + std::to_string(a.keepIntervalS) + "," +
                                 std::to_string(a.keepCount));
    if (a.userTimeoutMs > 0) out.add("usertimeout", std::to_string(a.userTimeoutMs));
}

void formatSerial(const PrinterAddress& a, FormattedAddress& out) {
    out.text = "serial:" + deviceText(a.device);
    // The rate is written even when it is the default, so "serial:/dev/ttyS0", once parsed, is
    // formatted as "serial:/dev/ttyS0?baud=9600".
    out.add("baud", std::to_string(a.baudRate));
    // Zero means not given and is left out, here and for the settings below; an explicit none is a
    // nonzero letter and does get written.
    if (a.dataBits) out.add("data", std::to_string(a.dataBits));
    if (a.parity)
        out.add("parity", a.parity == kParityEven ? "even" : a.parity == kParityOdd ? "odd" : "none");
    if (a.stopBits) out.add("stop", std::to_string(a.stopBits));
    if (a.flowControl) {
        out.add("flow", a.flowControl == kFlowRtsCts   ? "rtscts"
                        : a.flowControl == kFlowDtrDsr  ? "dtrdsr"
                        : a.flowControl == kFlowXonXoff ? "xonxoff"
                                                        : "none");
    }
    // Off is the default of hangUpOnClose, so leaving it out reads back the same.
    if (a.hangUpOnClose) out.add("hupcl", "on");
}

// The one option this transport has, timeout, is added by format(); the same holds for
// formatUnixSocket().
void formatParallel(const PrinterAddress& a, FormattedAddress& out) {
    out.text = "lpt:" + deviceText(a.device);
}

void formatUsb(const PrinterAddress& a, FormattedAddress& out) {
    out.text = "usb:";
    if (a.vendorId >= 0 && a.productId >= 0) out.text += "//" + usbIdText(a.vendorId, a.productId);
    if (!a.serialNumber.empty()) out.add("serial", a.serialNumber);
    if (!a.usbPort.empty()) out.add("port", a.usbPort);
    if (a.usbInterface >= 0) out.add("interface", std::to_string(a.usbInterface));
}

void formatQueue(const PrinterAddress& a, FormattedAddress& out) {
    // Backslashes too, so a shared Windows queue reads the same in every
    // shell and in URLs.
    out.text = "queue:" + escape(a.queueName, "?#\\");
    if (a.waitMs > 0) out.add("wait", std::to_string(a.waitMs));
    if (a.rawToEverywhere) out.add("everywhere", "raw");
}

void formatUnixSocket(const PrinterAddress& a, FormattedAddress& out) {
    out.text = "unix:" + deviceText(a.device);
}

std::string describeNetworkAddress(const PrinterAddress& a) { return describeNetwork(a.host, a.port); }
// The device or queue name goes in as stored, without the %XX that format() adds, so these texts
// are for people and not for parse().
std::string describeSerial(const PrinterAddress& a) { return "serial port " + a.device; }
std::string describeParallel(const PrinterAddress& a) { return "parallel port " + a.device; }
std::string describeQueue(const PrinterAddress& a) { return "print queue " + a.queueName; }
std::string describeUnixSocket(const PrinterAddress& a) { return "local socket " + a.device; }

std::string describeUsb(const PrinterAddress& a) {
    // Without ids the serial number can still follow, giving "the first USB printer with serial
    // number S".
    std::string name = a.vendorId >= 0 && a.productId >= 0
                           ? "USB printer " + usbIdText(a.vendorId, a.productId)
                           : "the first USB printer";
    if (!a.serialNumber.empty()) name += " with serial number " + a.serialNumber;
    return name;
}

// "a, b, c or d" of the rows' field.
std::string schemeList(const char* TransportDescriptor::*field) {
    // The member pointer picks the column to list, so the error messages follow the table by
    // themselves. For the scheme column the result is "tcp, serial, lpt, usb, queue or unix".
    const std::vector<TransportDescriptor>& rows = transports();
    std::string list;
    for (size_t i = 0; i < rows.size(); ++i)
        list += (i == 0 ? "" : i + 1 == rows.size() ? " or " : ", ") + std::string(rows[i].*field);
    return list;
}

}  // namespace

// Escapes the value but not the key, which the formatters pass as a plain word. '=' can stay as it
// is, because options() splits a pair at its first one.
void FormattedAddress::add(const std::string& key, const std::string& value) {
    options.push_back(key + "=" + escape(value, "&?#"));
}

const std::vector<TransportDescriptor>& transports() {
    // Built once, on the first call, and constant afterwards, so references and pointers to rows
    // stay good while the program runs. Schemes have to be lower case here, since
    // descriptorOfScheme() lowers only the text it is given. The order of the rows is the order in
    // which error messages list them.
    static const std::vector<TransportDescriptor> rows = {
        {Kind::Network, "tcp", "tcp://", TILLORO_DRIVER_TRANSPORT_NETWORK, &parseTcp, &formatNetwork,
         &describeNetworkAddress, "network", "is it on and on this network?"},
        {Kind::Serial, "serial", "serial:", TILLORO_DRIVER_TRANSPORT_SERIAL, &parseSerial, &formatSerial,
         &describeSerial, "serial", "is the printer connected to this port and on?"},
        {Kind::Parallel, "lpt", "lpt:", TILLORO_DRIVER_TRANSPORT_PARALLEL, &parseParallel,
         &formatParallel, &describeParallel, "parallel", "is the printer connected to this port and on?"},
        {Kind::Usb, "usb", "usb:", TILLORO_DRIVER_TRANSPORT_USB, &parseUsb, &formatUsb, &describeUsb,
         "USB", "is it plugged in and on?"},
        {Kind::Queue, "queue", "queue:", TILLORO_DRIVER_TRANSPORT_QUEUE, &parseQueue, &formatQueue,
         &describeQueue, "print queue", "is the spooler running?"},
        {Kind::Unix, "unix", "unix:", TILLORO_DRIVER_TRANSPORT_UNIX, &parseUnixSocket, &formatUnixSocket,
         &describeUnixSocket, "local socket", "is the daemon that serves it running?"},
    };
    return rows;
}

const TransportDescriptor& descriptorOf(Kind kind) {
    for (const TransportDescriptor& row : transports())
        if (row.kind == kind) return row;
    return transports().front();  // not reached: every kind has a row
}

// Looks up by the TILLORO_DRIVER_TRANSPORT_ number of a row. Unlike descriptorOf(), it can come
// back empty: the caller has to check for nullptr.
const TransportDescriptor* descriptorOfNumber(int number) {
    for (const TransportDescriptor& row : transports())
        if (row.number == number) return &row;
    return nullptr;
}

// Takes the scheme without its colon and in any case, so "TCP" finds the tcp row; nullptr when no
// row has it.
const TransportDescriptor* descriptorOfScheme(const std::string& scheme) {
    const std::string wanted = lower(scheme);
    for (const TransportDescriptor& row : transports())
        if (wanted == row.scheme) return &row;
    return nullptr;
}

bool parse(const std::string& text, PrinterAddress& out, std::string& error) {
    // Starts from the defaults, so an object used before carries nothing over, and the parsers can
    // leave alone what the address does not mention. After a failure out may be partly filled.
    out = PrinterAddress{};
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // Comes before anything that quotes the text, so that no message carries a raw control
        // character; this one gives its code and its position, counted from 1. Escaped ones are
        // caught later by decode().
        if (isControl(c)) {
            char what[64];
            std::snprintf(what, sizeof what, "control character 0x%02X at position %zu", c, i + 1);
            error = std::string(what) + " in a printer address (write it as %XX)";
            return false;
        }
    }
    // Added to every reason below, so the helpers need to name only the part they refused.
    const std::string where = " in printer address " + quoted(text);
    const size_t colon = text.find(':');
    if (colon == std::string::npos || colon == 0) {
        error = "no scheme" + where + " (begin with " + schemeList(&TransportDescriptor::begins) + ")";
        return false;
    }
    std::string rest = text.substr(colon + 1);
    std::string query;
    // Splits at the first '?' of the undecoded text. In "serial:/dev/a%3Fb?baud=9600" the device
    // part is "/dev/a%3Fb", later decoded to "/dev/a?b", and the query is "baud=9600".
    const size_t question = rest.find('?');
    if (question != std::string::npos) {
        query = rest.substr(question + 1);
        rest = rest.substr(0, question);
        // Refusing a bare '?' lets the row parsers take an empty query to mean that there were no
        // options.
        if (query.empty()) {
            error = "empty options after \"?\"" + where;
            return false;
        }
    }
    const TransportDescriptor* row = descriptorOfScheme(text.substr(0, colon));
    if (!row) {
        error = "unknown scheme " + quoted(text.substr(0, colon)) + where + " (" +
                schemeList(&TransportDescriptor::scheme) + ")";
        return false;
    }
    // Set before the row's parser runs, because parseUnixSocket() does not set it itself.
    out.kind = row->kind;
    const bool ok = row->parse(rest, query, out, error);
    if (!ok) error += where;
    return ok;
}

std::string format(const PrinterAddress& a) {
    FormattedAddress out;
    descriptorOf(a.kind).format(a, out);
    // Timeout is common to all transports, so it is written here once, after the options of the
    // row's formatter.
    if (a.timeoutMs > 0) out.add("timeout", std::to_string(a.timeoutMs));
    std::string text = out.text;
    // The first option follows '?', the others '&', as in
    // "serial:/dev/ttyUSB0?baud=9600&timeout=5000"; with no options the text ends without a '?',
    // which parse() would refuse.
    for (size_t i = 0; i < out.options.size(); ++i) text += (i == 0 ? "?" : "&") + out.options[i];
    return text;
}

}  // namespace tilloro::address

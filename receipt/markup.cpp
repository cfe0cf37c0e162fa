// Receipt documents: the ReceiptLine markup (lines of columns separated by
// "|", decorations, rules, cuts and "{ key: value }" properties) composed
// through the builder's own functions. A document is read whole into
// steps first; the steps then run on a scratch receipt of the same profile
// and, only when all of them succeed there, on the receipt itself, so a
// document that fails adds nothing.
#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <optional>

#include <nlohmann/json.hpp>

#include "TilloroReceipt.h"
#include "utf8.h"

namespace {

// ---- Text ------------------------------------------------------------------

// Each byte of invalid UTF-8 becomes U+FFFD, which the builder replaces
// as a character no code page has.
std::u32string fromUtf8(std::string_view s) {
    std::u32string out;
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    // Decoding gets the bytes that are left, so a sequence cut off at the end of the text is not
    // read past it. A length of 0 means invalid input, and i still moves one byte on, without
    // which the loop would never end.
    for (size_t i = 0; i < s.size();) {
        std::uint32_t c = 0;
        const size_t length = tilloro::utf8detail::decodeUtf8(p + i, s.size() - i, c);
        out += length ? static_cast<char32_t>(c) : U'\uFFFD';
        i += length ? length : 1;
    }
    return out;
}

void appendUtf8(std::string& out, char32_t c) { tilloro::utf8detail::appendCodePoint(c, out); }

std::string toUtf8(const std::u32string& s) {
    std::string out;
    for (char32_t c : s) appendUtf8(out, c);
    return out;
}

// East Asian Width W and F: two cells.
bool wide(char32_t c) {
    // Both ends of a range belong to it, and each range is tested until one fits, so their order
    // does not matter. U+4E00 falls in 0x4E00..0x9FFF and takes two cells; "A" falls in none and
    // takes one.
    static constexpr std::pair<char32_t, char32_t> kWide[] = {
        {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x2E80, 0x303E},   {0x3041, 0x33FF},
        {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},   {0xA960, 0xA97F},   {0xAC00, 0xD7A3},
        {0xF900, 0xFAFF},   {0xFE10, 0xFE19},   {0xFE30, 0xFE6F},   {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},
        {0x1F300, 0x1F64F}, {0x1F900, 0x1F9FF}, {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD}};
    return std::any_of(std::begin(kWide), std::end(kWide),
                       [c](const auto& r) { return c >= r.first && c <= r.second; });
}

// ---- Where a fault is ------------------------------------------------------

struct Place {
    // Columns count the characters of the decoded line after its control characters are dropped,
    // not bytes of the document.
    int line = 0, column = 0;  // from 1; column 0: the whole line
};

[[noreturn]] void malformed(Place at, const std::string& why) {
    std::string where = "line " + std::to_string(at.line);
    if (at.column > 0) where += ", column " + std::to_string(at.column);
    throw TilloroReceiptError(TL_ERROR_BAD_ARGUMENT, where + ": " + why);
}

// ---- Decorated cells -------------------------------------------------------

constexpr int kUnderline = 1, kEmphasis = 2, kInvert = 4;

// The size follows the count of "^": 1 is double width, 2 double height, and from 3 on both grow
// together, one less than the count. So 3 is 2 by 2, 4 is 3 by 3, and 7, the largest, is 6 by 6.
struct Style {
    int marks = 0;  // kUnderline | kEmphasis | kInvert
    int size = 0;   // the number of "^" (0: normal)
    bool operator==(const Style& o) const { return marks == o.marks && size == o.size; }
    bool operator!=(const Style& o) const { return !(*this == o); }
    int width() const { return size == 1 ? 2 : size == 2 ? 1 : size >= 3 ? std::min(size, 7) - 1 : 1; }
    int height() const { return size == 1 ? 1 : size == 2 ? 2 : size >= 3 ? std::min(size, 7) - 1 : 1; }
};

// One character with the style it prints in. Columns are measured in cells() and not in
// characters: a wide character at size 3 takes 2 * 2 = 4 cells of the paper's width.
struct Cell {
    char32_t c;     // U'\n': a line broken by hand
    Style style;
    bool padding;   // a space the line may break at or drop
    int cells() const { return style.width() * (wide(c) ? 2 : 1); }
};

using Cells = std::vector<Cell>;

// The callers test both digits for -1 before joining them, so "1B" becomes 1 * 16 + 11 = 27, and
// an "x" without two hex digits after it is taken as a plain escaped letter.
int hexDigit(char32_t c) {
    if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
    return -1;
}

// ---- Template data ---------------------------------------------------------

class Data {
public:
    Data() = default;
    explicit Data(std::string_view json) : given_(true) {
        try {
            root_ = nlohmann::json::parse(json.begin(), json.end());
        } catch (const nlohmann::json::exception& e) {
            // The parser's own exception is turned into the library's error type here, so callers
            // of markup have one type to catch for bad documents and bad data alike.
            throw TilloroReceiptError(TL_ERROR_BAD_ARGUMENT, std::string("the data is no JSON: ") + e.what());
        }
        if (!root_.is_object()) throw TilloroReceiptError(TL_ERROR_BAD_ARGUMENT, "the data is no JSON object");
    }
    bool given() const { return given_; }

    // The value of name ("a.b" looks into objects), as text without
    // control characters: a value never breaks a line or carries a command.
    std::u32string text(const std::string& name, Place at) const {
        // A missing name is an error, while a null value is empty text. Numbers are printed as the
        // JSON library writes them, so 1.50 comes out as "1.5"; an amount that needs its zeros has
        // to be a string in the data. Objects and arrays are refused.
        const nlohmann::json* value = find(name);
        if (!value) malformed(at, "no value for {{" + name + "}} in the data");
        std::string s;
        if (value->is_string()) s = value->get<std::string>();
        else if (value->is_boolean()) s = value->get<bool>() ? "true" : "false";
        else if (value->is_number()) s = value->dump();
        else if (!value->is_null()) malformed(at, "the value for {{" + name + "}} is no text");
        std::u32string out = fromUtf8(s);
        out.erase(std::remove_if(out.begin(), out.end(), [](char32_t c) { return c < 0x20 || c == 0x7F; }),
                  out.end());
        return out;
    }

private:
    // A member whose whole name is "a.b" wins over a member b inside a. Otherwise the name is
    // followed dot by dot: "shop.name" finds "shop" (from 0, dot 4), then "name" (from 5, no dot
    // left). The pointer returned points into root_ and is good only as long as this object.
    const nlohmann::json* find(const std::string& name) const {
        auto direct = root_.find(name);
        if (direct != root_.end()) return &*direct;
        const nlohmann::json* at = &root_;
        for (size_t from = 0;;) {
            const size_t dot = name.find('.', from);
            if (!at->is_object()) return nullptr;
            auto next = at->find(name.substr(from, dot == std::string::npos ? dot : dot - from));
            if (next == at->end()) return nullptr;
            at = &*next;
            if (dot == std::string::npos) return at;
            from = dot + 1;
        }
    }

    // Tells "no data" from "empty data": with "{}" given, "{{x}}" is an error for its missing
    // value, but without data "{{" has no special meaning at all.
    bool given_ = false;
    nlohmann::json root_;
};

// A "{{name}}" at text[i] (with data only): the name, and i moved past it.
std::optional<std::string> placeholder(const std::u32string& text, size_t& i, const Data& data, Place at) {
    // On nullopt i is unchanged and the caller reads the character as usual. i must not be past
    // the end of text, since compare throws there; both callers check it first.
    if (!data.given() || text.compare(i, 2, U"{{") != 0) return std::nullopt;
    const size_t end = text.find(U"}}", i + 2);
    if (end == std::u32string::npos) malformed(at, "\"{{\" without \"}}\"");
    std::string name = toUtf8(text.substr(i + 2, end - i - 2));
    // For a name of spaces only both searches give npos: the first erase empties the name, and
    // npos + 1 wraps to 0 in the second, which is then harmless. The empty name is refused below.
    name.erase(0, name.find_first_not_of(' '));
    name.erase(name.find_last_not_of(' ') + 1);
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.';
        }))
        malformed(at, "\"{{" + name + "}}\" is no placeholder name (letters, digits, _ - .)");
    i = end + 2;
    return name;
}

// ---- Properties kept from line to line -------------------------------------

enum class Symbol { Upc, Ean, Code39, Itf, Codabar, Code93, Code128, Qr };

// These defaults are where each "option" property starts from, not the options of the one before:
// "{o:qrcode,5}" followed by "{o:code39}" leaves cell at 3 again.
struct CodeOptions {
    Symbol symbol = Symbol::Code128;
    int moduleWidth = 2, height = 72, cell = 3, level = 0;  // level 0..3: L M Q H
    bool hri = false;
};

// The reader holds one of these for the whole document. A property line changes it for the lines
// after it, until another line sets the same property again.
struct Settings {
    int align = TL_ALIGN_CENTER;
    std::vector<int> widths;  // empty: auto; kStar; or characters
    int border = 1;
    bool line = false;        // border: line
    bool wrap = true;
    CodeOptions code;
};

// Cannot clash with a width that was written out, as those are parsed from digits only and lie in
// 0..999.
constexpr int kStar = -1;

// ---- The document ----------------------------------------------------------

using Step = std::function<void(TilloroReceipt&)>;

struct Column {
    Cells cells;
    int align = TL_ALIGN_CENTER;
    Place at;
};

// Turns a document into steps without touching a receipt; faults of the markup itself are thrown
// from here. The Data is held by reference and must live as long as the reader. read hands its
// steps away, so a reader serves one document.
class Reader {
public:
    Reader(const TilloroReceiptProfile& profile, const Data& data) : columns_(profile.columnsA), data_(data) {}

    std::vector<std::pair<int, Step>> read(std::string_view document) {
        const std::u32string all = fromUtf8(document);
        int number = 0;
        // The bound takes in all.size(), so the text after the last line break is looked at too.
        // "a\n" has an empty rest there, which is no line, whereas the middle of "a\n\nb" ends at
        // a break and prints as a blank line. An empty document gives no steps.
        for (size_t from = 0; from <= all.size();) {
            size_t end = all.find(U'\n', from);
            if (end == std::u32string::npos) end = all.size();
            std::u32string line;
            // Dropping these also removes the carriage return of "\r\n" line ends, which would
            // otherwise stop a line of "-" or "=" from being known as one.
            for (size_t i = from; i < end; ++i)
                if (all[i] >= 0x20 && all[i] != 0x7F) line += all[i];  // control characters are ignored
            ++number;
            if (end < all.size() || !line.empty()) readLine(line, number);
            from = end + 1;
        }
        // Without the move the member would be copied, with all the text its steps hold.
        return std::move(steps_);
    }

private:
    void add(int line, Step step) { steps_.emplace_back(line, std::move(step)); }

    void readLine(const std::u32string& line, int number) {
        // False for an empty line, which goes on to readColumns and prints as a blank one. A
        // single "-" is already a rule, but "- -" is text because of its space.
        const auto only = [&](char32_t c) {
            return !line.empty() && std::all_of(line.begin(), line.end(), [c](char32_t d) { return d == c; });
        };
        if (only(U'-')) {
            add(number, [](TilloroReceipt& r) { r.rule("\u2500"); });
            return;
        }
        if (only(U'=')) {
            add(number, [](TilloroReceipt& r) { r.cut(false, 3); });
            return;
        }
        const size_t first = line.find_first_not_of(U' ');
        // A line may start with a placeholder as its text: with data given, "{{name}}" goes to
        // readColumns. Without data the same line is read as properties.
        if (first != std::u32string::npos && line[first] == U'{' &&
            !(data_.given() && line.compare(first, 2, U"{{") == 0)) {
            readProperties(line, first, number);
            return;
        }
        readColumns(line, number);
    }

    // ---- { key: value; ... } ----

    struct Value {
        std::u32string text;
        Place at;
        bool filled = false;  // came from the data
    };

    // Reads all members before any takes effect, so apply can go through them in its own order,
    // and a key written twice keeps its last value. The loops stop at the end of the line, and
    // each use of line[i] after them relies on unclosed() having thrown in that case.
    void readProperties(const std::u32string& line, size_t open, int number) {
        const auto unclosed = [&] {
            malformed({number, static_cast<int>(open + 1)}, "\"{\" is not closed with \"}\"");
        };
        std::map<std::string, Value> members;
        size_t i = open + 1;
        bool closed = false;
        while (i < line.size() && !closed) {
            // key
            while (i < line.size() && line[i] == U' ') ++i;
            std::u32string key;
            const size_t keyFrom = i;
            while (i < line.size() && line[i] != U':' && line[i] != U';' && line[i] != U'}') key += line[i++];
            const Place keyAt{number, static_cast<int>(keyFrom + 1)};
            if (i >= line.size()) unclosed();
            std::string name = toUtf8(key);
            name.erase(0, name.find_first_not_of(' '));
            name.erase(name.find_last_not_of(' ') + 1);
            std::transform(name.begin(), name.end(), name.begin(),
                           [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
            Value value;
            // A key without ":" has an empty value, and faults of that value are then shown at the
            // key.
            value.at = keyAt;
            if (line[i] == U':') {
                ++i;
                while (i < line.size() && line[i] == U' ') ++i;
                value.at = {number, static_cast<int>(i + 1)};
                while (i < line.size() && line[i] != U';' && line[i] != U'}') {
                    const Place here{number, static_cast<int>(i + 1)};
                    // The text from the data is appended as it is and not read again, so a ";",
                    // "}" or backslash in it neither ends the value nor starts an escape.
                    if (auto name = placeholder(line, i, data_, here)) {
                        value.text += data_.text(*name, here);
                        value.filled = true;
                        continue;
                    }
                    // An escape lets a value hold the signs that would end it: "\;" gives ";" and
                    // "\}" gives "}". A backslash that is the last character of the line is kept
                    // as itself.
                    if (line[i] == U'\\' && i + 1 < line.size()) {
                        const char32_t next = line[i + 1];
                        i += 2;
                        if (next == U'n') {
                            value.text += U'\n';
                        } else if (next == U'x' && i + 1 < line.size() && hexDigit(line[i]) >= 0 &&
                                   hexDigit(line[i + 1]) >= 0) {
                            value.text += static_cast<char32_t>(hexDigit(line[i]) * 16 + hexDigit(line[i + 1]));
                            i += 2;
                        } else {
                            value.text += next;
                        }
                        continue;
                    }
                    value.text += line[i++];
                }
                if (i >= line.size()) unclosed();
                // The spaces before ";" or "}" are not the value's.
                while (!value.text.empty() && value.text.back() == U' ' && i > 0 && line[i - 1] == U' ') {
                    // Only a space standing in the line itself is taken off, hence the look at
                    // line[i - 1]: a value ending in "\x20" keeps its space, as the line has "0"
                    // there, and so does one ending in a placeholder. i steps back along with the
                    // text, and the loop below brings it to the ";" or "}" again.
                    value.text.pop_back();
                    --i;
                }
                while (line[i] == U' ') ++i;
            }
            if (line[i] == U'}') closed = true;
            ++i;
            // Only a member with neither key nor value is passed over; a value without a key goes
            // on and is refused as an unknown key.
            if (name.empty() && value.text.empty()) continue;  // "{ }", "a; ;b"
            // Short names are made long before the checks below, so that "x" is held to the same
            // rules as "command".
            static const std::map<std::string, std::string> kShort{
                {"i", "image"}, {"c", "code"},    {"o", "option"},  {"a", "align"},   {"w", "width"},
                {"b", "border"}, {"t", "text"},   {"x", "command"}, {"_", "comment"}};
            if (auto s = kShort.find(name); s != kShort.end()) name = s->second;
            static const char* const kKeys[] = {"image", "code",    "option",  "align",  "width",
                                                "border", "text",   "command", "comment", "confirm"};
            if (std::find_if(std::begin(kKeys), std::end(kKeys), [&](const char* k) { return name == k; }) ==
                std::end(kKeys))
                malformed(keyAt, "unknown key \"" + trimmed(key) + "\"");
            // Data may fill in content but not layout, and above all not a command, whose bytes go
            // to the printer as they are.
            if (value.filled && name != "image" && name != "code" && name != "comment" && name != "confirm")
                malformed(value.at, "a placeholder cannot give the " + name);
            members[name] = value;
        }
        // Catches "{a:left;", where the line ends right after a separator and the loop simply runs
        // out; "{a:left" is already caught inside it.
        if (!closed) unclosed();
        const size_t rest = line.find_first_not_of(U' ', i);
        if (rest != std::u32string::npos)
            malformed({number, static_cast<int>(rest + 1)}, "text after the properties' \"}\"");
        apply(members, number);
    }

    static std::string trimmed(const std::u32string& s) {
        std::string t = toUtf8(s);
        t.erase(0, t.find_first_not_of(' '));
        t.erase(t.find_last_not_of(' ') + 1);
        return t;
    }
    static std::string lower(std::string s) {
        for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    }

    // The order here is fixed, whatever the order in the braces: first the settings, then image,
    // code, command and confirm. So "{c:123; o:qrcode}" prints its code as a QR code, because the
    // option is in place before the code is made. A "comment" is accepted and does nothing.
    void apply(const std::map<std::string, Value>& members, int number) {
        auto get = [&](const char* key) -> const Value* {
            auto m = members.find(key);
            return m == members.end() ? nullptr : &m->second;
        };
        if (const Value* v = get("align")) {
            const std::string a = lower(trimmed(v->text));
            if (a == "left") settings_.align = TL_ALIGN_LEFT;
            else if (a == "center") settings_.align = TL_ALIGN_CENTER;
            else if (a == "right") settings_.align = TL_ALIGN_RIGHT;
            else malformed(v->at, "align is left, center or right, not \"" + a + "\"");
        }
        if (const Value* v = get("width")) settings_.widths = widths(*v);
        if (const Value* v = get("border")) {
            const std::string b = lower(trimmed(v->text));
            // A drawn line takes one character between columns, the same as "space", so switching
            // between the two does not change the widths of the columns.
            if (b == "line") settings_.border = 1, settings_.line = true;
            else if (b == "space") settings_.border = 1, settings_.line = false;
            else if (b == "none") settings_.border = 0, settings_.line = false;
            else if (b.size() == 1 && b[0] >= '0' && b[0] <= '2') settings_.border = b[0] - '0', settings_.line = false;
            else malformed(v->at, "border is line, space, none or 0..2, not \"" + b + "\"");
        }
        if (const Value* v = get("text")) {
            const std::string t = lower(trimmed(v->text));
            if (t == "wrap" || t == "nowrap") settings_.wrap = t == "wrap";
            else malformed(v->at, "text is wrap or nowrap, not \"" + t + "\"");
        }
        if (const Value* v = get("option")) settings_.code = codeOptions(*v);
        // Copied now, so that a later align in the document does not change the steps already
        // made.
        const int align = settings_.align;
        if (const Value* v = get("image")) {
            const std::string png = base64(*v);
            // The builder's alignment goes back to left after the image, as it does after codes.
            // Text lines are placed with spaces by layOut and would be shifted twice if the
            // builder aligned them as well.
            add(number, [png, align](TilloroReceipt& r) {
                r.style(TL_STYLE_ALIGN, align).imageData(png).style(TL_STYLE_ALIGN, TL_ALIGN_LEFT);
            });
        }
        if (const Value* v = get("code")) code(*v, number);
        if (const Value* v = get("command")) {
            std::string bytes;  // \xNN is the byte; other characters their UTF-8
            for (char32_t c : v->text) {
                if (c < 0x100 && c >= 0x80) bytes += static_cast<char>(c);
                else appendUtf8(bytes, c);
            }
            add(number, [bytes](TilloroReceipt& r) { r.raw(bytes); });
        }
        if (const Value* v = get("confirm")) {
            const std::string id = trimmed(v->text);
            add(number, [id](TilloroReceipt& r) { r.confirm(id); });
        }
    }

    // "auto", "*" or numbers, each comma or space a separator: "24, 8" has
    // an empty width (auto) between the comma and the space.
    static std::vector<int> widths(const Value& v) {
        const std::string text = toUtf8(v.text);
        const size_t from = text.find_first_not_of(' ');
        if (from == std::string::npos || lower(trimmed(v.text)) == "auto") return {};
        const size_t to = text.find_last_not_of(' ') + 1;
        std::vector<int> out;
        // The bound takes in the end of the text, so a separator there counts: "24," gives 24 at i
        // = 0 and an empty width, "*", at i = 3. For "24, 8" the steps are 24, "*" and 8.
        for (size_t i = from; i <= to;) {
            const size_t end = std::min(text.find_first_of(", ", i), to);
            const std::string t = lower(text.substr(i, end - i));
            if (t.empty() || t == "*" || t == "auto") {
                out.push_back(kStar);
            } else if (t.size() <= 3 && std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; })) {
                out.push_back(std::stoi(t));
            } else {
                malformed({v.at.line, v.at.column + static_cast<int>(i)},
                          "a width is auto, * or a number of characters, not \"" + t + "\"");
            }
            i = end + 1;
        }
        return out;
    }

    CodeOptions codeOptions(const Value& v) {
        CodeOptions o;
        const std::string text = lower(toUtf8(v.text));
        std::vector<std::pair<std::string, size_t>> tokens;
        for (size_t i = 0; i < text.size();) {
            if (text[i] == ',' || text[i] == ' ') {
                ++i;
                continue;
            }
            const size_t end = std::min(text.find_first_of(", ", i), text.size());
            tokens.emplace_back(text.substr(i, end - i), i);
            i = end;
        }
        static const std::map<std::string, Symbol> kSymbols{
            {"upc", Symbol::Upc},         {"ean", Symbol::Ean},         {"jan", Symbol::Ean},
            {"code39", Symbol::Code39},   {"itf", Symbol::Itf},         {"codabar", Symbol::Codabar},
            {"nw7", Symbol::Codabar},     {"code93", Symbol::Code93},   {"code128", Symbol::Code128},
            {"qrcode", Symbol::Qr}};
        // The symbol is looked for first, because the meaning of a number depends on it and it may
        // come after the number: "5 qrcode" is a cell of 5 dots, while "5 code128" is refused.
        // With several symbols the last one counts.
        for (const auto& token : tokens)
            if (auto s = kSymbols.find(token.first); s != kSymbols.end()) o.symbol = s->second;
        for (const auto& token : tokens) {
            const std::string& t = token.first;  // a lambda captures no structured binding in C++17
            const Place here{v.at.line, v.at.column + static_cast<int>(token.second)};
            const auto bad = [&](const std::string& why) { malformed(here, "bad code option \"" + t + "\": " + why); };
            if (kSymbols.count(t)) continue;
            if (t == "hri" || t == "nohri") {
                o.hri = t == "hri";
            } else if (t.size() == 1 && std::string("lmqh").find(t[0]) != std::string::npos) {
                // The place in the string is the level, so "q" gives 2.
                o.level = static_cast<int>(std::string("lmqh").find(t[0]));
            } else if (!t.empty() && t.size() <= 3 && std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; })) {
                const int n = std::stoi(t);
                if (o.symbol == Symbol::Qr) {
                    if (n < 3 || n > 8) bad("a QR code's cells are 3..8 dots");
                    o.cell = n;
                } else if (n >= 2 && n <= 4) {
                    // The two ranges do not overlap, so the order of the numbers is free: "72 2"
                    // and "2 72" both mean a module of 2 and a height of 72.
                    o.moduleWidth = n;
                } else if (n >= 24 && n <= 240) {
                    o.height = n;
                } else {
                    bad("a barcode's module is 2..4 dots and its height 24..240");
                }
            } else {
                bad("not a symbol, size, hri, nohri or l m q h");
            }
        }
        return o;
    }

    // Each character adds 6 bits, and a byte is given out at the 2nd, 3rd and 4th of every four.
    // "TWFu" is 19, 22, 5, 46: 19 * 64 + 22 = 1238, shifted by 4 is 77, "M"; then come "a" and
    // "n". Older bits run off the top of the unsigned value unused, as only the lowest 12 are ever
    // read.
    static std::string base64(const Value& v) {
        std::string out;
        unsigned bits = 0;
        int count = 0, padding = 0;
        for (size_t i = 0; i < v.text.size(); ++i) {
            const char32_t c = v.text[i];
            if (c == U' ') continue;
            const Place here{v.at.line, v.at.column + static_cast<int>(i)};
            int value = -1;
            if (c >= 'A' && c <= 'Z') value = static_cast<int>(c - 'A');
            else if (c >= 'a' && c <= 'z') value = static_cast<int>(c - 'a' + 26);
            else if (c >= '0' && c <= '9') value = static_cast<int>(c - '0' + 52);
            else if (c == '+') value = 62;
            else if (c == '/') value = 63;
            else if (c == '=') {
                ++padding;
                continue;
            }
            // After the first "=" only further "=" and spaces may follow.
            if (value < 0 || padding > 0) malformed(here, "the image is not base64 (\"" + toUtf8({c}) + "\")");
            bits = bits << 6 | static_cast<unsigned>(value);
            ++count;
            if (count % 4 == 2) out += static_cast<char>(bits >> 4 & 0xFF);
            if (count % 4 == 3) out += static_cast<char>(bits >> 2 & 0xFF);
            if (count % 4 == 0) out += static_cast<char>(bits & 0xFF);
        }
        // A single left-over character holds 6 bits, too few for a byte. Padding may be left out
        // altogether, but if there it must fill the group: "TWE" and "TWE=" pass, "TWE==" does
        // not, as 3 + 2 is no multiple of 4.
        if (count % 4 == 1 || padding > 2 || (padding > 0 && (count + padding) % 4 != 0))
            malformed(v.at, "the image's base64 is cut short");
        if (out.empty()) malformed(v.at, "the image is empty");
        return out;
    }

    void code(const Value& v, int number) {
        const std::string data = toUtf8(v.text);
        const CodeOptions o = settings_.code;
        const int align = settings_.align;
        if (o.symbol == Symbol::Qr) {
            add(number, [=](TilloroReceipt& r) {
                r.style(TL_STYLE_ALIGN, align).qr(data, o.cell, o.level).style(TL_STYLE_ALIGN, TL_ALIGN_LEFT);
            });
            return;
        }
        // Counted in bytes of UTF-8. The length alone chooses between the short and the long form
        // of UPC and EAN: up to 8 the short one, from 9 the long one. What the data holds is not
        // looked at here.
        const size_t n = data.size();
        int type = TL_BARCODE_CODE128;
        switch (o.symbol) {
        case Symbol::Upc: type = n <= 8 ? TL_BARCODE_UPC_E : TL_BARCODE_UPC_A; break;
        case Symbol::Ean: type = n <= 8 ? TL_BARCODE_EAN8 : TL_BARCODE_EAN13; break;
        case Symbol::Code39: type = TL_BARCODE_CODE39; break;
        case Symbol::Itf: type = TL_BARCODE_ITF; break;
        case Symbol::Codabar: type = TL_BARCODE_CODABAR; break;
        case Symbol::Code93: type = TL_BARCODE_CODE93; break;
        default: break;
        }
        const int hri = o.hri ? TL_HRI_BELOW : TL_HRI_NONE;
        add(number, [=](TilloroReceipt& r) {
            r.style(TL_STYLE_ALIGN, align).barcode(type, data, o.height, o.moduleWidth, hri);
            r.style(TL_STYLE_ALIGN, TL_ALIGN_LEFT);
        });
    }

    // ---- Columns ----

    void readColumns(const std::u32string& line, int number) {
        // Split at the pipes that are not escaped.
        std::vector<std::pair<std::u32string, size_t>> parts(1);
        for (size_t i = 0; i < line.size(); ++i) {
            if (line[i] == U'\\' && i + 1 < line.size()) {
                // The backslash stays in the text along with the character after it, since
                // decorate resolves the escapes. "a\|b" remains one column here and becomes "a|b"
                // there.
                parts.back().first += line.substr(i, 2);
                ++i;
            } else if (line[i] == U'|') {
                parts.emplace_back(std::u32string(), i + 1);
            } else {
                parts.back().first += line[i];
            }
        }
        // A pipe at either end of the line leaves an empty part outside it, which is no column:
        // "|a|" splits into "", "a", "" and has one column. The size check further down keeps one
        // part for a line of just "|", so there is always a column to lay out.
        const bool leading = parts.size() > 1 && parts.front().first.empty();
        const bool trailing = parts.size() > 1 && parts.back().first.empty();
        if (leading) parts.erase(parts.begin());
        if (trailing && parts.size() > 1) parts.pop_back();
        std::vector<Column> columns;
        for (size_t k = 0; k < parts.size(); ++k) {
            const std::u32string& text = parts[k].first;
            const bool leftPipe = k > 0 || leading, rightPipe = k + 1 < parts.size() || trailing;
            const bool spaceLeft = text.empty() || text.front() == U' ';
            const bool spaceRight = text.empty() || text.back() == U' ';
            // The text is drawn to a pipe it touches and pushed from one a
            // space away: "|a" "a |" left, "a|" "| a" right, the rest centre.
            const int left = (leftPipe && !spaceLeft) + (rightPipe && spaceRight);
            const int right = (rightPipe && !spaceRight) + (leftPipe && spaceLeft);
            Column c;
            // Each side gives at most one vote. "|a |" has two for left; "a | b" has one for left
            // in "a " and one for right in " b"; "| a |" and "|a|" have one each way and are
            // centred, as is text without pipes.
            c.align = left > right ? TL_ALIGN_LEFT : right > left ? TL_ALIGN_RIGHT : TL_ALIGN_CENTER;
            const size_t from = text.find_first_not_of(U' ');
            const size_t to = text.find_last_not_of(U' ');
            c.at = {number, static_cast<int>(parts[k].second + (from == std::u32string::npos ? 0 : from) + 1)};
            if (from != std::u32string::npos) c.cells = decorate(text.substr(from, to - from + 1), c.at);
            columns.push_back(std::move(c));
        }
        layOut(columns, number);
    }

    // The style starts out normal in each column, so a decoration left open ends with its column
    // and does not run into the next.
    Cells decorate(const std::u32string& text, Place at) const {
        Cells out;
        Style style;
        for (size_t i = 0; i < text.size();) {
            const Place here{at.line, at.column + static_cast<int>(i)};
            if (auto name = placeholder(text, i, data_, here)) {
                // The characters take on the style in force but are not read as markup, so a "_"
                // or "^" from the data is printed and switches nothing. Its spaces may still break
                // the line.
                for (char32_t c : data_.text(*name, here)) out.push_back({c, style, c == U' '});
                continue;
            }
            const char32_t c = text[i++];
            switch (c) {
            case U'\\': {
                // A backslash with nothing after it prints nothing.
                if (i >= text.size()) break;
                const char32_t next = text[i++];
                if (next == U'n') {
                    out.push_back({U'\n', style, false});
                } else if (next == U'x' && i + 1 < text.size() && hexDigit(text[i]) >= 0 &&
                           hexDigit(text[i + 1]) >= 0) {
                    const auto code = static_cast<char32_t>(hexDigit(text[i]) * 16 + hexDigit(text[i + 1]));
                    // Control characters written as \xNN are dropped, so that column text cannot
                    // bring in a line break or a printer command; only the "command" property can.
                    if (code >= 0x20 && code != 0x7F) out.push_back({code, style, code == U' '});
                    i += 2;
                } else {
                    out.push_back({next, style, next == U' '});
                }
                break;
            }
            case U'_': style.marks ^= kUnderline; break;
            case U'"': style.marks ^= kEmphasis; break;
            case U'`': style.marks ^= kInvert; break;
            // Prints as a space, but being no padding it neither breaks the line nor is trimmed,
            // so "~" can indent text or hold two words together.
            case U'~': out.push_back({U' ', style, false}); break;
            case U'^': {
                int n = 1;
                while (i < text.size() && text[i] == U'^') ++n, ++i;
                // The whole run counts as one mark. The same run again goes back to normal, while
                // another one switches straight over: after "^", "^^" goes from double width to
                // double height.
                n = std::min(n, 7);
                style.size = style.size == n ? 0 : n;
                break;
            }
            default: out.push_back({c, style, c == U' '});
            }
        }
        return out;
    }

    // The columns' widths, their text wrapped in them, and each printed
    // line as styled runs for the builder.
    void layOut(std::vector<Column>& columns, int number) {
        std::vector<int> widths;
        for (size_t k = 0; k < columns.size(); ++k) {
            // Columns beyond the list of widths share what is left, and widths beyond the columns
            // are not used.
            int w = k < settings_.widths.size() ? settings_.widths[k] : kStar;
            widths.push_back(w);
        }
        int fixed = 0, stars = 0, shown = 0;
        for (int w : widths) {
            if (w == kStar) ++stars;
            else fixed += w;
            if (w != 0) ++shown;
        }
        // A column of width 0 is hidden along with its border, so borders are counted between the
        // shown columns only.
        const int borders = settings_.border * std::max(0, shown - 1);
        // Each shared column counts as one character here, so that none is left with less once the
        // rest is divided.
        const int need = fixed + stars + borders;
        if (need > columns_)
            malformed({number, 0}, "the line is " + std::to_string(need) + " characters wide; the paper has " +
                                       std::to_string(columns_));
        // On paper of 48 characters with three shared columns and a border of 1, 46 are left: 15
        // each, and the one over goes to the first, giving 16, 15, 15. Without shared columns
        // nothing is divided, so stars being 0 does no harm.
        const int rest = columns_ - fixed - borders;
        for (int k = 0, s = 0; k < static_cast<int>(widths.size()); ++k)
            if (widths[k] == kStar) widths[k] = rest / stars + (s++ < rest % stars ? 1 : 0);
        int total = borders;
        for (int w : widths) total += w;
        // Matters only when all widths are fixed, as shared columns fill the paper. Widths of 24
        // and 8 with a border of 1 make 33 of 48 characters: 15 are over, so the line starts at 7
        // centred and at 15 to the right.
        const int offset = settings_.align == TL_ALIGN_LEFT    ? 0
                           : settings_.align == TL_ALIGN_RIGHT ? columns_ - total
                                                               : (columns_ - total) / 2;
        std::vector<std::vector<Cells>> wrapped;
        size_t lines = 1;
        for (size_t k = 0; k < columns.size(); ++k) {
            wrapped.push_back(wrap(columns[k].cells, widths[k], columns[k].at));
            lines = std::max(lines, wrapped.back().size());
        }
        using Run = std::pair<Style, std::u32string>;
        std::vector<std::vector<Run>> printed;
        for (size_t l = 0; l < lines; ++l) {
            std::vector<Run> runs;
            // Neighbours of the same style are joined into one run, which keeps the style changes
            // sent to the printer few.
            auto put = [&runs](const Style& s, char32_t c) {
                if (runs.empty() || runs.back().first != s) runs.emplace_back(s, std::u32string());
                runs.back().second += c;
            };
            auto spaces = [&](int n) {
                for (int i = 0; i < n; ++i) put(Style(), U' ');
            };
            spaces(offset);
            bool first = true;
            for (size_t k = 0; k < columns.size(); ++k) {
                if (widths[k] == 0) continue;
                if (!first) {
                    if (settings_.line) put(Style(), U'\u2502');
                    else spaces(settings_.border);
                }
                first = false;
                // A column with fewer lines than its neighbours is filled with spaces, to keep
                // those after it in place.
                const Cells cells = l < wrapped[k].size() ? wrapped[k][l] : Cells();
                int used = 0;
                for (const Cell& c : cells) used += c.cells();
                const int space = widths[k] - used;
                // When centring leaves an odd number over, the extra space goes behind the text: 5
                // is split into 2 and 3.
                const int before = columns[k].align == TL_ALIGN_RIGHT    ? space
                                   : columns[k].align == TL_ALIGN_CENTER ? space / 2
                                                                         : 0;
                spaces(before);
                for (const Cell& c : cells) put(c.style, c.c);
                spaces(space - before);
            }
            // Plain spaces at the end print nothing.
            while (!runs.empty() && runs.back().first == Style()) {
                // Stops at the first run with a style of its own, because inverted or underlined
                // spaces do show on paper.
                std::u32string& s = runs.back().second;
                while (!s.empty() && s.back() == U' ') s.pop_back();
                if (!s.empty()) break;
                runs.pop_back();
            }
            printed.push_back(std::move(runs));
        }
        add(number, [printed](TilloroReceipt& r) {
            for (const std::vector<Run>& runs : printed) {
                Style now;
                for (const auto& [style, text] : runs) {
                    setStyle(r, now, style);
                    now = style;
                    r.text(toUtf8(text));
                }
                // Back to normal before the line ends, so that each line, and whatever step comes
                // next, can count on starting plain.
                setStyle(r, now, Style());
                r.line();
            }
        });
    }

    // Sends only what differs. Sizes are compared by the width and height they give, not by their
    // number: going from size 3 (2 by 2) to size 1 (2 by 1) changes the height alone.
    static void setStyle(TilloroReceipt& r, const Style& from, const Style& to) {
        if ((from.marks ^ to.marks) & kEmphasis) r.style(TL_STYLE_EMPHASIS, (to.marks & kEmphasis) != 0);
        if ((from.marks ^ to.marks) & kUnderline) r.style(TL_STYLE_UNDERLINE, to.marks & kUnderline ? 2 : 0);  // 2 dots
        if ((from.marks ^ to.marks) & kInvert) r.style(TL_STYLE_REVERSE, (to.marks & kInvert) != 0);
        if (from.width() != to.width()) r.style(TL_STYLE_WIDTH, to.width());
        if (from.height() != to.height()) r.style(TL_STYLE_HEIGHT, to.height());
    }

    // Cells in lines of width: broken at spaces, and within a word longer
    // than a line; with "text: nowrap" what does not fit is cut off.
    std::vector<Cells> wrap(const Cells& cells, int width, Place at) const {
        // One line is there from the start, so an empty column still gives a line and a blank line
        // of the document is printed.
        std::vector<Cells> lines(1);
        int used = 0;
        for (const Cell& c : cells) {
            if (c.c == U'\n') {
                lines.emplace_back();
                used = 0;
                continue;
            }
            if (width == 0) continue;
            // Checked before anything is placed, since no break could make room for such a
            // character. It holds for "nowrap" too.
            if (c.cells() > width)
                malformed(at, "a character " + std::to_string(c.cells()) + " characters wide does not fit its " +
                                  std::to_string(width) + "-character column");
            Cells& line = lines.back();
            if (used + c.cells() <= width) {
                // Spaces at the start of a line after a break are left out; those at the start of
                // the first line stay.
                if (!(line.empty() && c.padding && lines.size() > 1)) {
                    line.push_back(c);
                    used += c.cells();
                }
                continue;
            }
            // Goes on instead of stopping, so text after a "\n" in the cell still gets its line.
            if (!settings_.wrap) continue;
            if (c.padding) {  // the space at the break is dropped
                lines.emplace_back();
                used = 0;
                continue;
            }
            // Carry the word being written to the next line, when a space
            // before it leaves something on this one.
            size_t space = line.size();
            while (space > 0 && !line[space - 1].padding) --space;
            Cells carried;
            if (space > 0) {
                // With a width of 10, "one two three" is full at "one two th" when "r" comes: the
                // last space is at index 7, so space is 8, "th" is carried over and "one two"
                // stays. Without a space nothing is carried, and the word is split at the edge:
                // "abcdefgh" in 5 gives "abcde" and "fgh".
                carried.assign(line.begin() + static_cast<long>(space), line.end());
                line.resize(space);
                while (!line.empty() && line.back().padding) line.pop_back();
            }
            // This may move the lines in memory, after which the reference line is no longer
            // valid; from here on the code goes through lines.back().
            lines.emplace_back(std::move(carried));
            used = 0;
            for (const Cell& d : lines.back()) used += d.cells();
            lines.back().push_back(c);
            used += c.cells();
        }
        // Without this, spaces at the end would count as text in layOut and push right-aligned and
        // centred columns out of place.
        for (Cells& line : lines)
            while (!line.empty() && line.back().padding) line.pop_back();
        return lines;
    }

    int columns_;
    const Data& data_;
    Settings settings_;
    std::vector<std::pair<int, Step>> steps_;
};

void compose(TilloroReceipt& receipt, std::string_view document, const Data& data) {
    // The whole document is read before a receipt is touched, so a fault in the markup or a
    // missing value leaves nothing to undo.
    const std::vector<std::pair<int, Step>> steps = Reader(receipt.profile(), data).read(document);
    auto run = [&steps](TilloroReceipt& r) {
        for (const auto& [line, step] : steps) {
            try {
                step(r);
            } catch (const TilloroReceiptError& e) {
                // Errors of the builder know no place in the document, so the line the step came
                // from is put in front and the code is kept. Faults of the markup carry their
                // place already and do not pass through here.
                throw TilloroReceiptError(e.code(), "line " + std::to_string(line) + ": " + e.what());
            }
        }
    };
    // Every step is tried on a receipt of the same profile first: a document
    // the builder refuses anywhere adds nothing here. Both start on a line
    // of their own with the styles the document's lines begin with.
    auto start = [](TilloroReceipt& r) {
        r.feed(0).style(TL_STYLE_FONT, 0).style(TL_STYLE_EMPHASIS, 0).style(TL_STYLE_UNDERLINE, 0);
        r.style(TL_STYLE_REVERSE, 0).style(TL_STYLE_WIDTH, 1).style(TL_STYLE_HEIGHT, 1);
        r.style(TL_STYLE_ALIGN, TL_ALIGN_LEFT);
    };
    TilloroReceipt trial(receipt.profile());
    start(trial);
    run(trial);
    start(receipt);
    run(receipt);
}

}  // namespace

// Without data "{{" is ordinary text within a line, not a placeholder.
TilloroReceipt& TilloroReceipt::markup(std::string_view document) {
    compose(*this, document, Data());
    return *this;
}

TilloroReceipt& TilloroReceipt::markup(std::string_view document, std::string_view jsonData) {
    // The Data made here lives until compose returns, which covers the reader's reference to it.
    // It is parsed first, so bad JSON is refused before the document is read.
    compose(*this, document, Data(jsonData));
    return *this;
}

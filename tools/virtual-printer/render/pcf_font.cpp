/*
 * Reads glyph metrics and bitmaps straight out of a PCF byte array, copying nothing. The
 * constructor finds the tables and checks their sizes; if a check fails, the glyph count is 0 and
 * lookups yield -1, zero width or blank dots. A caller turns a character into a glyph index with
 * glyphFor, then passes it to width and dot. Each table carries its own format word, which decides
 * byte order, bit order and padding for reads from it.
 */
#include "pcf_font.h"

#include "embedded_fonts.h"

namespace tilloro::render {

namespace {

constexpr uint32_t kAccelerators = 1u << 1;
constexpr uint32_t kMetrics = 1u << 2;
constexpr uint32_t kBitmaps = 1u << 3;
constexpr uint32_t kEncodings = 1u << 5;
constexpr uint32_t kBdfAccelerators = 1u << 8;

constexpr uint32_t kGlyphPadMask = 0x03;
constexpr uint32_t kMsbByteFirst = 1u << 2;
constexpr uint32_t kMsbBitFirst = 1u << 3;
constexpr uint32_t kScanUnitShift = 4;
constexpr uint32_t kCompressedMetrics = 0x100;
constexpr uint16_t kNoGlyph = 0xFFFF;

// The top byte is cast before its shift because a value of 0x80 or more would not fit a signed int
// after moving 24 bits.
uint32_t le32(const unsigned char* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace

PcfFont::PcfFont(const unsigned char* data, std::size_t size) : data_(data), size_(size) {
    if (!data || size < 8 || data[0] != 1 || data[1] != 'f' || data[2] != 'c' || data[3] != 'p') return;
    Table accelerators;
    // The BDF accelerators win when both kinds are present; the plain ones are the fallback.
    if (!findTable(kMetrics, metrics_) || !findTable(kBitmaps, bitmaps_) || !findTable(kEncodings, encodings_) ||
        !(findTable(kBdfAccelerators, accelerators) || findTable(kAccelerators, accelerators))) {
        return;
    }
    // Accelerators: a format word, eight flag bytes, then ascent and descent.
    if (accelerators.size < 20 || bitmaps_.size < 8 || encodings_.size < 14) return;
    ascent_ = static_cast<int>(u32(accelerators, 12));
    descent_ = static_cast<int>(u32(accelerators, 16));
    glyphCount_ = static_cast<int>(u32(bitmaps_, 4));
    // s16 sign-extends, so the mask restores an unsigned count: 0xFFFF comes back as -1 and
    // becomes 65535.
    const std::size_t metricCount =
        (metrics_.format & kCompressedMetrics) ? static_cast<std::size_t>(s16(metrics_, 4) & 0xFFFF) : u32(metrics_, 4);
    const std::size_t metricSize = (metrics_.format & kCompressedMetrics) ? 5 : 12;
    const std::size_t metricStart = (metrics_.format & kCompressedMetrics) ? 6 : 8;
    // metrics() reads compressed entries without a bounds check, so the whole metrics array must
    // fit here. The bitmap table must hold its offsets and the four size words after them.
    if (ascent_ < 0 || descent_ < 0 || ascent_ + descent_ > 64 || glyphCount_ < 0 ||
        metricCount < static_cast<std::size_t>(glyphCount_) ||
        metricStart + metricCount * metricSize > metrics_.size ||
        8 + static_cast<std::size_t>(glyphCount_) * 4 + 16 > bitmaps_.size) {
        glyphCount_ = 0;
    }
}

// The first entry of the type decides, even if its range is bad. Testing the offset first keeps
// size_ - offset from wrapping, and four bytes are the least that holds the format word.
bool PcfFont::findTable(uint32_t type, Table& table) const {
    const uint32_t count = le32(data_ + 4);
    for (uint32_t i = 0; i < count && 8 + (i + 1) * 16 <= size_; ++i) {
        const unsigned char* entry = data_ + 8 + i * 16;
        if (le32(entry) != type) continue;
        const std::size_t tableSize = le32(entry + 8), offset = le32(entry + 12);
        if (offset > size_ || tableSize > size_ - offset || tableSize < 4) return false;
        table.data = data_ + offset;
        table.size = tableSize;
        table.format = le32(table.data);  // the format word is always little-endian
        return true;
    }
    return false;
}

uint32_t PcfFont::u32(const Table& t, std::size_t at) const {
    if (at + 4 > t.size) return 0;
    const unsigned char* p = t.data + at;
    if (t.format & kMsbByteFirst) return (static_cast<uint32_t>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
    return le32(p);
}

// Values are two's complement: 0xFFFE is 65534, less 65536 gives -2.
int PcfFont::s16(const Table& t, std::size_t at) const {
    if (at + 2 > t.size) return 0;
    const unsigned char* p = t.data + at;
    const int v = (t.format & kMsbByteFirst) ? (p[0] << 8) | p[1] : p[0] | (p[1] << 8);
    return v >= 0x8000 ? v - 0x10000 : v;
}

// The glyph must already be in range, as width and dot ensure. Compressed fields are bytes biased
// by 0x80, so 0x7E means -2.
PcfFont::Metrics PcfFont::metrics(int glyph) const {
    if (metrics_.format & kCompressedMetrics) {
        const unsigned char* p = metrics_.data + 6 + static_cast<std::size_t>(glyph) * 5;
        return {p[0] - 0x80, p[1] - 0x80, p[2] - 0x80, p[3] - 0x80, p[4] - 0x80};
    }
    const std::size_t at = 8 + static_cast<std::size_t>(glyph) * 12;
    return {s16(metrics_, at), s16(metrics_, at + 2), s16(metrics_, at + 4), s16(metrics_, at + 6),
            s16(metrics_, at + 8)};
}

int PcfFont::glyphFor(char32_t c) const {
    if (glyphCount_ == 0 || c > 0xFFFF) return -1;
    // The encodings table: first and last second byte, first and last
    // first byte, the default character, then one index per code.
    const int min2 = s16(encodings_, 4), max2 = s16(encodings_, 6);
    const int min1 = s16(encodings_, 8), max1 = s16(encodings_, 10);
    const int b1 = static_cast<int>(c >> 8), b2 = static_cast<int>(c & 0xFF);
    if (b1 < min1 || b1 > max1 || b2 < min2 || b2 > max2) return -1;
    // Codes form a grid, one row per first byte. With both minimums 0 and max2 255, U+0141 gives 1
    // * 256 + 65 = 321.
    const std::size_t index = static_cast<std::size_t>(b1 - min1) * (max2 - min2 + 1) + (b2 - min2);
    const int glyph = s16(encodings_, 14 + index * 2) & 0xFFFF;
    return glyph == kNoGlyph || glyph >= glyphCount_ ? -1 : glyph;
}

int PcfFont::width(int glyph) const {
    return glyph < 0 || glyph >= glyphCount_ ? 0 : metrics(glyph).width;
}

bool PcfFont::dot(int glyph, int x, int y) const {
    if (glyph < 0 || glyph >= glyphCount_) return false;
    const Metrics m = metrics(glyph);
    // The glyph's bitmap covers [left, right) x [ascent above the baseline,
    // descent below it); the cell's top is the font's ascent.
    const int bx = x - m.left, by = y - (ascent_ - m.ascent);
    if (bx < 0 || bx >= m.right - m.left || by < 0 || by >= m.ascent + m.descent) return false;
    const std::size_t pad = std::size_t{1} << (bitmaps_.format & kGlyphPadMask);
    const std::size_t unit = std::size_t{1} << ((bitmaps_.format >> kScanUnitShift) & 3);
    // Whole bytes, rounded up to the padding: 9 dots need 2 bytes, and padding to 4 makes the row
    // 4.
    const std::size_t rowBytes = ((static_cast<std::size_t>(m.right - m.left) + 7) / 8 + pad - 1) / pad * pad;
    const std::size_t dataStart = 8 + static_cast<std::size_t>(glyphCount_) * 4 + 16;
    std::size_t byte = u32(bitmaps_, 8 + static_cast<std::size_t>(glyph) * 4) + by * rowBytes + bx / 8;
    // Bytes are stored in scan units; the byte order swaps them within a
    // unit when it differs from the bit order.
    const bool msbBit = (bitmaps_.format & kMsbBitFirst) != 0;
    // Mirrors the byte within its unit: with units of 4, byte 5 becomes 4 + (3 - 1) = 6.
    if (unit > 1 && msbBit != ((bitmaps_.format & kMsbByteFirst) != 0)) byte = byte / unit * unit + (unit - 1 - byte % unit);
    // Glyph offsets come from the data and were not checked at construction, so each read is
    // bounded here.
    if (dataStart + byte >= bitmaps_.size) return false;
    const unsigned char bits = bitmaps_.data[dataStart + byte];
    // With the most significant bit first, bx 10 is bit 5 of its byte; otherwise it is bit 2.
    return (bits >> (msbBit ? 7 - bx % 8 : bx % 8)) & 1;
}

// Built on the first call and shared by later ones.
const PcfFont& unifont() {
    static const PcfFont font(fonts::kUnifont.data, fonts::kUnifont.size);
    return font;
}

}  // namespace tilloro::render

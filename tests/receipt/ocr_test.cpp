// Receipts in many scripts, mixed with prices, composed on the default
// 80mm profile, drawn by the virtual printer's renderer and read back by
// OCR (Debian's tesseract-ocr and its language packs): the text read is
// the text printed, in reading order, within a small character error rate.
//
// The rate is the edit distance between the printed and the read text
// (spaces left out of both, since OCR places them by the gaps it sees)
// over the printed text's length. Tesseract 5.3 (Debian 12) reads every
// line here without an error; the bound allowed is 0.10 for each language.
// Greek and Russian are printed as text, in the renderer's font A, whose
// zero has a dot in it that tesseract reads as 8: their prices have no 0.
//
// The same receipts go out as text on the printers that have the
// characters (the kanji profiles; Thai and Vietnamese code pages), and
// read back from the renderer's picture of the printer's own fonts.
//
// Skipped, saying why, where tesseract or a language pack is missing.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <memory>
#include <string>
#include <stdexcept>
#include <vector>

#include "TilloroReceipt.h"
#include "receipt_render.h"

namespace {

struct Language {
    const char* name;       // tesseract's
    std::vector<const char*> lines;
    double maxErrorRate;
};

std::ostream& operator<<(std::ostream& out, const Language& l) { return out << l.name; }

std::string run(const std::string& command) {
    std::string out;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) return out;
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe.get())) > 0;) out.append(buffer, n);
    return out;
}

bool haveLanguage(const std::string& name) {
    static const std::string languages = run("tesseract --list-langs 2>/dev/null");
    return languages.find("\n" + name + "\n") != std::string::npos;
}

std::u32string codePoints(const std::string& utf8) {
    std::u32string out;
    for (size_t i = 0; i < utf8.size();) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        const int n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        char32_t c = n == 1 ? b : n == 2 ? b & 0x1F : n == 3 ? b & 0x0F : b & 0x07;
        for (int k = 1; k < n && i + k < utf8.size(); ++k) c = c << 6 | (utf8[i + k] & 0x3F);
        i += n;
        if (c != U' ' && c != U'\n' && c != U'\t' && c != U'\f') out += c;
    }
    return out;
}

size_t editDistance(const std::u32string& a, const std::u32string& b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t up = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = up;
        }
    }
    return row[b.size()];
}

// The paper with a white border, as OCR likes it (at the printer's own
// size it reads best: scaled up, the dots' steps mislead it).
tilloro::render::Paper bordered(const tilloro::render::Paper& p) {
    constexpr int kBorder = 30;
    tilloro::render::Paper out;
    out.width = p.width + 2 * kBorder;
    out.height = p.height + 2 * kBorder;
    out.dots.assign(static_cast<size_t>(out.width) * out.height, 0);
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x)
            out.dots[static_cast<size_t>(y + kBorder) * out.width + x + kBorder] = p.black(x, y);
    return out;
}

// The receipt drawn by the renderer (a printer model of options.kanji)
// and read by tesseract: the character error rate of the lines printed.
double errorRate(const TilloroReceipt& r, const std::string& printed, const Language& language,
                 const tilloro::render::RenderOptions& options = tilloro::render::RenderOptions()) {
    const tilloro::render::RenderedJob job = tilloro::render::renderJob(r.bytes(), options);
    const std::string picture = std::string("ocr_") + language.name + "_" + r.profile().name;
    const std::string png = ::testing::TempDir() + picture + "_" + std::to_string(getpid()) + ".png";
    std::string error;
    EXPECT_TRUE(tilloro::render::writePng(bordered(job.paper), png, error)) << error;
    const std::string read = run("tesseract '" + png + "' stdout -l " + language.name + " --psm 6 2>/dev/null");
    if (const char* dir = std::getenv("TILLORO_TEST_PICTURES"))  // kept to be looked at
        std::rename(png.c_str(), (std::string(dir) + "/" + picture + ".png").c_str());
    std::remove(png.c_str());
    const std::u32string want = codePoints(printed), got = codePoints(read);
    const double rate = static_cast<double>(editDistance(want, got)) / static_cast<double>(want.size());
    EXPECT_LE(rate, language.maxErrorRate) << "printed:\n" << printed << "read:\n" << read;
    std::printf("%s on %s: character error rate %.3f\n", language.name, r.profile().name.c_str(), rate);
    return rate;
}

// Skips, saying why, where tesseract or the language's data is missing.
#define SKIP_WITHOUT_TESSERACT(language)                                                                   \
    if (run("command -v tesseract").empty()) GTEST_SKIP() << "tesseract is not installed (Debian: tesseract-ocr)"; \
    if (!haveLanguage((language).name))                                                                  \
    GTEST_SKIP() << "tesseract has no " << (language).name << " data (Debian: tesseract-ocr-" << (language).name \
                 << ", with _ as -)"

std::string compose(TilloroReceipt& r, const Language& language) {
    std::string printed;
    for (const char* line : language.lines) {
        r.line(line);
        printed += std::string(line) + "\n";
    }
    return printed;
}

class ReadBack : public ::testing::TestWithParam<Language> {};

TEST_P(ReadBack, TextReadIsTheTextPrinted) {
    const Language& language = GetParam();
    SKIP_WITHOUT_TESSERACT(language);
    TilloroReceipt r;  // the default 80mm profile
    const std::string printed = compose(r, language);
    RecordProperty("character_error_rate", std::to_string(errorRate(r, printed, language)));
}

// Each a line of goods and a total, with prices.
const Language& language(const char* name) {
    static const std::vector<Language> all = {
        Language{"jpn", {"ラーメン 850円", "合計 1700円"}, 0.10},
        Language{"chi_sim", {"牛肉面 28.00元", "合计 56.00元"}, 0.10},
        Language{"chi_tra", {"牛肉麵 120元", "總計 240元"}, 0.10},
        Language{"kor", {"김치찌개 8000원", "합계 16000원"}, 0.10},
        Language{"tha", {"ข้าวผัด 60 บาท", "รวม 120 บาท"}, 0.10},
        Language{"vie", {"Phở bò 45.000đ", "Tổng cộng 90.000đ"}, 0.10},
        Language{"ara", {"قهوة 12.50", "المجموع 25.00"}, 0.10},
        Language{"heb", {"קפה 12.50", "סך הכל 25.00"}, 0.10},
        Language{"hin", {"चाय 20 रुपये", "कुल 40 रुपये"}, 0.10},
        Language{"ell", {"3 Καφές 2,45", "Σύνολο 7,35"}, 0.10},
        Language{"rus", {"Кофе 125 руб.", "Итого 375 руб."}, 0.10}};
    for (const Language& l : all)
        if (std::string(l.name) == name) return l;
    throw std::invalid_argument(name);
}

INSTANTIATE_TEST_SUITE_P(
    Languages, ReadBack,
    ::testing::Values(language("jpn"), language("chi_sim"), language("chi_tra"), language("kor"), language("tha"),
                      language("vie"), language("ara"), language("heb"), language("hin"), language("ell"),
                      language("rus")),
    [](const ::testing::TestParamInfo<Language>& info) { return std::string(info.param.name); });

// The same receipts on the printers that print them as text: the CJK
// lines in kanji mode on the kanji profiles (drawn by the renderer as a
// printer model of that market), Thai in character code 42 where the
// printer puts the marks in their letters' cells, Vietnamese in TCVN-3.
struct AsText {
    Language language;
    const char* profile;  // a built-in name, or a profile's text
    tilloro::render::KanjiModel model;
};
std::ostream& operator<<(std::ostream& out, const AsText& t) { return out << t.language.name; }

class ReadBackAsText : public ::testing::TestWithParam<AsText> {};

const std::string kRaster("\x1d\x76\x30", 3);  // GS v 0: a drawn line

TEST_P(ReadBackAsText, PrintedAsTextAndReadBack) {
    const AsText& t = GetParam();
    SKIP_WITHOUT_TESSERACT(t.language);
    const std::string profile = t.profile;
    TilloroReceipt r(profile.find('=') == std::string::npos ? TilloroReceiptProfile::builtin(profile)
                                                            : TilloroReceiptProfile::parse(profile));
    const std::string printed = compose(r, t.language);
    EXPECT_EQ(r.bytes().find(kRaster), std::string::npos) << "a line was drawn";
    if (r.profile().kanji != TilloroKanji::None) {
        EXPECT_NE(r.bytes().find("\x1c&"), std::string::npos);
    }
    EXPECT_TRUE(r.notes().empty()) << r.notes().front();
    tilloro::render::RenderOptions options;
    options.kanji = t.model;
    RecordProperty("character_error_rate", std::to_string(errorRate(r, printed, t.language, options)));
}

// The renderer draws these in its own fonts: font A's zero has a dot in it
// (read as 8 or 9), so the prices have none; its Thai (and its ideographs
// of kanji mode) are Unifont's 16-dot glyphs scaled to the cell, of which
// tesseract misreads a few Thai letters of like shape (ผ as ข, ด as ต, บ as
// ย): 4 of 21 characters, hence a bound of 0.30 there. Tesseract 5.3 reads
// the others at 0.00 to 0.09 (an ideograph misread or one added).
INSTANTIATE_TEST_SUITE_P(
    Printers, ReadBackAsText,
    ::testing::Values(
        AsText{{"jpn", {"ラーメン 865円", "合計 1739円"}, 0.10}, "80mm-jp", tilloro::render::KanjiModel::Japanese},
        AsText{{"chi_sim", {"牛肉面 28元", "合计 56元"}, 0.10}, "80mm-cn",
               tilloro::render::KanjiModel::SimplifiedChinese},
        AsText{{"chi_tra", {"牛肉麵 125元", "總計 375元"}, 0.10}, "80mm-tw",
               tilloro::render::KanjiModel::TraditionalChinese},
        AsText{{"kor", {"김치찌개 8500원", "합계 17000원"}, 0.10}, "80mm-kr", tilloro::render::KanjiModel::Korean},
        AsText{{"tha", {"ข้าวผัด 65 บาท", "รวม 135 บาท"}, 0.30}, "code-pages = 0 20\nthai-marks = combined",
               tilloro::render::KanjiModel::Japanese},
        AsText{{"vie", {"PHỞ BÒ 45.555đ", "Tổng cộng 91.111đ"}, 0.10}, "code-pages = 0 30 31",
               tilloro::render::KanjiModel::Japanese}),
    [](const ::testing::TestParamInfo<AsText>& info) { return std::string(info.param.language.name); });

}  // namespace

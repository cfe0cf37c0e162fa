// The receipt builder on text: a Latin receipt (every line printed as
// text, the common case, which drawing must not slow down) and the same
// receipt with lines in Japanese, Arabic, Thai and Hindi, which are drawn
// as image lines (fonts read, text shaped and drawn).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "TilloroReceipt.h"

namespace {

struct Item {
    const char* name;
    const char* price;
};

void compose(TilloroReceipt& r, const std::vector<Item>& items, const char* total) {
    r.style(TL_STYLE_ALIGN, TL_ALIGN_CENTER).style(TL_STYLE_EMPHASIS, 1).line("Café Olé — Grüße");
    r.style(TL_STYLE_EMPHASIS, 0).style(TL_STYLE_ALIGN, TL_ALIGN_LEFT);
    r.line("Hauptstraße 12, 10115 Berlin. Thank you for shopping with us, please come again soon");
    r.rule();
    r.columns({{4, TL_ALIGN_RIGHT}, {0, TL_ALIGN_LEFT}, {9, TL_ALIGN_RIGHT}});
    for (const Item& item : items) r.row({"2", item.name, item.price});
    r.rule();
    r.leftRight(total, "24.90", ".");
    r.cut();
}

const std::vector<Item> kLatin = {
    {"Espresso doppio", "3.20"},       {"Croissant au beurre", "2.10"}, {"Müsli mit Früchten", "5.40"},
    {"Orange juice, fresh", "3.90"},   {"Tarte aux pommes", "4.10"},    {"Mineral water 0.5l", "1.80"},
    {"Club sandwich, extra long name that wraps in its column", "4.40"}};

const std::vector<Item> kMixed = {
    {"Espresso doppio", "3.20"}, {"ラーメン 大盛り", "9.80"}, {"قهوة عربية", "3.50"},
    {"ข้าวผัดกุ้ง", "6.20"},        {"मसाला चाय", "2.10"},      {"Mineral water 0.5l", "1.80"},
    {"Club sandwich, extra long name that wraps in its column", "4.40"}};

// A new receipt each time (with drawn lines, the fonts are read for each).
void composeEach(benchmark::State& state, const std::vector<Item>& items, const char* total) {
    for (auto _ : state) {
        TilloroReceipt r;
        compose(r, items, total);
        benchmark::DoNotOptimize(r.bytes());
    }
}

void BM_ComposeLatinTextReceipt(benchmark::State& state) { composeEach(state, kLatin, "Total"); }
BENCHMARK(BM_ComposeLatinTextReceipt);

void BM_ComposeReceiptWithDrawnLines(benchmark::State& state) { composeEach(state, kMixed, "合計 Total"); }
BENCHMARK(BM_ComposeReceiptWithDrawnLines);

// One receipt, many drawn lines: the cost of a line once the fonts are read.
void BM_DrawnLine(benchmark::State& state) {
    TilloroReceipt r;
    for (auto _ : state) {
        r.line("ラーメン 大盛り 9.80 قهوة عربية 3.50");
        if (r.bytes().size() > (1u << 24)) r = TilloroReceipt();
    }
}
BENCHMARK(BM_DrawnLine);

}  // namespace

BENCHMARK_MAIN();

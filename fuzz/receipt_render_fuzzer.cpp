// The receipt renderer on any job: it never reads out of bounds, never
// fails, and always hands back paper of the width asked for, within the
// paper limit.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "receipt_render.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    tilloro::render::RenderOptions options;
    // The first byte picks the paper and the kanji model, the rest is the job.
    options.paperWidth = (data[0] & 1) ? tilloro::render::kPaperWidth58mm : tilloro::render::kPaperWidth80mm;
    options.kanji = static_cast<tilloro::render::KanjiModel>((data[0] >> 1) & 3);
    const std::string job(reinterpret_cast<const char*>(data) + 1, size - 1);
    const tilloro::render::RenderedJob rendered = tilloro::render::renderJob(job, options);
    const tilloro::render::Paper& paper = rendered.paper;
    if (paper.width != options.paperWidth || paper.height < 1 ||
        paper.height > tilloro::render::kMaxPaperLength ||
        paper.dots.size() != static_cast<size_t>(paper.width) * paper.height) {
        std::abort();
    }
    return 0;
}

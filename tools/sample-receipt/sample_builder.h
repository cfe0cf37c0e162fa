// The sample receipt composed with the receipt library: the café's logo
// from logo.png, a title, a table of items, the total, an accented line,
// a QR code pointing at the receipt online, a cut and the confirmation
// request. tilloro-sample-receipt prints it; the benchmarks compose it.
#pragma once

#include <string>

#include "TilloroReceipt.h"
#include "sample_logo.h"  // the logo's size and the receipt's address

namespace tilloro::sample {

constexpr const char* kConfirmId = "S001";

// logoPath: a PNG file; empty for a receipt without the logo.
inline TilloroReceipt composeSampleReceipt(const std::string& logoPath,
                                           const TilloroReceiptProfile& profile = TilloroReceiptProfile()) {
    TilloroReceipt r(profile);
    r.style(TL_STYLE_ALIGN, TL_ALIGN_CENTER);
    if (!logoPath.empty()) r.imageFile(logoPath, 0, TL_DITHER_THRESHOLD).feed(1);
    r.style(TL_STYLE_EMPHASIS, 1).style(TL_STYLE_WIDTH, 2).style(TL_STYLE_HEIGHT, 2).line("TILLORO CAFÉ");
    r.style(TL_STYLE_WIDTH, 1).style(TL_STYLE_HEIGHT, 1).style(TL_STYLE_EMPHASIS, 0).line("1 Market Street");
    r.style(TL_STYLE_ALIGN, TL_ALIGN_LEFT).feed(1);
    r.columns({{2, TL_ALIGN_RIGHT}, {0, TL_ALIGN_LEFT}, {6, TL_ALIGN_RIGHT}});
    r.row({"1", "Espresso", "2.40"}).row({"1", "Croissant aux amandes", "1.90"}).row({"1", "Orange juice", "3.10"});
    r.rule("-");
    r.style(TL_STYLE_EMPHASIS, 1).leftRight("TOTAL", "7.40", ".").style(TL_STYLE_EMPHASIS, 0);
    r.leftRight("VAT 10 % included", "0.67");
    r.feed(1).style(TL_STYLE_ALIGN, TL_ALIGN_CENTER).line("Thank you!").line("Merci, à bientôt ! Grüße, señor.");
    r.feed(1).qr(kReceiptUrl, 6, 1).line("Your receipt online");
    r.cut(true, 3).confirm(kConfirmId);
    return r;
}

}  // namespace tilloro::sample

// The sample receipt that tilloro-sample-receipt prints and the USB tests
// send to an emulated printer.
#pragma once

#include <string>

namespace tilloro::sample {

// ESC/POS: initialise, centred bold title, items, total, feed and cut.
inline std::string sampleReceipt() {
    const std::string esc = "\x1b", gs = "\x1d";
    std::string r;
    r += esc + "@";                                  // initialise
    r += esc + "a" + '\x01';                         // centre
    r += esc + "E" + '\x01' + "TILLORO CAFE\n" + esc + "E" + '\x00';
    r += "1 Market Street\n\n";
    r += esc + "a" + '\x00';                         // left
    r += "Espresso                    2.40\n";
    r += "Croissant                   1.90\n";
    r += "Orange juice                3.10\n";
    r += "--------------------------------\n";
    r += esc + "E" + '\x01' + "TOTAL                       7.40\n" + esc + "E" + '\x00';
    r += "\n";
    r += esc + "a" + '\x01' + "Thank you!\n";
    r += esc + "d" + '\x04';                         // feed 4 lines
    r += gs + "V" + '\x01';                          // partial cut
    return r;
}

}  // namespace tilloro::sample

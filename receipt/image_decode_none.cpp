// Builds without libpng and libjpeg (the Windows cross build, where Debian
// has neither for MinGW) read no image files; grey pixels still print.
#include "image.h"

namespace tilloro::receipt {

GreyImage decodeImage(const std::string&) {
    throw TilloroReceiptError(TL_ERROR_NOT_SUPPORTED,
                              "this build of the receipt library reads no PNG or JPEG images");
}

}  // namespace tilloro::receipt

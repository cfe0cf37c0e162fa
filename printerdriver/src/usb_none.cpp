// The USB back end of builds without USB printer support (Windows for now,
// or TILLORO_WITH_USB=OFF): every open fails, so the USB entries return -1.
#include "backends.h"

namespace tilloro::driver {

PortPtr openUsbById(int, int) { return nullptr; }
PortPtr openFirstUsbPrinter() { return nullptr; }

}  // namespace tilloro::driver

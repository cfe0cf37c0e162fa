// The USB back end where USB printers are not supported yet (Windows): every
// open fails, so the USB entries return -1.
#include "backends.h"

namespace tilloro::driver {

PortPtr openUsbById(int, int) { return nullptr; }
PortPtr openFirstUsbPrinter() { return nullptr; }

}  // namespace tilloro::driver

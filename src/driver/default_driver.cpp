/*
 * Supplies the build-time macro's library name, from which default binding derives its candidates.
 */
#include "driver_table.h"

#ifndef TILLOROEX_DEFAULT_DRIVER
#error "TILLOROEX_DEFAULT_DRIVER names the default printer driver library"
#endif

namespace tilloro {

const char* defaultDriverName() { return TILLOROEX_DEFAULT_DRIVER; }

}  // namespace tilloro

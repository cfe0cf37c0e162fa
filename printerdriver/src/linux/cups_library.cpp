/*
 * Ties the libcups function list to the shared loader, which runs once per process.
 */
#include "cups_library.h"

#include "late_library.h"

namespace tilloro::driver {

const CupsLibrary* cupsLibrary(std::string* reason) {
    static LateLibrary<CupsLibrary> loaded;
    return lateLibrary(loaded, kCupsLibraryName, "print queues", reason,
                       [](CupsLibrary& functions, auto& resolve) {
                           // The macro's expansion names functions and resolve, so the lambda's
                           // parameters must keep those names.
                           TILLORO_CUPS_FUNCTIONS(TILLORO_LATE_RESOLVE)
                       });
}

}  // namespace tilloro::driver

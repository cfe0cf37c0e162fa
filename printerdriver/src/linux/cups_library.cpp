#include "cups_library.h"

#include "late_library.h"

namespace tilloro::driver {

const CupsLibrary* cupsLibrary(std::string* reason) {
    static LateLibrary<CupsLibrary> loaded;
    return lateLibrary(loaded, kCupsLibraryName, "print queues", reason,
                       [](CupsLibrary& functions, auto& resolve) {
#define TILLORO_CUPS_RESOLVE(name) resolve(functions.name, #name);
                           TILLORO_CUPS_FUNCTIONS(TILLORO_CUPS_RESOLVE)
#undef TILLORO_CUPS_RESOLVE
                       });
}

}  // namespace tilloro::driver

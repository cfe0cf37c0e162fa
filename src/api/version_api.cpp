// TlVersion: the version of the library that was loaded, which may differ
// from the headers a program was compiled with (TilloroVersion.h).
#include "TilloroApi.h"
#include "TilloroVersion.h"

const char* TILLORO_CALL TlVersion(void) {
    return TILLORO_VERSION_STRING;
}

// Direct declarations of the driver's entries, the twenty and the optional
// ones, from the lists of the driver interface, for tests that call our
// driver library itself rather than through TilloroEx.
#pragma once

#include "TilloroDriverOptional.h"

#ifdef _WIN32
#define TEST_DRIVER_IMPORT __declspec(dllimport)
#else
#define TEST_DRIVER_IMPORT
#endif

extern "C" {
#define TEST_DRIVER_DECLARATION(name, result, params) \
    TEST_DRIVER_IMPORT result TILLORO_DRIVER_CALL name params;
TILLORO_DRIVER_ENTRIES(TEST_DRIVER_DECLARATION)
TILLORO_DRIVER_OPTIONAL_ENTRIES(TEST_DRIVER_DECLARATION)
#undef TEST_DRIVER_DECLARATION
}

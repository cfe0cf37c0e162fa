// TlSetLogCallback: the program's own receiver of the log's lines, ours and
// (through "SetLogSink") our driver's.
#include "TilloroApi.h"
#include "debug_log_line.h"
#include "../diagnostics/debug_log.h"
#include "../diagnostics/last_error.h"

void TILLORO_CALL TlSetLogCallback(TlLogCallback callback, int level, void* user) {
    using namespace tilloro;
    const int wanted = level >= debuglog::kInfo ? debuglog::kInfo : debuglog::kError;
    debuglog::setSink(callback, user, callback ? wanted : 0);
    diagnostics::connectDriverLog();
    diagnostics::clearError();
}

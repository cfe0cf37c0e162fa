// TlOpenQueueA / TlOpenQueueW: a raw job on a print queue of the system's
// spooler, through the driver's optional queue entries. TlClose ends the
// job (flat_api.cpp); TlAbandon withdraws it.
#include "flat_support.h"

#include "../connection/address_stream.h"
#include "text.h"

using namespace tilloro::flat;

extern "C" {

StreamHandle TILLORO_CALL TlOpenQueueA(const char* queueName) {
    try {
        if (!queueName || !*queueName) {
            setError(TL_ERROR_BAD_ARGUMENT, queueName ? "the print queue name is empty"
                                                      : "the print queue name is NULL");
            return nullptr;
        }
        return openQueue(queueName, 0);
    } catch (...) {
        setError(TL_ERROR_OUT_OF_MEMORY, std::string());
        return nullptr;
    }
}

StreamHandle TILLORO_CALL TlOpenQueueW(const wchar_t* queueName) {
    try {
        if (!queueName) return TlOpenQueueA(nullptr);
        // Straight to UTF-8, which the driver's queue entries take on every
        // platform: no name is lost to the ANSI code page.
        std::string converted;
        std::string why;
        if (!tilloro::platform::toUtf8(queueName, converted, why)) {
            setError(TL_ERROR_BAD_ARGUMENT, "the print queue name \"" + text(queueName) +
                                                "\" is not valid text (" + why + ")");
            return nullptr;
        }
        return TlOpenQueueA(converted.c_str());
    } catch (...) {
        setError(TL_ERROR_OUT_OF_MEMORY, std::string());
        return nullptr;
    }
}

void TILLORO_CALL TlAbandon(StreamHandle stream) {
    // Only a print queue's job can be withdrawn; the bytes written to any
    // other printer have gone, and it closes as with TlClose. The stream
    // records the outcome.
    try {
        if (auto* queue = dynamic_cast<TilloroQueue*>(stream))
            queue->abandon();
        else if (auto* byAddress = dynamic_cast<tilloro::AddressStream*>(stream))
            byAddress->abandon();
    } catch (...) {
        setError(TL_ERROR_OUT_OF_MEMORY, std::string());
    }
    delete stream;
}

}  // extern "C"

// The calling thread's last error: a code from TilloroApi.h's TlErrorCode
// and a one-line reason in UTF-8. Every flat open, read and write sets it
// when it fails and clears it when it succeeds.
#pragma once

#include <string>

namespace tilloro::diagnostics {

// Forgets the thread's last error.
void clearError() noexcept;

// Records code (TL_ERROR_...) with message. Never throws: when the message
// cannot be stored, the code is kept with its generic description.
void setError(int code, const std::string& message) noexcept;

int lastError() noexcept;
// Valid until the thread's next call that sets or clears the error.
const char* lastErrorMessage() noexcept;

// What a code means, in a few words ("timed out"); "unknown error" for a
// code outside the list.
const char* describeCode(int code) noexcept;

}  // namespace tilloro::diagnostics

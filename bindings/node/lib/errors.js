'use strict';
// The package's error, and the printer status it may carry.

/** The TL_ERROR_... codes of TilloroApi.h. */
const ErrorCode = Object.freeze({
  NONE: 0,
  NO_DRIVER: 1,
  MISSING_ENTRY: 2,
  BAD_ARGUMENT: 3,
  NOT_FOUND: 4,
  PERMISSION_DENIED: 5,
  BUSY: 6,
  REFUSED: 7,
  TIMED_OUT: 8,
  UNREACHABLE: 9,
  DISCONNECTED: 10,
  NOT_SUPPORTED: 11,
  OUT_OF_MEMORY: 12,
  DRIVER_FAILED: 13,
  IO: 14,
});

const codeNames = Object.fromEntries(Object.entries(ErrorCode).map(([name, code]) => [code, name]));

/**
 * A failure reported by TilloroEx or the receipt library. `code` is the
 * TL_ERROR_... number (see ErrorCode), `reason` the library's one-line
 * reason ("paper out", "refused", ...), `status` the printer's status when
 * the failure came with one (waitPrinted, status), else null; `written`,
 * for a failed write, how many bytes the printer took before it stopped.
 */
class TilloroError extends Error {
  constructor(code, reason, status = null) {
    super(reason || `error ${code}`);
    this.name = 'TilloroError';
    this.code = code;
    this.codeName = codeNames[code] || String(code);
    this.reason = reason;
    this.status = status;
    this.written = null;
  }
}

/** A worker's plain error object, as native-worker.js posts it, as a TilloroError. */
function fromPlain(plain) {
  const error = new TilloroError(plain.code, plain.reason, plain.status ?? null);
  if (plain.written !== undefined) error.written = plain.written;
  return error;
}

module.exports = { ErrorCode, TilloroError, fromPlain };

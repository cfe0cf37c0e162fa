'use strict';
// Loading the two C libraries with koffi and declaring every function the
// package calls.
//
// Each function is declared once, in TILLOROEX_FUNCTIONS or
// RECEIPT_FUNCTIONS, as [name, result, [parameters]]. Handles are 'void *'
// (koffi gives them as BigInt, so a 64-bit handle is never cut). The lists
// are also what the package's test compares with the libraries' export
// lists (src/api/flat_exports.h and receipt/TilloroReceipt.def): a C
// function the package leaves out is named in LEFT_OUT with the reason.
//
// The libraries use the C calling convention on every platform
// (TILLORO_CALL is __cdecl), koffi's default, for calls and callbacks.
//
// A callback the library keeps (a status watch's, the hot-plug monitor's,
// the log's) is registered on the main thread (callback.js) and handed to
// the C function as its address: the parameter is declared 'void *' here
// because the call may be made on another thread than the registration.
//
// This file is loaded on the main thread (the receipt builder) and in each
// printer's worker thread (native-worker.js); each thread loads its own.

const path = require('node:path');
const fs = require('node:fs');

// Declared before koffi is loaded, so that the export-list check can read
// the lists without loading any library.
const STATUS_FIELDS = [
  'online', 'drawer', 'feedButton', 'coverOpen', 'paperNearEnd', 'paperOut',
  'mechanicalError', 'autocutterError', 'unrecoverableError', 'recoverableError', 'error',
];

const TILLOROEX_FUNCTIONS = [
  ['TlApiInitW', 'int', ['const wchar_t *']],
  ['TlOpenUriW', 'void *', ['const wchar_t *']],
  ['TlRead', 'int', ['void *', '_Out_ uint8_t *', 'int']],
  ['TlWrite', 'int', ['void *', 'const uint8_t *', 'int']],
  ['TlClose', 'void', ['void *']],
  ['TlAbandon', 'void', ['void *']],
  ['TlLastError', 'int', []],
  ['TlLastErrorMessage', 'const char *', []],
  ['TlQueryStatus', 'int', ['void *', 'int', '_Out_ TlPrinterStatus *']],
  ['TlPortStatus', 'int', ['void *']],
  ['TlWaitPrinted', 'int', ['void *', 'const char *', 'int', '_Out_ TlPrinterStatus *']],
  ['TlListPrinters', 'void *', []],
  ['TlProbeNetwork', 'void *', ['const char *', 'uint16_t', 'int']],
  ['TlPrinterCount', 'int', ['void *']],
  ['TlPrinterField', 'const char *', ['void *', 'int', 'int']],
  ['TlFreePrinterList', 'void', ['void *']],
  ['TlVersion', 'const char *', []],
  ['TlSpoolOpen', 'void *', ['const char *', 'const char *', 'int']],
  ['TlSpoolSubmit', 'int', ['void *', 'const uint8_t *', 'int', '_Out_ uint8_t *']],
  ['TlSpoolState', 'int', ['void *', 'const char *']],
  ['TlSpoolResolve', 'int', ['void *', 'const char *', 'int']],
  ['TlSpoolWait', 'int', ['void *', 'const char *', 'int']],
  ['TlSpoolClose', 'void', ['void *']],
  ['TlSpoolJobAt', 'int', ['void *', 'int', '_Out_ uint8_t *']],
  ['TlSpoolReason', 'const char *', ['void *', 'const char *']],
  ['TlSpoolProblem', 'const char *', ['void *', 'int']],
  ['TlHotplugStart', 'void *', ['void *', 'void *']],
  ['TlHotplugStop', 'void', ['void *']],
  ['TlSetLogCallback', 'void', ['void *', 'int', 'void *']],
  ['TlWatchStatus', 'void *', ['void *', 'int', 'void *', 'void *']],
  ['TlUnwatchStatus', 'void', ['void *']],
];

const RECEIPT_FUNCTIONS = [
  ['TlReceiptCreate', 'void *', ['const char *']],
  ['TlReceiptCreateWithProfile', 'void *', ['const char *']],
  ['TlReceiptCreateFromProfileFile', 'void *', ['const char *']],
  ['TlReceiptFree', 'void', ['void *']],
  ['TlReceiptInitialize', 'int', ['void *']],
  ['TlReceiptText', 'int', ['void *', 'const char *']],
  ['TlReceiptLine', 'int', ['void *', 'const char *']],
  ['TlReceiptStyle', 'int', ['void *', 'int', 'int']],
  ['TlReceiptColumnsPerLine', 'int', ['void *']],
  ['TlReceiptSetReplacement', 'int', ['void *', 'const char *']],
  ['TlReceiptColumns', 'int', ['void *', 'int', 'const int *', 'const int *']],
  ['TlReceiptRow', 'int', ['void *', 'int', 'const char **']],
  ['TlReceiptRule', 'int', ['void *', 'const char *']],
  ['TlReceiptRuleLine', 'int', ['void *', 'int']],
  ['TlReceiptTableBorder', 'int', ['void *', 'int', 'int']],
  ['TlReceiptColumnLayout', 'int', ['void *', 'int', 'int', 'int']],
  ['TlReceiptTableRule', 'int', ['void *']],
  ['TlReceiptTableEnd', 'int', ['void *']],
  ['TlReceiptCell', 'int', ['void *', 'const char *', 'int', 'int', 'int']],
  ['TlReceiptLeftRight', 'int', ['void *', 'const char *', 'const char *', 'const char *']],
  ['TlReceiptFeed', 'int', ['void *', 'int']],
  ['TlReceiptCut', 'int', ['void *', 'int', 'int']],
  ['TlReceiptDrawer', 'int', ['void *', 'int', 'int', 'int']],
  ['TlReceiptQr', 'int', ['void *', 'const uint8_t *', 'int', 'int']],
  ['TlReceiptPdf417', 'int', ['void *', 'const uint8_t *', 'int', 'int', 'int']],
  ['TlReceiptQrModel', 'int', ['void *', 'const uint8_t *', 'int', 'int', 'int']],
  ['TlReceiptPdf417Rows', 'int', ['void *', 'const uint8_t *', 'int', 'int', 'int', 'int', 'int']],
  ['TlReceiptBarcode', 'int', ['void *', 'int', 'const char *', 'int', 'int', 'int']],
  ['TlReceiptImageFile', 'int', ['void *', 'const char *', 'int', 'int']],
  ['TlReceiptImageData', 'int', ['void *', 'const uint8_t *', 'size_t', 'int', 'int']],
  ['TlReceiptImageGray', 'int', ['void *', 'const uint8_t *', 'int', 'int', 'int', 'int', 'int']],
  ['TlReceiptImageRgba', 'int', ['void *', 'const uint8_t *', 'int', 'int', 'int', 'int', 'int']],
  ['TlReceiptImageSettings', 'int', ['void *', 'double', 'int']],
  ['TlReceiptConfirm', 'int', ['void *', 'const char *']],
  ['TlReceiptMarkup', 'int', ['void *', 'const char *']],
  ['TlReceiptMarkupWith', 'int', ['void *', 'const char *', 'const char *']],
  ['TlReceiptRaw', 'int', ['void *', 'const uint8_t *', 'size_t']],
  ['TlReceiptBytes', 'void *', ['void *', '_Out_ size_t *']],
  ['TlReceiptNoteCount', 'int', ['void *']],
  ['TlReceiptNote', 'const char *', ['void *', 'int']],
  ['TlReceiptLastError', 'int', []],
  ['TlReceiptLastErrorMessage', 'const char *', []],
];

const OPENED_BY_ADDRESS = 'an address opens every transport: open() calls TlOpenUriW';
const WIDE_TWIN = 'JavaScript text goes through the wide twin, which converts it to UTF-8 on every platform';

// The exported C functions the package does not call, and why.
const LEFT_OUT = {
  TlApiInitA: `${WIDE_TWIN} (TlApiInitW)`,
  TlOpenUriA: `${WIDE_TWIN} (TlOpenUriW)`,
  TlOpenCom: `${OPENED_BY_ADDRESS} (serial:DEVICE?baud=N)`,
  TlOpenCom2: `${OPENED_BY_ADDRESS} (serial:DEVICE?baud=N)`,
  TlOpenLpt: `${OPENED_BY_ADDRESS} (lpt:DEVICE)`,
  TlOpenLpt2: `${OPENED_BY_ADDRESS} (lpt:DEVICE)`,
  TlOpenNet: `${OPENED_BY_ADDRESS} (tcp://HOST)`,
  TlOpenNet2: `${OPENED_BY_ADDRESS} (tcp://HOST:PORT)`,
  TlOpenNet3: `${OPENED_BY_ADDRESS} (tcp://HOST:PORT?timeout=MS)`,
  TlOpenUsb: `${OPENED_BY_ADDRESS} (usb:)`,
  TlOpenUsbById: `${OPENED_BY_ADDRESS} (usb://VVVV:PPPP)`,
  TlOpenQueueA: `${OPENED_BY_ADDRESS} (queue:NAME)`,
  TlOpenQueueW: `${OPENED_BY_ADDRESS} (queue:NAME)`,
  TlClearStatus: 'for C callers that send DLE EOT themselves; printer.status() asks and decodes',
  TlDecodeStatus: 'for C callers that send DLE EOT themselves; printer.status() asks and decodes',
};

// Functions being added to the libraries as this package is written: the
// export-list check accepts each whether or not the library exports it yet,
// so that their arrival fails no test; binding them is the next step.
const COMING = 'being added to the library beside this package; bound once it is in, with a test of its own';
const LEFT_OUT_COMING = {
};
const RECEIPT_LEFT_OUT_COMING = {
};

class LibraryNotFound extends Error {
  constructor(message) {
    super(message);
    this.name = 'LibraryNotFound';
  }
}

const windows = process.platform === 'win32';

// Where a library is looked for, in order: only the path in `variable` when
// it is set (a wrong path is an error, not a reason to load another
// library); otherwise, for the receipt library, the file of its usual name
// beside the one TILLOROEX_LIBRARY names, if there is one; then the usual
// name through the system's library search.
function candidates(variable, name) {
  const given = process.env[variable];
  if (given) return [given];
  const found = [];
  const main = process.env.TILLOROEX_LIBRARY;
  if (variable !== 'TILLOROEX_LIBRARY' && main) {
    const beside = path.join(path.dirname(path.resolve(main)), name);
    if (fs.existsSync(beside)) found.push(beside);
  }
  found.push(name);
  return found;
}

let koffi = null;
function ffi() {
  if (!koffi) {
    koffi = require('koffi');
    const fields = { answered: 'int', raw: koffi.array('uint8_t', 4, 'Array') };
    for (const name of STATUS_FIELDS) fields[name] = 'int';
    koffi.struct('TlPrinterStatus', fields);
    koffi.struct('TlUsbDeviceInfo', {
      vendorId: 'int', productId: 'int', serialNumber: 'const char *', path: 'const char *',
    });
    // The callbacks' pointer parameters are addresses (BigInt), decoded
    // with koffi.decode while the library's thread waits for the call.
    koffi.proto('void TlStatusCallback(int event, void *status, void *user)');
    koffi.proto('void TlHotplugCallback(int event, void *device, void *user)');
    koffi.proto('void TlLogCallback(int level, const char *line, void *user)');
  }
  return koffi;
}

/**
 * TlPrinterStatus as the package gives it: each flag true, false, or null
 * where the printer did not answer the request that reports it.
 */
function decodeStatus(s) {
  const out = { answered: s.answered, raw: Array.from(s.raw) };
  for (const name of STATUS_FIELDS) out[name] = s[name] < 0 ? null : Boolean(s[name]);
  return out;
}

const loaded = {};

function load(key, variable, name, stem, declarations) {
  if (loaded[key]) return loaded[key];
  const k = ffi();
  const tried = [];
  let lib = null;
  for (const candidate of candidates(variable, name)) {
    try {
      lib = k.load(candidate);
      break;
    } catch (error) {
      tried.push(`${candidate}: ${error.message}`);
    }
  }
  if (!lib) {
    throw new LibraryNotFound(`cannot load the ${stem} library (set ${variable} to its path): ${tried.join('; ')}`);
  }
  const functions = {};
  for (const [fn, result, parameters] of declarations) functions[fn] = lib.func(fn, result, parameters);
  loaded[key] = functions;
  return functions;
}

/** TilloroEx (libTilloroEx.so.1 / TilloroEx.dll), loaded on first use. */
function tilloroex() {
  return load('tilloroex', 'TILLOROEX_LIBRARY', windows ? 'TilloroEx.dll' : 'libTilloroEx.so.1', 'TilloroEx',
    TILLOROEX_FUNCTIONS);
}

/** The receipt library (libTilloroReceipt.so.1 / TilloroReceipt.dll), loaded on first use. */
function receipt() {
  return load('receipt', 'TILLORORECEIPT_LIBRARY', windows ? 'TilloroReceipt.dll' : 'libTilloroReceipt.so.1',
    'TilloroReceipt', RECEIPT_FUNCTIONS);
}

module.exports = {
  TILLOROEX_FUNCTIONS, RECEIPT_FUNCTIONS, LEFT_OUT, LEFT_OUT_COMING, RECEIPT_LEFT_OUT_COMING, STATUS_FIELDS, LibraryNotFound, tilloroex, receipt, ffi,
  decodeStatus,
};

'use strict';
// tilloroex: receipt printers from Node.js. See README.md and index.d.ts.

const { ErrorCode, TilloroError } = require('./lib/errors');
const { Receipt, Align, Style, Dither, Barcode, Hri } = require('./lib/receipt');
const { Printer, open, listPrinters, probeNetwork } = require('./lib/printer');
const { Spool, Delivery, JobState, Resolve } = require('./lib/spool');
const native = require('./lib/native');

/** The loaded TilloroEx's version, "MAJOR.MINOR.PATCH". */
function version() {
  return native.tilloroex().TlVersion() || '';
}

/** Set in status.answered when the flags came from the port status. */
const ANSWERED_PORT_STATUS = 0x100;

module.exports = {
  open, listPrinters, probeNetwork, version, Printer, Receipt, TilloroError, ErrorCode, LibraryNotFound: native.LibraryNotFound,
  Align, Style, Dither, Barcode, Hri, ANSWERED_PORT_STATUS, Spool, Delivery, JobState, Resolve,
};

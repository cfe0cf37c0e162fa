'use strict';
// tilloroex: receipt printers from Node.js. See README.md and index.d.ts.

const { ErrorCode, TilloroError } = require('./lib/errors');
const { Receipt, Align, Style, Dither, Barcode, QrModel, Hri, Line, Overflow, VerticalAlign, CellStyle } = require('./lib/receipt');
const { Printer, open, listPrinters, probeNetwork, useDriver } = require('./lib/printer');
const { Spool, Delivery, JobState, Resolve } = require('./lib/spool');
const { StatusWatch, Push, ANSWERED_PUSHED } = require('./lib/watch');
const { Hotplug, hotplug } = require('./lib/hotplug');
const { setLogCallback, LOG_ERROR, LOG_INFO } = require('./lib/log');
const native = require('./lib/native');

/** The loaded TilloroEx's version, "MAJOR.MINOR.PATCH". */
function version() {
  return native.tilloroex().TlVersion() || '';
}

/** Set in status.answered when the flags came from the port status. */
const ANSWERED_PORT_STATUS = 0x100;

module.exports = {
  open, listPrinters, probeNetwork, version, Printer, Receipt, TilloroError, ErrorCode, LibraryNotFound: native.LibraryNotFound,
  Align, Style, Dither, Barcode, QrModel, Hri, Line, Overflow, VerticalAlign, CellStyle, ANSWERED_PORT_STATUS, ANSWERED_PUSHED, Push, Spool, Delivery, JobState, Resolve,
  StatusWatch, hotplug, Hotplug, setLogCallback, LOG_ERROR, LOG_INFO, useDriver,
};

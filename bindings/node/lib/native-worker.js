'use strict';
// The thread that makes one printer's C calls (or a spool's, or one
// listing's), so that
// none of them blocks the event loop. It runs the calls one at a time, in
// the order they were posted, and reads TlLastError on the same thread
// right after a call fails: the library keeps the last error per thread.
//
// Messages in: { seq, op, args }. Out: { seq, value } or { seq, error },
// the error a plain { code, reason, status?, written? } (a TilloroError on
// the other side), or { message } for a failure that is not the library's.

const { parentPort } = require('node:worker_threads');
const native = require('./native');

const CHUNK = 1 << 30; // TlWrite takes an int length

let lib = null;
let handle = null;

function lastError(extra = {}) {
  return { tilloro: true, code: lib.TlLastError(), reason: lib.TlLastErrorMessage() || '', ...extra };
}

const status = native.decodeStatus;

function live() {
  if (!handle) throw { message: 'the printer has been closed' };
  return handle;
}

function takeList(list) {
  if (!list) throw lastError();
  try {
    const fields = ['kind', 'address', 'vendorId', 'productId', 'serial', 'manufacturer', 'product', 'path',
      'port', 'queue'];
    const printers = [];
    for (let index = 0; index < lib.TlPrinterCount(list); index++) {
      const entry = {};
      fields.forEach((field, number) => { entry[field] = lib.TlPrinterField(list, index, number) || ''; });
      printers.push(entry);
    }
    return printers;
  } finally {
    lib.TlFreePrinterList(list);
  }
}

// TL_JOB_... as the package names them.
const JOB_STATES = ['queued', 'sending', 'printed', 'unknown', 'failed', 'dropped'];

function jobState(value) {
  return value < 0 ? null : (JOB_STATES[value] || String(value));
}

// A NUL-terminated id the library wrote into a 32-byte buffer.
function idText(buffer) {
  const end = buffer.indexOf(0);
  return Buffer.from(buffer.subarray(0, end < 0 ? buffer.length : end)).toString('utf8');
}

const ops = {
  open(address) {
    const opened = lib.TlOpenUriW(address);
    if (!opened) throw lastError();
    handle = opened;
  },
  write(bytes) {
    const data = new Uint8Array(bytes);
    let sent = 0;
    while (sent < data.length) {
      const chunk = data.subarray(sent, Math.min(sent + CHUNK, data.length));
      const count = lib.TlWrite(live(), chunk, chunk.length);
      if (count > 0) sent += count;
      if (count !== chunk.length) throw lastError({ written: sent });
    }
    return sent;
  },
  read(size) {
    const buffer = new Uint8Array(size);
    const count = lib.TlRead(live(), buffer, size);
    if (count < 0) throw lastError();
    return buffer.slice(0, count);
  },
  status(timeoutMs) {
    const s = {};
    if (lib.TlQueryStatus(live(), timeoutMs, s) <= 0) throw lastError({ status: status(s) });
    return status(s);
  },
  portStatus() {
    const value = lib.TlPortStatus(live());
    if (value < 0) throw lastError();
    return value;
  },
  waitPrinted(id, timeoutMs) {
    const s = {};
    if (lib.TlWaitPrinted(live(), id, timeoutMs, s) !== 1) throw lastError({ status: status(s) });
  },
  // The status watch (watch.js): callback is the address of a function
  // registered on the main thread.
  watch(callback, kinds) {
    const watching = lib.TlWatchStatus(live(), kinds, callback, null);
    if (!watching) throw lastError();
    return watching;
  },
  unwatch(watching) {
    lib.TlUnwatchStatus(watching);
  },
  // After the watch told a lost connection (whose reason stays on the
  // watch's thread): what the connection says when asked.
  lostReason(timeoutMs) {
    const s = {};
    return lib.TlQueryStatus(live(), timeoutMs, s) > 0 ? null : lib.TlLastErrorMessage() || '';
  },
  hotplugStart(callback) {
    const monitor = lib.TlHotplugStart(callback, null);
    if (!monitor) throw lastError();
    return monitor;
  },
  hotplugStop(monitor) {
    lib.TlHotplugStop(monitor);
  },
  close(abandon) {
    const closing = handle;
    handle = null;
    if (!closing) return;
    (abandon ? lib.TlAbandon : lib.TlClose)(closing);
    // With a driver without the "CloseResult" entry the close leaves the
    // last error as it was; after the calls above that is no error.
    if (lib.TlLastError() !== 0) throw lastError();
  },
  useDriver(driverPath) {
    if (lib.TlApiInitW(driverPath) !== 1) throw lastError();
  },
  listPrinters() {
    return takeList(lib.TlListPrinters());
  },
  probeNetwork(range, port, timeoutMs) {
    return takeList(lib.TlProbeNetwork(range, port, timeoutMs));
  },

  // The spool's calls take its handle: a spool's waits run on threads of
  // their own, beside the one that makes its other calls.
  spoolOpen(directory, address, delivery) {
    const spool = lib.TlSpoolOpen(directory, address, delivery);
    if (!spool) throw lastError();
    return spool;
  },
  spoolSubmit(spool, bytes) {
    const data = new Uint8Array(bytes);
    const id = new Uint8Array(32);
    if (lib.TlSpoolSubmit(spool, data, data.length, id) !== 1) throw lastError();
    return idText(id);
  },
  spoolState(spool, id) {
    return jobState(lib.TlSpoolState(spool, id));
  },
  spoolWait(spool, id, timeoutMs) {
    const state = lib.TlSpoolWait(spool, id, timeoutMs);
    if (state < 0) throw lastError();
    return jobState(state);
  },
  spoolResolve(spool, id, how) {
    if (lib.TlSpoolResolve(spool, id, how) !== 1) throw lastError();
  },
  spoolJobs(spool) {
    const jobs = [];
    const id = new Uint8Array(32);
    for (let index = 0; ; index++) {
      const state = lib.TlSpoolJobAt(spool, index, id);
      if (state < 0) return jobs;
      jobs.push({ id: idText(id), state: jobState(state) });
    }
  },
  spoolReason(spool, id) {
    const reason = lib.TlSpoolReason(spool, id);
    return reason === null ? null : reason;
  },
  spoolProblems(spool) {
    const problems = [];
    for (let index = 0; ; index++) {
      const problem = lib.TlSpoolProblem(spool, index);
      if (problem === null) return problems;
      problems.push(problem);
    }
  },
  spoolClose(spool) {
    lib.TlSpoolClose(spool);
  },
};

parentPort.on('message', ({ seq, op, args }) => {
  try {
    if (!lib) lib = native.tilloroex();
    const value = ops[op](...args);
    parentPort.postMessage({ seq, value });
  } catch (error) {
    const plain = error && error.tilloro ? error
      : { message: (error && error.message) || String(error), name: error && error.name };
    parentPort.postMessage({ seq, error: plain });
  }
});

'use strict';
// An open printer. Its C calls run on a worker thread of its own
// (native-worker.js), so that a write, a status request, a wait for print
// confirmation or a close never blocks the event loop, and the calls on one
// printer run one at a time, in the order they were made.

const { start, once } = require('./thread');
const { Receipt } = require('./receipt');
const { StatusWatch } = require('./watch');

// A printer collected without a close: its worker closes the connection and ends.
const unclosed = new FinalizationRegistry((thread) => {
  thread.call('close', [false]).catch(() => {}).finally(() => thread.end());
});

// The bytes of a Receipt or of bytes, as a copy of their own (whose
// buffer is then handed over to a worker thread).
function copyOf(data) {
  return Uint8Array.from(bytesOf(data));
}

function bytesOf(data) {
  if (data instanceof Receipt) return data.bytes();
  if (typeof data === 'string') throw new TypeError('write() takes bytes or a Receipt, not a string');
  if (ArrayBuffer.isView(data)) return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
  if (data instanceof ArrayBuffer) return new Uint8Array(data);
  if (Array.isArray(data)) return Uint8Array.from(data);
  throw new TypeError('write() takes a Buffer, a Uint8Array, an ArrayBuffer, an array of bytes or a Receipt');
}

class Printer {
  /** Use tilloro.open(address). */
  constructor(thread, address) {
    this._thread = thread;
    this.address = address;
    this._watches = new Set();
    unclosed.register(this, thread, this);
  }

  _call(op, args, transfer) {
    if (!this._thread) return Promise.reject(new Error('the printer has been closed'));
    return this._thread.call(op, args, transfer);
  }

  /**
   * Sends a Receipt's bytes, or bytes; resolves to how many were sent.
   * Rejects with a TilloroError (its `written` set) when the printer took
   * fewer: it stopped taking bytes for the I/O timeout, or the connection failed.
   */
  async write(data) {
    const bytes = copyOf(data);
    return this._call('write', [bytes.buffer], [bytes.buffer]);
  }

  /**
   * Up to `size` bytes the printer sent, as a Buffer, waiting up to the I/O
   * timeout for the first (empty when nothing came in time).
   */
  async read(size = 256) {
    if (!Number.isInteger(size) || size <= 0) return Buffer.alloc(0);
    const bytes = await this._call('read', [size]);
    return Buffer.from(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  }

  /**
   * Asks DLE EOT 1 to 4 and resolves to the decoded status. Rejects with a
   * TilloroError ("no answer", its `status` the flags known) when the
   * printer answered none of them, or for a print queue.
   */
  status(timeoutMs = 2000) {
    return this._call('status', [timeoutMs]);
  }

  /** The IEEE 1284 status byte of a USB or parallel printer. */
  portStatus() {
    return this._call('portStatus', []);
  }

  /**
   * Waits, on the printer's thread, until the printer confirms it printed
   * everything up to the receipt's confirm(id). Rejects with a TilloroError
   * carrying the reason ("paper out", "cover open", "no answer", ...) and
   * the status then asked when it does not within timeoutMs.
   */
  waitPrinted(id, timeoutMs = 10000) {
    return this._call('waitPrinted', [String(id), timeoutMs]);
  }

  /**
   * Watches the printer's status: callback({ event, status, error, pushed })
   * runs on the event loop, first with event 'changed' and the current
   * status, then at each change, and once with 'disconnected' and a
   * TilloroError (code DISCONNECTED) when the connection fails, which ends
   * the watch. The printer is asked to push the kinds given (Push; 0: all
   * four), or asked every 2 s when it pushes nothing (pushed false).
   * Resolves to the watch, whose end() ends it; closing the printer ends
   * it too. The watch keeps the program running until it ends. What the
   * callback throws is an uncaught exception, as in any event handler. While it
   * is on, status() answers at once from what it learnt and waitPrinted
   * fails as soon as the printer says it cannot print. Rejects for a print
   * queue (NOT_SUPPORTED) or a printer watched already (BAD_ARGUMENT).
   */
  async watchStatus(callback, kinds = 0) {
    if (typeof callback !== 'function') throw new TypeError('watchStatus() takes a callback function');
    const watch = await StatusWatch._start(this, callback, kinds);
    this._watches.add(watch); // until it ends
    return watch;
  }

  /**
   * Closes the connection, delivering what is still on its way. Rejects with
   * a TilloroError when the close could not confirm it. A second close does nothing.
   */
  close() {
    return this._end(false);
  }

  /** Closes the connection; a print queue's job is withdrawn instead of printed. */
  abandon() {
    return this._end(true);
  }

  async _end(abandon) {
    const thread = this._thread;
    if (!thread) return;
    this._thread = null;
    unclosed.unregister(this);
    await Promise.allSettled([...this._watches].map((watch) => watch.end()));
    try {
      await thread.call('close', [abandon]);
    } finally {
      await thread.end();
    }
  }
}

/**
 * Opens the printer at an address ("tcp://HOST[:PORT]", "serial:DEVICE?baud=N",
 * "lpt:DEVICE", "usb://VVVV:PPPP", "queue:NAME"). Rejects with a TilloroError
 * carrying the reason when it cannot be opened.
 */
async function open(address) {
  if (typeof address !== 'string') throw new TypeError('open() takes an address string');
  const { thread } = await start('open', [address]);
  return new Printer(thread, address);
}

/** The printers and ports attached to this machine, as `tilloro list` shows them. */
function listPrinters() {
  return once('listPrinters', []);
}

/** The hosts of an IPv4 range that accept a connection on port. */
function probeNetwork(range, port = 9100, timeoutMs = 500) {
  return once('probeNetwork', [String(range), port, timeoutMs]);
}

/**
 * Binds the printer driver library at path (null: the default one) unless
 * one is bound already; call it before the first open. A path that cannot
 * be loaded falls back to the default library. Rejects with a TilloroError
 * when no driver is bound.
 */
function useDriver(driverPath) {
  if (driverPath !== null && typeof driverPath !== 'string') {
    return Promise.reject(new TypeError('useDriver() takes a path or null'));
  }
  return once('useDriver', [driverPath]);
}

module.exports = { Printer, open, listPrinters, probeNetwork, useDriver, copyOf };

'use strict';
// Status events: a printer that stays connected tells its changes
// (printer.watchStatus, over TlWatchStatus and TlUnwatchStatus).
//
// The watch is started on the printer's own thread (ordered with its
// other calls and its close) and ended on a thread of its own, so that
// an end does not wait behind a long waitPrinted.

const native = require('./native');
const { once } = require('./thread');
const { LibraryCallback } = require('./callback');
const { ErrorCode, TilloroError } = require('./errors');

const CHANGED = 1; // TL_STATUS_CHANGED
const DISCONNECTED = 2; // TL_STATUS_DISCONNECTED
const ANSWERED_PUSHED = 0x200; // in status.answered: pushed by the printer

/** The kinds of status a printer is asked to push (TL_PUSH_..., the bits of GS a); 0: all. */
const Push = Object.freeze({ ALL: 0, DRAWER: 1, ONLINE: 2, ERROR: 4, PAPER: 8 });

class StatusWatch {
  /** Use printer.watchStatus(callback). */
  constructor(printer, callback) {
    this._printer = printer;
    this._callback = callback;
    this._ended = false;
    this._ending = null;
    this.error = null;
    this._native = new LibraryCallback('TlStatusCallback *', (event, pointer) => this._receive(event, pointer));
    this._started = null;
  }

  static async _start(printer, callback, kinds) {
    const watch = new StatusWatch(printer, callback);
    watch._started = printer._call('watch', [watch._native.pointer, kinds]);
    try {
      await watch._started;
    } catch (error) {
      watch._ended = true;
      watch._native.release();
      throw error;
    }
    return watch;
  }

  // On the main thread while the watch's thread waits: the status is copied here.
  _receive(event, pointer) {
    const status = native.decodeStatus(native.ffi().decode(pointer, 'TlPrinterStatus'));
    if (event === DISCONNECTED) {
      this._lost(status);
    } else {
      setImmediate(() => this._tell(event === CHANGED ? 'changed' : String(event), status, null));
    }
  }

  // The watch's own reason stays on its thread: the error says what the
  // connection answers when asked next. The watch is then ended, which
  // frees it and lets the program finish.
  async _lost(status) {
    let reason = null;
    try {
      reason = await this._printer._call('lostReason', [500]);
    } catch (error) {
      // the printer was closed meanwhile
    }
    this.error = new TilloroError(ErrorCode.DISCONNECTED,
      reason || `${this._printer.address}: the connection was lost`, status);
    this._tell('disconnected', status, this.error);
    await this.end();
  }

  _tell(event, status, error) {
    if (this._ended) return;
    this._callback({ event, status, error, pushed: (status.answered & ANSWERED_PUSHED) !== 0 });
  }

  /** False once ended, or once the connection was lost. */
  get running() {
    return !this._ended && this.error === null;
  }

  /**
   * Ends the watch (the printer is told to push no more); resolves once no
   * callback runs, and none will follow. Again: the same promise.
   */
  end() {
    if (!this._ending) {
      this._ended = true;
      this._ending = (async () => {
        let watching = null;
        try {
          watching = await this._started;
        } catch (error) {
          return; // it never started
        }
        try {
          await once('unwatch', [watching]);
        } finally {
          this._native.release();
          this._printer._watches.delete(this);
        }
      })();
    }
    return this._ending;
  }
}

module.exports = { StatusWatch, Push, ANSWERED_PUSHED };

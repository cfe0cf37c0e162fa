'use strict';
// The USB hot-plug monitor (tilloro.hotplug, over TlHotplugStart and
// TlHotplugStop): started and stopped on worker threads, its callback on
// the event loop (callback.js).

const native = require('./native');
const { once } = require('./thread');
const { LibraryCallback } = require('./callback');

const EVENTS = { 1: 'arrived', 2: 'removed' }; // TL_USB_ARRIVED, TL_USB_REMOVED

class Hotplug {
  /** Use tilloro.hotplug(callback). */
  constructor(callback) {
    this._callback = callback;
    this._stopping = null;
    this._native = new LibraryCallback('TlHotplugCallback *', (event, pointer) => this._receive(event, pointer));
    this._started = once('hotplugStart', [this._native.pointer]);
  }

  // On the main thread while the monitor's thread waits: the device is copied here.
  _receive(event, pointer) {
    let device = null;
    if (pointer) {
      const d = native.ffi().decode(pointer, 'TlUsbDeviceInfo');
      device = { vendorId: d.vendorId, productId: d.productId, serialNumber: d.serialNumber || '', path: d.path || '' };
    }
    setImmediate(() => {
      if (!this._stopping) this._callback(EVENTS[event] || String(event), device);
    });
  }

  /** False once stop() was called. */
  get running() {
    return this._stopping === null;
  }

  /** Stops the monitor; resolves once no callback runs, and none will follow. Again: the same promise. */
  stop() {
    if (!this._stopping) {
      this._stopping = (async () => {
        let monitor = null;
        try {
          monitor = await this._started;
        } catch (error) {
          this._native.release();
          return;
        }
        try {
          await once('hotplugStop', [monitor]);
        } finally {
          this._native.release();
        }
      })();
    }
    return this._stopping;
  }
}

/**
 * Starts a USB hot-plug monitor: callback(event, device) runs on the event
 * loop for every USB device plugged in ('arrived') or removed ('removed'),
 * with { vendorId, productId, serialNumber, path } (-1 or '' where the
 * platform does not say), or null where the platform does not say which
 * device. Resolves to the monitor, whose stop() ends it; it keeps the
 * program running until then. Rejects with a TilloroError when no monitor
 * can be started.
 */
async function hotplug(callback) {
  if (typeof callback !== 'function') throw new TypeError('hotplug() takes a callback function');
  const monitor = new Hotplug(callback);
  try {
    await monitor._started;
  } catch (error) {
    monitor._stopping = Promise.resolve();
    monitor._native.release();
    throw error;
  }
  return monitor;
}

module.exports = { Hotplug, hotplug };

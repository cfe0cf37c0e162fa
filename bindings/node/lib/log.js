'use strict';
// TilloroEx's debug log handed to a JavaScript function (TlSetLogCallback).
//
// One function is registered with the library, once, and forwards each
// line to the program's current callback on the event loop (callback.js):
// a line being logged on another thread while the callback is replaced
// still reaches a live function. It does not keep the program running.

const native = require('./native');
const { LibraryCallback } = require('./callback');

const LOG_ERROR = 1; // TL_LOG_ERROR: only failed calls
const LOG_INFO = 2; // TL_LOG_INFO: also every bind, open, close and status answer

let current = null;
let forwarder = null;

function setCallback(pointer, level) {
  native.tilloroex().TlSetLogCallback(pointer, level, null);
}

/**
 * Hands the lines of TilloroEx's debug log to callback(level, line) on the
 * event loop; null stops them.
 */
function setLogCallback(callback, level = LOG_INFO) {
  if (callback !== null && typeof callback !== 'function') {
    throw new TypeError('setLogCallback() takes a function or null');
  }
  current = callback;
  if (callback === null) {
    if (forwarder) setCallback(null, LOG_ERROR);
    return;
  }
  if (!forwarder) {
    forwarder = new LibraryCallback('TlLogCallback *', (lineLevel, line) => {
      const text = line || '';
      setImmediate(() => {
        if (current) current(lineLevel, text);
      });
    }, { keepAlive: false });
    // No line may be queued to a main thread that is going away.
    process.once('exit', () => setCallback(null, LOG_ERROR));
  }
  setCallback(forwarder.pointer, level);
}

module.exports = { setLogCallback, LOG_ERROR, LOG_INFO };

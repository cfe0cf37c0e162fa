'use strict';
// A JavaScript function that the library calls from a thread of its own
// (a status watch's, the hot-plug monitor's, whichever thread logs).
//
// koffi queues each such call to the event loop of the thread that
// registered the function (here always the main thread) and holds the
// library's thread until it has run. So the function registered here only
// copies what the call carries, and the program's own function runs on a
// later turn of the loop (setImmediate): the library's thread never waits
// for the program, and what the program's function throws surfaces as
// any uncaught exception of an event does. The C calls that start and
// stop the library's threads run on worker threads (thread.js), never on
// the main thread, which must stay free to take the queued calls: a stop
// waits for the call in progress.

const native = require('./native');

class LibraryCallback {
  /**
   * Registers receive(...args) as a function of the C type `type`
   * ('TlStatusCallback *', ...). With keepAlive the program keeps running,
   * as with an open socket, until release().
   */
  constructor(type, receive, { keepAlive = true } = {}) {
    const k = native.ffi();
    // Loaded here too, for good: a library loaded only by worker threads
    // is unloaded when the last of them ends, under the library's own
    // thread (a monitor started on a worker that has ended since).
    native.tilloroex();
    this.pointer = k.register((...args) => receive(...args), type);
    this.timer = keepAlive ? setInterval(() => {}, 0x7fffffff) : null;
  }

  /** Frees the registration: only once the library can call it no more. */
  release() {
    if (this.pointer === null) return;
    if (this.timer) clearInterval(this.timer);
    native.ffi().unregister(this.pointer);
    this.pointer = null;
  }
}

module.exports = { LibraryCallback };

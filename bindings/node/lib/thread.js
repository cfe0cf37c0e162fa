'use strict';
// A worker thread that makes C calls (native-worker.js), and the calls
// waiting for it. It keeps the process alive only while a call waits: a
// printer or spool left open does not hold a program that has finished.

const path = require('node:path');
const { Worker } = require('node:worker_threads');
const { fromPlain } = require('./errors');
const { LibraryNotFound } = require('./native');

const WORKER = path.join(__dirname, 'native-worker.js');

// The worker's plain error as the error it was there.
function failure(error) {
  if (error.tilloro) return fromPlain(error);
  if (error.name === 'LibraryNotFound') return new LibraryNotFound(error.message);
  return Object.assign(new Error(error.message), { name: error.name || 'Error' });
}

class Thread {
  constructor() {
    this.worker = new Worker(WORKER);
    this.worker.unref();
    this.pending = new Map();
    this.seq = 0;
    this.worker.on('message', ({ seq, value, error }) => {
      const call = this.pending.get(seq);
      this.pending.delete(seq);
      if (this.pending.size === 0) this.worker.unref();
      if (!call) return;
      if (error) call.reject(failure(error));
      else call.resolve(value);
    });
    const fail = (error) => {
      for (const call of this.pending.values()) call.reject(error);
      this.pending.clear();
    };
    this.worker.on('error', fail);
    this.worker.on('exit', () => fail(new Error('the worker thread has ended')));
  }

  /** Runs op(...args) of native-worker.js on the thread; calls run in the order made. */
  call(op, args = [], transfer = []) {
    return new Promise((resolve, reject) => {
      const seq = ++this.seq;
      this.pending.set(seq, { resolve, reject });
      this.worker.ref();
      this.worker.postMessage({ seq, op, args }, transfer);
    });
  }

  end() {
    return this.worker.terminate();
  }
}

/**
 * A new thread that ran op(...args) first (an open): resolves to
 * { thread, value }; when the op fails the thread ends and the promise
 * rejects with the failure.
 */
async function start(op, args) {
  const thread = new Thread();
  try {
    return { thread, value: await thread.call(op, args) };
  } catch (error) {
    await thread.end();
    throw error;
  }
}

/** op(...args) on a thread of its own, which ends with the call. */
async function once(op, args) {
  const thread = new Thread();
  try {
    return await thread.call(op, args);
  } finally {
    await thread.end();
  }
}

module.exports = { Thread, start, once };

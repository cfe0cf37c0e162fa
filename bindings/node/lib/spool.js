'use strict';
// The durable receipt spool (TilloroSpool.h): receipts submitted to a
// directory on the local disk, sent by the library's own worker thread to
// the printer in order, each with a print confirmation request, and kept
// while the printer is off, out of paper or rebooting.
//
// The spool's calls run on a thread of the package (native-worker.js), in
// order; each wait() on a thread of its own, so that a long wait holds up
// neither the event loop nor the spool's other calls (the library's spool
// takes calls from several threads at once).

const { Thread, start } = require('./thread');
const { copyOf } = require('./printer');

/** How the spool treats a job the printer took without confirming it. */
const Delivery = Object.freeze({ AT_MOST_ONCE: 'at-most-once', AT_LEAST_ONCE: 'at-least-once' });
const DELIVERY = { 'at-most-once': 0, 'at-least-once': 1 };

/** A job's states (TL_JOB_...). */
const JobState = Object.freeze({
  QUEUED: 'queued', SENDING: 'sending', PRINTED: 'printed', UNKNOWN: 'unknown', FAILED: 'failed', DROPPED: 'dropped',
});

/** How spool.resolve settles a job (TL_RESOLVE_...). */
const Resolve = Object.freeze({ REPRINT_AS_COPY: 'reprint-as-copy', DROP: 'drop' });
const RESOLVE = { 'reprint-as-copy': 1, drop: 2 };

// A spool collected without a close: its worker thread closes it.
const unclosed = new FinalizationRegistry(({ thread, handle }) => {
  thread.call('spoolClose', [handle]).catch(() => {}).finally(() => thread.end());
});

class Spool {
  /**
   * Opens the spool in directory (created if missing, its parent must
   * exist). With an address, the library's worker sends its jobs to that
   * printer under the delivery rule; with null, the spool is only
   * submitted to and read. Rejects with a TilloroError (BAD_ARGUMENT for
   * an empty directory, a malformed or print queue address; IO for a
   * directory that cannot be created or locked).
   */
  static async open(directory, address = null, { delivery = Delivery.AT_MOST_ONCE } = {}) {
    if (!(delivery in DELIVERY)) throw new TypeError(`delivery is "${Delivery.AT_MOST_ONCE}" or "${Delivery.AT_LEAST_ONCE}"`);
    const { thread, value: handle } = await start('spoolOpen',
      [String(directory), address === null ? null : String(address), DELIVERY[delivery]]);
    return new Spool(thread, handle, String(directory));
  }

  /** Use Spool.open. */
  constructor(thread, handle, directory) {
    this._thread = thread;
    this._handle = handle;
    this._waits = new Set();
    this.directory = directory;
    unclosed.register(this, { thread, handle }, this);
  }

  _call(op, ...args) {
    if (!this._thread) return Promise.reject(new Error('the spool has been closed'));
    return this._thread.call(op, [this._handle, ...args]);
  }

  /**
   * Stores a receipt (a Receipt or its bytes) as a new job at the end of the
   * queue; resolves to its id once the job is on the disk.
   */
  async submit(data) {
    return this._call('spoolSubmit', copyOf(data));
  }

  /** The job's state (a JobState), read from the disk; null for an id not in the spool. */
  state(id) {
    return this._call('spoolState', String(id));
  }

  /**
   * Waits up to timeoutMs until the job has left "queued" and "sending",
   * and resolves to its state then (still "queued" or "sending" when the
   * time ran out). Rejects with a TilloroError for an id not in the spool.
   */
  wait(id, timeoutMs) {
    if (!this._thread) return Promise.reject(new Error('the spool has been closed'));
    const thread = new Thread();
    const waiting = thread.call('spoolWait', [this._handle, String(id), timeoutMs])
      .finally(() => thread.end());
    const done = waiting.catch(() => {});
    this._waits.add(done);
    done.finally(() => this._waits.delete(done));
    return waiting;
  }

  /**
   * Settles a job: "reprint-as-copy" queues an "unknown" job again, to be
   * printed with a line "COPY" at its top; "drop" drops a queued, unknown
   * or failed job. Rejects with a TilloroError whose reason says why when
   * the job's state does not allow it.
   */
  resolve(id, how) {
    if (!(how in RESOLVE)) return Promise.reject(new TypeError(`how is "${Resolve.REPRINT_AS_COPY}" or "${Resolve.DROP}"`));
    return this._call('spoolResolve', String(id), RESOLVE[how]);
  }

  /** The jobs in queue order, as { id, state }. */
  jobs() {
    return this._call('spoolJobs');
  }

  /** One line on why the job is in its state ("held: paper out", ...); "" for nothing, null for an unknown id. */
  reason(id) {
    return this._call('spoolReason', String(id));
  }

  /** The files of the directory that are damaged or not the spool's, one line each. */
  problems() {
    return this._call('spoolProblems');
  }

  /**
   * Stops the library's worker and closes the spool, once the waits still
   * running have ended. A job the printer has taken is waited for first; a
   * job held for a printer that is not ready stays queued. A second close
   * does nothing.
   */
  async close() {
    const thread = this._thread;
    if (!thread) return;
    this._thread = null;
    unclosed.unregister(this);
    await Promise.all([...this._waits]);
    try {
      await thread.call('spoolClose', [this._handle]);
    } finally {
      await thread.end();
    }
  }
}

module.exports = { Spool, Delivery, JobState, Resolve };

'use strict';
// Status events (printer.watchStatus) from the virtual printer, whose state
// its control port changes while the watch is on.

const test = require('node:test');
const assert = require('node:assert/strict');
const { tilloro, withPrinter } = require('./helpers');

/** A watch's callback: what it was told, in order; next() waits for the next change. */
function changes() {
  const seen = [];
  const waiting = [];
  const callback = (change) => {
    if (waiting.length) waiting.shift()(change);
    else seen.push(change);
  };
  callback.next = (timeoutMs = 5000) => {
    if (seen.length) return Promise.resolve(seen.shift());
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`no status change within ${timeoutMs} ms`)), timeoutMs);
      waiting.push((change) => { clearTimeout(timer); resolve(change); });
    });
  };
  callback.none = async (ms) => {
    await new Promise((resolve) => setTimeout(resolve, ms));
    assert.deepEqual(seen, [], 'no change after the watch ended');
  };
  return callback;
}

test('each change of the printer reaches the callback on the event loop', () => withPrinter(['--control', '0'],
  async (virtual) => {
    const printer = await tilloro.open(virtual.address);
    const seen = changes();
    const watch = await printer.watchStatus(seen);
    const first = await seen.next();
    assert.equal(first.event, 'changed');
    assert.equal(first.error, null);
    assert.ok(first.pushed);
    assert.equal(first.status.answered, tilloro.ANSWERED_PUSHED);
    assert.deepEqual([first.status.online, first.status.paperOut, first.status.coverOpen], [true, false, false]);

    await virtual.control('paper-out');
    const out = await seen.next();
    assert.deepEqual([out.status.paperOut, out.status.online], [true, false]);
    assert.equal((await printer.status()).paperOut, true); // at once, from what the watch learnt
    await virtual.control('cover-open');
    assert.equal((await seen.next()).status.coverOpen, true);
    assert.ok(watch.running);

    await watch.end();
    assert.ok(!watch.running);
    await virtual.control('paper-in');
    await seen.none(500);
    assert.equal(watch.end(), watch.end()); // again: the same promise
    await printer.close();
  }));

test('a lost connection ends the watch with the reason', () => withPrinter(['--control', '0'], async (virtual) => {
  const printer = await tilloro.open(virtual.address);
  const seen = changes();
  const watch = await printer.watchStatus(seen);
  await seen.next();
  await virtual.control('reboot'); // every connection dropped without a word
  const lost = await seen.next();
  assert.equal(lost.event, 'disconnected');
  assert.equal(lost.status.online, null);
  assert.ok(lost.error instanceof tilloro.TilloroError);
  assert.equal(lost.error.code, tilloro.ErrorCode.DISCONNECTED);
  assert.match(lost.error.reason, /127\.0\.0\.1/);
  assert.equal(watch.error, lost.error);
  assert.ok(!watch.running);
  await watch.end();
  await assert.rejects(printer.close(), tilloro.TilloroError);
}));

test('a second watch is refused, and closing the printer ends the watch', () => withPrinter(['--control', '0'],
  async (virtual) => {
    const printer = await tilloro.open(virtual.address);
    const seen = changes();
    const watch = await printer.watchStatus(seen, tilloro.Push.PAPER);
    await seen.next();
    await assert.rejects(printer.watchStatus(() => {}), (error) => {
      assert.equal(error.code, tilloro.ErrorCode.BAD_ARGUMENT);
      assert.match(error.reason, /watched already/);
      return true;
    });
    await assert.rejects(printer.watchStatus('not a function'), TypeError);
    await printer.close();
    assert.ok(!watch.running);
    await virtual.control('paper-out');
    await seen.none(500);
    await assert.rejects(printer.watchStatus(() => {}), /closed/);
  }));

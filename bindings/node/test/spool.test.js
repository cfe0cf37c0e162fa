'use strict';
// The spool through the installed package, sending to the virtual printer.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { tilloro, VirtualPrinter, readmeReceipt } = require('./helpers');

function spoolDirectory(t) {
  const parent = fs.mkdtempSync(path.join(os.tmpdir(), 'tilloro-node-spool-'));
  t.after(() => fs.rmSync(parent, { recursive: true, force: true }));
  return path.join(parent, 'spool');
}

test('a submitted receipt is printed with confirmation', async (t) => {
  const virtual = await VirtualPrinter.start();
  t.after(() => virtual.stop());
  const spool = await tilloro.Spool.open(spoolDirectory(t), virtual.address);
  const receipt = readmeReceipt();
  const id = await spool.submit(receipt);
  assert.match(id, /^\S{1,31}$/);
  assert.equal(await spool.wait(id, 20000), tilloro.JobState.PRINTED);
  assert.equal(await spool.state(id), 'printed');
  assert.deepEqual(await spool.jobs(), [{ id, state: 'printed' }]);
  assert.deepEqual(await spool.problems(), []);
  await spool.close();
  await spool.close();
  await assert.rejects(spool.state(id), /closed/);
  const job = await virtual.job();
  assert.ok(job.includes(receipt.bytes().subarray(0, 40)));
});

test('a paper-out printer holds the queue, and a long wait holds up no other call', async (t) => {
  const virtual = await VirtualPrinter.start('--paper-out');
  t.after(() => virtual.stop());
  const spool = await tilloro.Spool.open(spoolDirectory(t), virtual.address);
  const first = await spool.submit(Buffer.from('first receipt\n'));
  const waiting = spool.wait(first, 2500);
  const started = Date.now();
  const second = await spool.submit(readmeReceipt());
  assert.equal(await spool.state(second), 'queued');
  assert.ok(Date.now() - started < 2000, 'submit and state waited for the wait');
  assert.equal(await waiting, 'queued'); // still held when the time ran out
  assert.match(await spool.reason(first), /paper out/);
  await spool.resolve(second, tilloro.Resolve.DROP);
  assert.equal(await spool.state(second), 'dropped');
  const refused = await spool.resolve(first, tilloro.Resolve.REPRINT_AS_COPY).then(() => null, (e) => e);
  assert.ok(refused instanceof tilloro.TilloroError, String(refused)); // only an unknown job is reprinted
  assert.ok(refused.reason);
  await spool.close();
});

test('a spool without an address is only submitted to and read', async (t) => {
  const directory = spoolDirectory(t);
  const spool = await tilloro.Spool.open(directory);
  const id = await spool.submit([0x41, 0x0a]);
  assert.equal(await spool.wait(id, 200), 'queued');
  assert.equal(await spool.state('no-such-job'), null);
  assert.equal(await spool.reason('no-such-job'), null);
  await assert.rejects(spool.wait('no-such-job', 100), tilloro.TilloroError);
  await spool.close();
  // Reopened, the job is still there.
  const again = await tilloro.Spool.open(directory, null, { delivery: tilloro.Delivery.AT_LEAST_ONCE });
  assert.deepEqual(await again.jobs(), [{ id, state: 'queued' }]);
  await again.close();
});

test('a spool that cannot be opened rejects with the code and reason', async (t) => {
  const cases = [
    ['', 'tcp://127.0.0.1:9100', tilloro.ErrorCode.BAD_ARGUMENT],
    [spoolDirectory(t), 'nonsense://x', tilloro.ErrorCode.BAD_ARGUMENT],
    [spoolDirectory(t), 'queue:receipts', tilloro.ErrorCode.BAD_ARGUMENT],
    [path.join(spoolDirectory(t), 'no-parent', 'spool'), null, tilloro.ErrorCode.IO],
  ];
  for (const [directory, address, code] of cases) {
    const error = await tilloro.Spool.open(directory, address).then(() => null, (e) => e);
    assert.ok(error instanceof tilloro.TilloroError, `${directory} ${address}: ${error}`);
    assert.equal(error.code, code, `${directory} ${address}: ${error.reason}`);
    assert.ok(error.reason);
  }
});

'use strict';
// Printing through the installed package to the virtual printer on 127.0.0.1.

const test = require('node:test');
const assert = require('node:assert/strict');
const net = require('node:net');
const { tilloro, readmeReceipt, withPrinter } = require('./helpers');

// GS ( H fn 48 with the process id "0001": the print confirmation request.
const CONFIRM_0001 = Buffer.from('\x1d(H\x06\x0000' + '0001', 'latin1');

test('the README receipt is printed with confirmation', () => withPrinter([], async (virtual) => {
  const receipt = readmeReceipt();
  const bytes = receipt.bytes();
  const printer = await tilloro.open(virtual.address);
  assert.equal(await printer.write(receipt), bytes.length);
  await printer.waitPrinted('0001', 10000);
  const status = await printer.status();
  await printer.close();
  const job = await virtual.job();
  assert.ok(job.subarray(0, bytes.length).equals(bytes)); // then the status requests
  assert.ok(job.includes(Buffer.from('Gr\x81\xe1e, \xadol\x82!', 'latin1'))); // code page PC437
  assert.ok(job.includes(Buffer.from(`TOTAL ${'.'.repeat(37)} 4.30\n`, 'latin1')));
  assert.ok(bytes.subarray(-CONFIRM_0001.length).equals(CONFIRM_0001));
  assert.equal(status.answered, 0xf);
  assert.deepEqual(status.raw, [0x12, 0x12, 0x12, 0x12]);
  assert.deepEqual([status.online, status.paperOut, status.coverOpen, status.error], [true, false, false, false]);
}));

/** GS ( k with its two-byte length: one function of a QR code or PDF417 symbol. */
function symbolCommand(payload) {
  const bytes = Buffer.from(payload, 'latin1');
  return Buffer.concat([Buffer.from([0x1d, 0x28, 0x6b, bytes.length, 0]), bytes]);
}

test('the newer symbols reach the printer with each argument in its place', () => withPrinter([], async (virtual) => {
  const receipt = tilloro.Receipt.fromProfileText('symbols = qr micro-qr pdf417 barcode gs1\n')
    .style(tilloro.Style.SYMBOL_SPACING, 0)
    .barcode(tilloro.Barcode.CODE93, 'TILLORO-93', 60, 2)
    .qrModel('12345', tilloro.QrModel.MICRO, 5, 2)
    .pdf417Rows('TILLORO 0001', 2, 10, 5, 3, 4)
    .cut();
  const printer = await tilloro.open(virtual.address);
  await printer.write(receipt);
  await printer.close();
  const job = await virtual.job();
  assert.ok(job.equals(receipt.bytes()));
  // GS h height, GS w module width, GS k 72 (CODE93) with the data's length
  assert.ok(job.includes(Buffer.from('\x1dh\x3c\x1dw\x02\x1dk\x48\x0aTILLORO-93', 'latin1')), 'the CODE93 barcode');
  // model 3 (micro QR), module size, level 2 (Q), the data
  assert.ok(job.includes(Buffer.concat(['1A3\0', '1C\x05', '1E2', '1P012345'].map(symbolCommand))), 'the micro QR code');
  // columns, rows, module width, row height, level 5, the data
  assert.ok(job.includes(Buffer.concat(['0A\x02', '0B\x0a', '0C\x03', '0D\x04', '0E05', '0F\0', '0P0TILLORO 0001']
    .map(symbolCommand))), 'the PDF417 symbol with its rows');
  assert.ok(!job.includes(Buffer.from([0x1d, 0x4c])), 'no spacing: no symbol moved in by its quiet zone (GS L)');
}));

test('write takes any bytes and a Receipt', () => withPrinter([], async (virtual) => {
  const printer = await tilloro.open(virtual.address);
  const pieces = [Buffer.from('a Buffer\n'), new TextEncoder().encode('a Uint8Array\n'),
    new TextEncoder().encode('an ArrayBuffer\n').buffer, [0x61, 0x0a],
    new Uint8Array(Buffer.from('..a view into the middle..')).subarray(2, 24)];
  let total = 0;
  for (const piece of pieces) total += await printer.write(piece);
  await assert.rejects(printer.write('text'), TypeError);
  await printer.close();
  const job = await virtual.job();
  assert.equal(job.toString('latin1'),
    'a Buffer\na Uint8Array\nan ArrayBuffer\na\na view into the middle');
  assert.equal(total, job.length);
}));

test('a paper-out printer rejects waitPrinted with its reason', () =>
  withPrinter(['--paper-out'], async (virtual) => {
    const printer = await tilloro.open(virtual.address);
    await printer.write(readmeReceipt());
    const error = await printer.waitPrinted('0001', 5000).then(() => null, (e) => e);
    assert.ok(error instanceof tilloro.TilloroError, String(error));
    assert.equal(error.code, tilloro.ErrorCode.TIMED_OUT);
    assert.equal(error.codeName, 'TIMED_OUT');
    assert.match(error.reason, /paper out/);
    assert.match(error.message, /paper out/);
    assert.equal(error.status.paperOut, true);
    assert.equal(error.status.online, false);
    const status = await printer.status();
    assert.deepEqual([status.paperOut, status.online, status.coverOpen], [true, false, false]);
    await printer.close();
  }));

test('the event loop stays free while waitPrinted waits', () => withPrinter([], async (virtual) => {
  const printer = await tilloro.open(virtual.address);
  await printer.write(Buffer.from('a job that asks for no confirmation\n'));
  let ticks = 0;
  const timer = setInterval(() => { ticks += 1; }, 20);
  const started = Date.now();
  // No confirmation of "0009" ever comes: the wait lasts its whole timeout.
  const error = await printer.waitPrinted('0009', 1500).then(() => null, (e) => e);
  clearInterval(timer);
  const waited = Date.now() - started;
  assert.ok(error instanceof tilloro.TilloroError, String(error));
  assert.equal(error.code, tilloro.ErrorCode.TIMED_OUT);
  // The wait ran on the printer's thread: the timer kept firing all along
  // (a blocked loop would have run it once, after the wait).
  assert.ok(waited >= 1400, `waited ${waited} ms`);
  assert.ok(ticks >= 10, `${ticks} ticks in ${waited} ms`);
  await printer.close();
}));

test('a printer that answers no status request', () => withPrinter(['--no-status'], async (virtual) => {
  const printer = await tilloro.open(virtual.address);
  const error = await printer.status(300).then(() => null, (e) => e);
  await printer.close();
  assert.ok(error instanceof tilloro.TilloroError);
  assert.equal(error.code, tilloro.ErrorCode.TIMED_OUT);
  assert.match(error.reason, /no answer/);
  assert.equal(error.status.online, null);
}));

function closedPort() {
  return new Promise((resolve) => {
    const server = net.createServer().listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

test('an open that fails rejects with the code and reason', async () => {
  const cases = [
    [`tcp://127.0.0.1:${await closedPort()}?timeout=2000`, tilloro.ErrorCode.REFUSED, null],
    ['tcp://127.0.0.1:99999', tilloro.ErrorCode.BAD_ARGUMENT, '99999'],
    ['nonsense://x', tilloro.ErrorCode.BAD_ARGUMENT, 'nonsense'],
    ['tcp://127.1', tilloro.ErrorCode.BAD_ARGUMENT, '127.1'],
  ];
  for (const [address, code, quoted] of cases) {
    const error = await tilloro.open(address).then(() => null, (e) => e);
    assert.ok(error instanceof tilloro.TilloroError, `${address}: ${error}`);
    assert.equal(error.code, code, address);
    assert.ok(error.reason, address);
    if (quoted) assert.ok(error.reason.includes(quoted), error.reason);
  }
});

test('several printers wait at once, each on its own thread', () => withPrinter([], async (virtual) => {
  const printers = await Promise.all([1, 2, 3].map(() => tilloro.open(virtual.address)));
  const started = Date.now();
  const results = await Promise.allSettled(printers.map((p) => p.waitPrinted('0009', 1200)));
  const waited = Date.now() - started;
  assert.ok(results.every((r) => r.status === 'rejected' && r.reason.code === tilloro.ErrorCode.TIMED_OUT));
  assert.ok(waited < 3 * 1200, `the waits took ${waited} ms, as if one after another`);
  await Promise.all(printers.map((p) => p.close()));
}));

test('a closed printer refuses calls, and a second close does nothing', () => withPrinter([], async (virtual) => {
  const printer = await tilloro.open(virtual.address);
  await printer.write(Buffer.from('half a job'));
  await printer.close();
  await printer.close();
  await assert.rejects(printer.write(Buffer.from('more')), /closed/);
  await assert.rejects(printer.status(), /closed/);
  assert.equal((await virtual.job()).toString(), 'half a job');
}));

test('read gives what the printer sent', () => withPrinter([], async (virtual) => {
  const printer = await tilloro.open(`${virtual.address}?timeout=2000`);
  await printer.write(Buffer.from([0x10, 0x04, 0x01])); // DLE EOT 1
  assert.deepEqual([...await printer.read(16)], [0x12]);
  await printer.close();
}));

test('a printer that reset the connection fails write, read and close', async () => {
  // A scripted printer on loopback that takes the connection and resets it.
  const server = net.createServer();
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const accepted = new Promise((resolve) => server.once('connection', resolve));
  const printer = await tilloro.open(`tcp://127.0.0.1:${server.address().port}?timeout=2000`);
  (await accepted).resetAndDestroy();
  server.close();
  let error = null;
  for (let i = 0; i < 50 && !error; i++) {
    error = await printer.write(Buffer.alloc(1024, 0x78)).then(() => null, (e) => e);
  }
  assert.ok(error instanceof tilloro.TilloroError, String(error));
  assert.ok([tilloro.ErrorCode.DISCONNECTED, tilloro.ErrorCode.IO].includes(error.code), error.reason);
  assert.ok(error.reason);
  assert.ok(Number.isInteger(error.written) && error.written < 1024);
  await assert.rejects(printer.read(16), tilloro.TilloroError);
  await assert.rejects(printer.close(), tilloro.TilloroError); // nothing acknowledged: the close says so
});

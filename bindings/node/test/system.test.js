'use strict';
// What is about no one printer: listing, probing loopback, the version.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { tilloro, packagePath, VirtualPrinter } = require('./helpers');

test('listPrinters gives entries with a kind and an address', async () => {
  const printers = await tilloro.listPrinters();
  assert.ok(Array.isArray(printers));
  for (const printer of printers) assert.ok(printer.kind && printer.address, JSON.stringify(printer));
});

test('probeNetwork finds the virtual printer on loopback, and refuses a range too wide', async (t) => {
  const virtual = await VirtualPrinter.start();
  t.after(() => virtual.stop());
  const found = await tilloro.probeNetwork('127.0.0.1/32', virtual.port, 2000);
  assert.deepEqual(found.map((p) => [p.kind, p.address]), [['tcp', `tcp://127.0.0.1:${virtual.port}`]]);
  // Wider than /20: refused before any connection is tried.
  const error = await tilloro.probeNetwork('127.0.0.0/8').then(() => null, (e) => e);
  assert.ok(error instanceof tilloro.TilloroError, String(error));
  assert.equal(error.code, tilloro.ErrorCode.BAD_ARGUMENT);
  assert.ok(error.reason);
});

test('useDriver binds the build tree\'s driver, which opens a printer', async (t) => {
  const driver = path.join(path.dirname(process.env.TILLOROEX_LIBRARY), 'libTilloro.so.1');
  await tilloro.useDriver(driver);
  await tilloro.useDriver(null); // bound already: nothing to do
  await assert.rejects(tilloro.useDriver(42), TypeError);
  const virtual = await VirtualPrinter.start();
  t.after(() => virtual.stop());
  const printer = await tilloro.open(virtual.address);
  assert.equal((await printer.status()).online, true);
  await printer.close();
});

test('the library and the package have the project\'s version', () => {
  const cmake = fs.readFileSync(path.resolve(__dirname, '..', '..', '..', 'CMakeLists.txt'), 'utf8');
  const project = cmake.match(/project\(TilloroEx VERSION ([0-9.]+)/)[1];
  assert.equal(tilloro.version(), project);
  assert.equal(JSON.parse(fs.readFileSync(path.join(packagePath, 'package.json'), 'utf8')).version, project);
});

test('the hot-plug monitor starts and stops, and lets the program finish', async () => {
  const events = [];
  const monitor = await tilloro.hotplug((event, device) => events.push([event, device]));
  assert.ok(monitor.running);
  await monitor.stop();
  assert.ok(!monitor.running);
  assert.equal(monitor.stop(), monitor.stop()); // again: the same promise
  await assert.rejects(tilloro.hotplug('not a function'), TypeError);
  for (const [event] of events) assert.ok(['arrived', 'removed'].includes(event));
});

test('udev events reach the hot-plug callback with the device', { skip: process.env.TILLORO_HOTPLUG_EVENTS === '0'
  && 'built without hot-plug events (TILLORO_WITH_HOTPLUG=OFF)' }, () => {
  // Real udev events from umockdev's test bed, in a process of its own
  // (the test bed's preload library must be there from the start).
  const done = spawnSync(process.execPath, [path.join(__dirname, 'hotplug-events.js')], {
    env: { ...process.env, LD_PRELOAD: 'libumockdev-preload.so.0' }, encoding: 'utf8', timeout: 60000,
  });
  assert.equal(done.status, 0, done.stderr);
  assert.equal(done.stdout, 'arrived 04b8:0e15 J7 GF&1 1-1\nremoved 04b8:0e15 J7 GF&1 1-1\n');
});

test('the log callback gets the lines of failures on the printers\' threads', async () => {
  const lines = [];
  tilloro.setLogCallback((level, line) => lines.push([level, line]), tilloro.LOG_ERROR);
  try {
    await assert.rejects(tilloro.open('nonsense:x'), tilloro.TilloroError);
    await assert.rejects(tilloro.open('nonsense:y'), tilloro.TilloroError);
    await new Promise((resolve) => setImmediate(resolve));
  } finally {
    tilloro.setLogCallback(null);
  }
  assert.ok(lines.some(([, line]) => line.includes('nonsense:x')), JSON.stringify(lines));
  assert.ok(lines.some(([, line]) => line.includes('nonsense:y')), JSON.stringify(lines));
  assert.ok(lines.every(([level, line]) => level === tilloro.LOG_ERROR && line.startsWith('tilloro')),
    JSON.stringify(lines));
  const count = lines.length;
  await assert.rejects(tilloro.open('nonsense:z'), tilloro.TilloroError);
  await new Promise((resolve) => setImmediate(resolve));
  assert.equal(lines.length, count, 'no lines after null');
  assert.throws(() => tilloro.setLogCallback('not a function'), TypeError);
});

'use strict';
// What is about no one printer: listing, probing loopback, the version.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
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

test('the library and the package have the project\'s version', () => {
  const cmake = fs.readFileSync(path.resolve(__dirname, '..', '..', '..', 'CMakeLists.txt'), 'utf8');
  const project = cmake.match(/project\(TilloroEx VERSION ([0-9.]+)/)[1];
  assert.equal(tilloro.version(), project);
  assert.equal(JSON.parse(fs.readFileSync(path.join(packagePath, 'package.json'), 'utf8')).version, project);
});

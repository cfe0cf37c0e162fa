'use strict';
// index.d.ts compiled by TypeScript (installed beside the package by
// test/run.js) with a program that uses the package as the README does,
// under --strict: a declaration that does not compile, or that the
// README's use does not fit, fails here.

const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { packagePath } = require('./helpers');

const installed = path.resolve(packagePath, '..', '..');

const PROGRAM = `
import * as tilloro from 'tilloroex';

async function main(address: string): Promise<void> {
  const printer: tilloro.Printer = await tilloro.open(address);
  const receipt = new tilloro.Receipt('80mm')
    .line('Grüße, ¡olé!')
    .leftRight('TOTAL', '4.30', '.')
    .qr('https://example.com/r/1')
    .qrModel('12345', tilloro.QrModel.MICRO)
    .pdf417Rows('TILLORO 0001', 2, 10)
    .columns([4, 0, { width: 6, align: tilloro.Align.RIGHT }])
    .row(['2x', 'Kaffee', '4.30'])
    .style(tilloro.Style.EMPHASIS, 1)
    .markup('{{item}} | {{price}}', { item: 'Tea', price: 2.1 })
    .cut()
    .confirm('0001');
  const sent: number = await printer.write(receipt.bytes());
  try {
    await printer.waitPrinted('0001', 10000);
  } catch (error) {
    if (error instanceof tilloro.TilloroError && error.code === tilloro.ErrorCode.TIMED_OUT) {
      const paperOut: boolean | null | undefined = error.status?.paperOut;
      console.log(error.reason, paperOut, sent);
    }
  }
  const watch: tilloro.StatusWatch = await printer.watchStatus((change: tilloro.StatusChange) => {
    if (change.event === 'disconnected') console.log(change.error?.reason);
    else if (change.status.paperOut) console.log('paper out', change.pushed);
  }, tilloro.Push.PAPER);
  await watch.end();
  const monitor: tilloro.Hotplug = await tilloro.hotplug((event, device) => console.log(event, device?.vendorId));
  await monitor.stop();
  tilloro.setLogCallback((level: number, line: string) => console.log(level, line), tilloro.LOG_ERROR);
  tilloro.setLogCallback(null);
  const status: tilloro.Status = await printer.status(2000);
  const flag: boolean | null = status.coverOpen;
  await printer.close();
  const spool = await tilloro.Spool.open('/tmp/spool', address, { delivery: 'at-least-once' });
  const id: string = await spool.submit(receipt);
  const state: tilloro.JobStateName = await spool.wait(id, 1000);
  await spool.close();
  const found: tilloro.PrinterInfo[] = await tilloro.listPrinters();
  console.log(flag, state, found.length, tilloro.version());
}

main('tcp://127.0.0.1:9100');
`;

// Uses the declarations wrongly: each line must be an error.
const MISUSE = `
import * as tilloro from 'tilloroex';
const receipt: tilloro.Receipt = new tilloro.Receipt('80mm').line(42);
const wrong: string = tilloro.open('tcp://127.0.0.1:9100');
`;

function compile(t, name, source) {
  const directory = fs.mkdtempSync(path.join(installed, 'types-'));
  t.after(() => fs.rmSync(directory, { recursive: true, force: true }));
  const file = path.join(directory, `${name}.ts`);
  fs.writeFileSync(file, source);
  const tsc = path.join(installed, 'node_modules', 'typescript', 'bin', 'tsc');
  assert.ok(fs.existsSync(tsc), `no TypeScript at ${tsc} (test/run.js installs it)`);
  return spawnSync(process.execPath, [tsc, '--noEmit', '--strict', '--module', 'commonjs', '--target', 'es2020',
    '--types', 'node', file], { cwd: installed, encoding: 'utf8', timeout: 120000 });
}

test('a program using the package as the README does compiles under --strict', (t) => {
  const done = compile(t, 'program', PROGRAM);
  assert.equal(done.status, 0, done.stdout + done.stderr);
});

test('a program using the declarations wrongly does not compile', (t) => {
  const done = compile(t, 'misuse', MISUSE);
  assert.notEqual(done.status, 0);
  assert.match(done.stdout, /misuse\.ts\(3,/);
  assert.match(done.stdout, /misuse\.ts\(4,/);
});

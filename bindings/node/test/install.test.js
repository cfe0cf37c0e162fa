'use strict';
// The installed package in programs of its own: what the tarball holds,
// how it finds the libraries, and that it lets a finished program exit.

const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { packagePath, VirtualPrinter } = require('./helpers');

const installed = path.resolve(packagePath, '..', '..');

// A program in the folder the tarball was installed into, as a user's would be.
function node(code, args = [], env = {}, flags = []) {
  const environment = { ...process.env, ...env };
  for (const [key, value] of Object.entries(env)) if (value === undefined) delete environment[key];
  delete environment.TILLOROEX_NODE_PACKAGE;
  return spawnSync(process.execPath, [...flags, '-e', code, ...args], { cwd: installed, env: environment, encoding: 'utf8', timeout: 60000 });
}

test('the tarball holds the package and its declarations, not its tests', () => {
  const files = fs.readdirSync(packagePath).sort();
  assert.deepEqual(files, ['README.md', 'index.d.ts', 'index.js', 'lib', 'package.json']);
  assert.ok(fs.existsSync(path.join(installed, 'node_modules', 'koffi')), 'koffi was installed beside it');
});

test('a program that installed the package prints and confirms, and exits with a printer left open', async () => {
  const virtual = await VirtualPrinter.start();
  try {
    const done = node(`
      const tilloro = require('tilloroex');
      (async () => {
        const printer = await tilloro.open(process.argv[1]);
        const receipt = new tilloro.Receipt('80mm').line('Hello from an installed package').cut().confirm('0002');
        await printer.write(receipt.bytes());
        await printer.waitPrinted('0002', 10000);
        await printer.close();
        const left = await tilloro.open(process.argv[1]);  // never closed: must not keep the program alive
        console.log(require.resolve('tilloroex'));
      })().catch((error) => { console.error(error); process.exit(1); });`, [virtual.address]);
    assert.equal(done.status, 0, done.stderr);
    assert.ok(done.stdout.includes(path.join('node_modules', 'tilloroex')), done.stdout);
    assert.ok((await virtual.job()).includes(Buffer.from('Hello from an installed package')));
  } finally {
    await virtual.stop();
  }
});

test('a printer the program let go of without a close is closed, delivering its job', async () => {
  const virtual = await VirtualPrinter.start();
  try {
    const done = node(`
      const tilloro = require('tilloroex');
      const recorded = () => require('node:fs').readdirSync(process.argv[2]).some((f) => f.endsWith('.bin'));
      (async () => {
        let printer = await tilloro.open(process.argv[1]);
        await printer.write(Buffer.from('a job never closed\\n'));
        printer = null;
        // The job is recorded once the connection closes: while this program still runs.
        for (let i = 0; i < 50 && !recorded(); i++) {
          global.gc();
          await new Promise((resolve) => setTimeout(resolve, 100));
        }
        process.exit(recorded() ? 0 : 3);
      })();`, [virtual.address, virtual.directory], {}, ['--expose-gc']);
    assert.equal(done.status, 0, done.stderr);
    assert.equal((await virtual.job(2000)).toString(), 'a job never closed\n');
  } finally {
    await virtual.stop();
  }
});

test('the README\'s program prints its receipt with confirmation', async () => {
  const readme = fs.readFileSync(path.join(packagePath, 'README.md'), 'utf8');
  const program = readme.match(/```js\n([\s\S]*?)```/)[1];
  assert.ok(program.includes("'tcp://127.0.0.1:9100'"));
  const virtual = await VirtualPrinter.start();
  try {
    const done = node(program.replace("'tcp://127.0.0.1:9100'", JSON.stringify(virtual.address)));
    assert.equal(done.status, 0, done.stderr);
    assert.match(done.stdout, /online: true/);
    const job = await virtual.job();
    assert.ok(job.includes(Buffer.from('TOTAL ')), 'the receipt reached the printer');
  } finally {
    await virtual.stop();
  }
});

test('the receipt library is found beside TILLOROEX_LIBRARY', () => {
  const done = node("console.log(new (require('tilloroex').Receipt)().bytes().length)", [],
    { TILLORORECEIPT_LIBRARY: undefined });
  assert.equal(done.status, 0, done.stderr);
  assert.equal(done.stdout.trim(), '2');
});

test('a wrong library path is reported, not replaced by another library', () => {
  const wrong = { TILLOROEX_LIBRARY: path.join(installed, 'libTilloroEx.so.1') };
  const done = node("require('tilloroex').version()", [], wrong);
  assert.notEqual(done.status, 0);
  assert.match(done.stderr, /LibraryNotFound/);
  assert.match(done.stderr, /TILLOROEX_LIBRARY/);
  // The same from a printer's thread.
  const opened = node(`const tilloro = require('tilloroex');
    tilloro.open('tcp://127.0.0.1:9').catch((e) => console.log(e instanceof tilloro.LibraryNotFound, e.message));`,
  [], wrong);
  assert.equal(opened.status, 0, opened.stderr);
  assert.match(opened.stdout, /^true cannot load the TilloroEx library \(set TILLOROEX_LIBRARY/);
});

'use strict';
// The Node.js examples of examples/node, run with the installed package.

const test = require('node:test');
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const path = require('node:path');
const readline = require('node:readline');
const { packagePath, withPrinter } = require('./helpers');

const EXAMPLES = path.resolve(__dirname, '..', '..', '..', 'examples');

/** Runs an example with `require('tilloroex')` finding the installed package. */
function run(name, args) {
  const child = spawn(process.execPath, [path.join(EXAMPLES, 'node', name), ...args], {
    env: { ...process.env, NODE_PATH: path.dirname(packagePath) },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stderr = '';
  child.stderr.on('data', (chunk) => { stderr += chunk; });
  const lines = readline.createInterface({ input: child.stdout })[Symbol.asyncIterator]();
  const exited = new Promise((resolve) => child.on('exit', (code) => resolve(code)));
  return {
    next: async () => (await lines.next()).value,
    done: async () => ({ code: await exited, stderr }),
    kill: () => child.kill(),
  };
}

test('print_receipt.js prints the receipt with confirmation, and says why it cannot', async () => {
  await withPrinter([], async (virtual) => {
    const example = run('print_receipt.js', [virtual.address, path.join(EXAMPLES, 'logo.png')]);
    assert.match(await example.next(), /^printed \d+ bytes: the printer confirmed it$/);
    assert.equal((await example.done()).code, 0);
    assert.ok((await virtual.job()).includes(Buffer.from('TILLORO CAF\x90', 'latin1')));
  });
  await withPrinter(['--paper-out'], async (virtual) => {
    const { code, stderr } = await run('print_receipt.js', [virtual.address]).done();
    assert.equal(code, 1);
    assert.match(stderr, /not printed: .*paper out/);
  });
});

test('watch_status.js tells each change and the lost connection', () => withPrinter(['--control', '0'],
  async (virtual) => {
    const example = run('watch_status.js', [virtual.address, '30']);
    try {
      assert.match(await example.next(), / online$/);
      await virtual.control('paper-out');
      assert.match(await example.next(), / offline, paper out$/);
      await virtual.control('reboot');
      const { code, stderr } = await example.done();
      assert.equal(code, 1);
      assert.match(stderr, /the connection was lost: /);
    } finally {
      example.kill();
    }
  }));

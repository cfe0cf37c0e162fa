'use strict';
// The installed package under test, and the build tree's virtual printer on 127.0.0.1.

const { spawn } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');

function required(variable) {
  const value = process.env[variable];
  if (!value) throw new Error(`${variable} is not set: run the tests through ctest (test/run.js)`);
  return value;
}

const packagePath = required('TILLOROEX_NODE_PACKAGE');
const tilloro = require(packagePath);

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

class VirtualPrinter {
  static async start(...options) {
    const directory = fs.mkdtempSync(path.join(os.tmpdir(), 'tilloro-node-'));
    const portFile = path.join(directory, 'port');
    const controlFile = path.join(directory, 'control-port');
    const control = options.includes('--control');
    const written = (file) => fs.existsSync(file) && fs.readFileSync(file, 'utf8').trim() !== '';
    const child = spawn(required('TILLORO_VIRTUAL_PRINTER'),
      ['--port', '0', '--port-file', portFile, '--record', directory, '--quiet', ...options,
        ...(control ? ['--control-port-file', controlFile] : [])],
      { stdio: ['ignore', 'ignore', 'pipe'] });
    let stderr = '';
    child.stderr.on('data', (chunk) => { stderr += chunk; });
    const deadline = Date.now() + 10000;
    while (!written(portFile) || (control && !written(controlFile))) {
      if (child.exitCode !== null || Date.now() > deadline) {
        child.kill();
        throw new Error(`the virtual printer did not start: ${stderr}`);
      }
      await sleep(20);
    }
    const printer = new VirtualPrinter();
    printer.child = child;
    printer.directory = directory;
    printer.port = Number(fs.readFileSync(portFile, 'utf8'));
    printer.address = `tcp://127.0.0.1:${printer.port}`;
    printer.controlPort = control ? Number(fs.readFileSync(controlFile, 'utf8')) : null;
    return printer;
  }

  /** Changes the printer's state with a control line ('paper-out', 'reboot', ...; needs '--control', '0'). */
  control(line) {
    if (!this.controlPort) throw new Error('started without --control');
    return new Promise((resolve, reject) => {
      const socket = net.connect(this.controlPort, '127.0.0.1', () => socket.write(`${line}\n`));
      let answer = '';
      socket.setEncoding('utf8');
      socket.on('data', (chunk) => {
        answer += chunk;
        if (!answer.includes('\n')) return;
        socket.end();
        if (answer.trim() === 'ok') resolve();
        else reject(new Error(`the control port answered ${JSON.stringify(answer.trim())} to ${line}`));
      });
      socket.on('error', reject);
    });
  }

  /** The last job recorded (a job is recorded once its connection closes). */
  async job(timeoutMs = 10000) {
    const deadline = Date.now() + timeoutMs;
    while (Date.now() < deadline) {
      const jobs = fs.readdirSync(this.directory).filter((name) => /^job-.*\.bin$/.test(name)).sort();
      if (jobs.length) return fs.readFileSync(path.join(this.directory, jobs[jobs.length - 1]));
      await sleep(20);
    }
    throw new Error('the virtual printer recorded no job');
  }

  async stop() {
    if (this.child.exitCode === null) {
      const ended = new Promise((resolve) => this.child.once('exit', resolve));
      this.child.kill('SIGTERM');
      await ended;
    }
    fs.rmSync(this.directory, { recursive: true, force: true });
  }
}

/** body(printer) with a virtual printer started with options, stopped after. */
async function withPrinter(options, body) {
  const printer = await VirtualPrinter.start(...options);
  try {
    return await body(printer);
  } finally {
    await printer.stop();
  }
}

/** The README's receipt. */
function readmeReceipt() {
  return new tilloro.Receipt('80mm')
    .line('Grüße, ¡olé!')
    .leftRight('TOTAL', '4.30', '.')
    .qr('https://example.com/r/1')
    .cut()
    .confirm('0001');
}

module.exports = { tilloro, packagePath, VirtualPrinter, withPrinter, readmeReceipt, sleep };

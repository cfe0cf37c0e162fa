'use strict';
// The package's tests, as CTest runs them: `npm pack` makes the tarball, a
// fresh folder installs it with npm (koffi comes from the npm registry,
// through a cache kept in the build tree), and node:test runs test/*.test.js
// against that installed package.
//
//   node test/run.js WORK_DIR
//
// When the registry cannot be reached the run fails with a clear message
// under CI=true, and is skipped (exit 77) with the reason otherwise.

const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const SKIP = 77;
const source = path.resolve(__dirname, '..');
if (!process.argv[2]) {
  process.stderr.write('usage: node test/run.js WORK_DIR (the tarball and the npm cache go there)\n');
  process.exit(2);
}
const work = path.resolve(process.argv[2]);
const npm = process.env.TILLORO_NPM || 'npm';
const ci = process.env.CI === 'true';

function run(command, args, options = {}) {
  const done = spawnSync(command, args, { encoding: 'utf8', timeout: 240000, ...options });
  if (done.error) throw done.error;
  return done;
}

// What npm says when it could not reach the registry at all.
const UNREACHABLE = /ENOTFOUND|EAI_AGAIN|ECONNREFUSED|ECONNRESET|ETIMEDOUT|ENETUNREACH|EHOSTUNREACH|network request|request to .* failed|ERR_SOCKET/i;

fs.rmSync(path.join(work, 'pack'), { recursive: true, force: true });
fs.mkdirSync(path.join(work, 'pack'), { recursive: true });
const npmEnv = {
  ...process.env,
  npm_config_cache: path.join(work, 'npm-cache'),
  npm_config_update_notifier: 'false',
  npm_config_fund: 'false',
  npm_config_audit: 'false',
  // An unreachable registry is told within a minute, not after npm's five.
  npm_config_fetch_timeout: '20000',
  npm_config_fetch_retries: '1',
};

const pack = run(npm, ['pack', '--json', '--pack-destination', path.join(work, 'pack'), source], { env: npmEnv });
if (pack.status !== 0) {
  process.stderr.write(`npm pack failed:\n${pack.stdout}${pack.stderr}`);
  process.exit(1);
}
const tarball = path.join(work, 'pack', JSON.parse(pack.stdout)[0].filename);

const installed = fs.mkdtempSync(path.join(os.tmpdir(), 'tilloroex-node-install-'));
process.on('exit', () => fs.rmSync(installed, { recursive: true, force: true }));
fs.writeFileSync(path.join(installed, 'package.json'), JSON.stringify({ name: 'tilloroex-test-install', private: true }));
// --prefer-offline: a koffi already in the cache needs no registry.
// TypeScript and Node's types, for the check of index.d.ts (types.test.js).
const typeChecking = ['typescript@5', '@types/node@20'];
const install = run(npm, ['install', '--prefer-offline', '--no-save', '--loglevel=error', tarball, ...typeChecking],
  { cwd: installed, env: npmEnv });
if (install.status !== 0) {
  const output = install.stdout + install.stderr;
  if (UNREACHABLE.test(output)) {
    const message = 'the npm registry cannot be reached, so the tarball\'s dependency koffi cannot be installed:\n'
      + output;
    if (ci) {
      process.stderr.write(`FAILED (CI=true): ${message}`);
      process.exit(1);
    }
    process.stdout.write(`SKIPPED: ${message}`);
    process.exit(SKIP);
  }
  process.stderr.write(`npm install of ${tarball} failed:\n${output}`);
  process.exit(1);
}

const pkg = path.join(installed, 'node_modules', 'tilloroex');
const tests = fs.readdirSync(__dirname).filter((name) => name.endsWith('.test.js')).sort()
  .map((name) => path.join(__dirname, name));
const testRun = spawnSync(process.execPath, ['--test', ...tests], {
  stdio: 'inherit',
  env: { ...process.env, TILLOROEX_NODE_PACKAGE: pkg, TILLOROEX_NODE_TARBALL: tarball },
  timeout: 240000,
});
process.exit(testRun.status === null ? 1 : testRun.status);

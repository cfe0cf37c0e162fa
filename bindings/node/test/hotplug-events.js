'use strict';
// Run by system.test.js under LD_PRELOAD=libumockdev-preload.so.0: a USB
// printer announced by umockdev's test bed reaches tilloro.hotplug's
// callback as real udev events. Prints one line per event received.

const path = require('node:path');

const packagePath = process.env.TILLOROEX_NODE_PACKAGE;
const tilloro = require(packagePath);
const koffi = require(require.resolve('koffi', { paths: [packagePath] }));

const umockdev = koffi.load('libumockdev.so.0');
const testbedNew = umockdev.func('void *umockdev_testbed_new()');
const inMock = umockdev.func('int umockdev_in_mock_environment()');
// (testbed, subsystem, name, parent, attribute, value, ..., NULL, property, value, ..., NULL)
const addDevice = umockdev.func('const char *umockdev_testbed_add_device(void *testbed, const char *subsystem, '
  + 'const char *name, const char *parent, ...)');
const uevent = umockdev.func('void umockdev_testbed_uevent(void *testbed, const char *device, const char *action)');

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function main() {
  const testbed = testbedNew();
  if (!inMock()) throw new Error('libumockdev-preload is not active');
  const s = 'const char *';
  const printer = addDevice(testbed, 'usb', '1-1', null, s, 'idVendor', s, '04b8', s, 'idProduct', s, '0e15',
    s, 'serial', s, 'J7 GF&1', s, null, s, 'DEVTYPE', s, 'usb_device', s, null);
  const received = [];
  const monitor = await tilloro.hotplug((event, device) => received.push([event, device]));
  // The monitor listens a moment after it starts: announce the printer
  // until it is heard, then pull it out.
  for (let i = 0; i < 100 && received.length === 0; i++) {
    uevent(testbed, printer, 'bind'); // the arrival: its "bind" (adding it sent "add")
    await sleep(100);
  }
  if (received.length === 0) throw new Error('no arrival heard');
  uevent(testbed, printer, 'remove');
  for (let i = 0; i < 50 && received[received.length - 1][0] !== 'removed'; i++) await sleep(100);
  await monitor.stop();
  const lines = received.filter((entry, i) => i === 0 || entry[0] !== received[i - 1][0]);
  for (const [event, d] of lines) {
    process.stdout.write(`${event} ${d.vendorId.toString(16).padStart(4, '0')}:${d.productId.toString(16)
      .padStart(4, '0')} ${d.serialNumber} ${path.basename(d.path)}\n`);
  }
}

main().catch((error) => {
  process.stderr.write(`${error.stack}\n`);
  process.exit(1);
});

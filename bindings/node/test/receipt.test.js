'use strict';
// The receipt builder of the installed package.

const test = require('node:test');
const assert = require('node:assert/strict');
const { tilloro, readmeReceipt } = require('./helpers');

test('builder calls chain on one receipt and bytes() is a copy', () => {
  const receipt = new tilloro.Receipt('80mm');
  assert.equal(receipt.line('a').style(tilloro.Style.EMPHASIS, 1).rule('='), receipt);
  const before = receipt.bytes();
  before.fill(0);
  assert.notDeepEqual(receipt.bytes(), before);
  assert.ok(receipt.bytes().includes(Buffer.from('a\n')));
  assert.equal(receipt.columnsPerLine(), 48);
});

test('a failing builder call throws its reason and leaves the receipt as it was', () => {
  const receipt = readmeReceipt();
  const bytes = receipt.bytes();
  const cases = [
    ['confirm id too long', (r) => r.confirm('00001')],
    ['style out of range', (r) => r.style(tilloro.Style.WIDTH, 9)],
    ['EAN13 with letters', (r) => r.barcode(tilloro.Barcode.EAN13, 'ABCDEFGHIJKLM')],
    ['no image', (r) => r.imageData(Buffer.from('not an image'))],
    ['QR model 7', (r) => r.qrModel('x', 7)],
    ['micro QR at level H', (r) => r.qrModel('x', tilloro.QrModel.MICRO, 4, 3)],
    ['PDF417 of 91 rows', (r) => r.pdf417Rows('x', 0, 91)],
  ];
  for (const [name, call] of cases) {
    assert.throws(() => call(receipt), (error) => {
      assert.ok(error instanceof tilloro.TilloroError, `${name}: ${error}`);
      assert.equal(error.code, tilloro.ErrorCode.BAD_ARGUMENT, name);
      assert.ok(error.reason.length > 0, name);
      return true;
    });
    assert.deepEqual(receipt.bytes(), bytes, name);
  }
});

test('an unknown profile fails the constructor with its reason', () => {
  assert.throws(() => new tilloro.Receipt('999mm'), (error) => {
    assert.ok(error instanceof tilloro.TilloroError);
    assert.ok(error.reason.includes('999mm'), error.reason);
    return true;
  });
  for (const kanji of ['80mm-jp', '80mm-cn', '80mm-tw', '80mm-kr']) {
    assert.equal(new tilloro.Receipt(kanji).columnsPerLine(), 48, kanji);
  }
  const narrow = tilloro.Receipt.fromProfileText('paper-width = 384\ncolumns-a = 32\ncolumns-b = 42\n');
  assert.equal(narrow.columnsPerLine(), 32);
});

test('a table lays its rows out in columns', () => {
  const receipt = new tilloro.Receipt('58mm')
    .columns([4, 0, { width: 6, align: tilloro.Align.RIGHT }])
    .row(['2x', 'Kaffee', '4.30']);
  assert.equal(receipt.columnsPerLine(), 32);
  const text = receipt.bytes().toString('latin1');
  // 4 + 1 + 20 (the rest) + 1 + 6 = 32 characters.
  assert.ok(text.includes(`2x   ${'Kaffee'.padEnd(20)} ${'4.30'.padStart(6)}\n`), JSON.stringify(text));
});

test('a closed receipt refuses calls', () => {
  const receipt = new tilloro.Receipt();
  receipt.close();
  receipt.close();
  assert.throws(() => receipt.line('x'), /closed/);
});

test('a ReceiptLine document, filled from an object or JSON text', () => {
  const receipt = new tilloro.Receipt('80mm')
    .markup('{{item}} | {{price}}', { item: 'Espresso', price: 2.4 })
    .markup('|{{note}}', '{"note": "^not big^"}');
  const bytes = receipt.bytes();
  assert.ok(bytes.includes(Buffer.from(`Espresso${' '.repeat(37)}2.4\n`)));
  assert.ok(bytes.includes(Buffer.from('^not big^\n'))); // a value is never markup
});

test('a malformed document throws with its line and column, and adds nothing', () => {
  const receipt = new tilloro.Receipt();
  const before = receipt.bytes();
  for (const [document, data, reason] of [
    ['fine\n{ colour: red }', undefined, /^line 2, column 3: unknown key "colour"/],
    ['{{missing}}', {}, /missing/],
  ]) {
    assert.throws(() => receipt.markup(document, data), (error) => {
      assert.ok(error instanceof tilloro.TilloroError, String(error));
      assert.equal(error.code, tilloro.ErrorCode.BAD_ARGUMENT);
      assert.match(error.reason, reason);
      return true;
    });
  }
  assert.deepEqual(receipt.bytes(), before);
});

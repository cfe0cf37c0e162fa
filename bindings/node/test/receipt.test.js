'use strict';
// The receipt builder of the installed package.

const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { tilloro, packagePath, readmeReceipt } = require('./helpers');

const native = require(path.join(packagePath, 'lib', 'native.js'));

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
    ['a cell past the last column', (r) => r.columns([10, 0]).cell('x', { span: 3 })],
    ['gamma 11', (r) => r.imageSettings(11)],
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

// Four RGBA pixels, repeated: black, red with no alpha (white paper), grey
// 100 and black at half alpha (grey 128), which gamma 0.5 lifts to 160 and
// 181, on either side of the threshold 170.
const RGBA_PIXELS = Buffer.from(Array(4).fill([0, 0, 0, 255, 255, 0, 0, 0, 100, 100, 100, 255, 0, 0, 0, 128]).flat());

test('a boxed table with a span and a cell style, a double rule and an RGBA image are the C calls', () => {
  const { Align, CellStyle, Dither, Line, Overflow, VerticalAlign } = tilloro;
  const receipt = new tilloro.Receipt('58mm')
    .columns([10, 0, { width: 6, align: Align.RIGHT }])
    .tableBorder(Line.SINGLE, true)
    .columnLayout(1, Overflow.CLIP, VerticalAlign.BOTTOM)
    .cell('Item', { span: 2, align: Align.CENTER, style: CellStyle.EMPHASIS }).cell('Sum')
    .tableRule()
    .cell('2 x').cell('Croissant aux amandes').cell('11.90', { style: CellStyle.UNDERLINE | CellStyle.REVERSE })
    .tableEnd()
    .ruleLine(Line.DOUBLE)
    .imageSettings(0.5, 170)
    .imageRgba(RGBA_PIXELS, 16, 1, undefined, 0, Dither.THRESHOLD);

  // The same receipt through the C functions themselves.
  const c = native.receipt();
  const handle = c.TlReceiptCreate('58mm');
  let expected;
  try {
    const calls = [
      c.TlReceiptColumns(handle, 3, Int32Array.from([10, 0, 6]), Int32Array.from([0, 0, 2])),
      c.TlReceiptTableBorder(handle, 1, 1), c.TlReceiptColumnLayout(handle, 1, 1, 2),
      c.TlReceiptCell(handle, 'Item', 2, 1, 1), c.TlReceiptCell(handle, 'Sum', 1, -1, 0),
      c.TlReceiptTableRule(handle),
      c.TlReceiptCell(handle, '2 x', 1, -1, 0), c.TlReceiptCell(handle, 'Croissant aux amandes', 1, -1, 0),
      c.TlReceiptCell(handle, '11.90', 1, -1, 6),
      c.TlReceiptTableEnd(handle), c.TlReceiptRuleLine(handle, 2),
      c.TlReceiptImageSettings(handle, 0.5, 170), c.TlReceiptImageRgba(handle, RGBA_PIXELS, 16, 1, 64, 0, 0),
    ];
    assert.deepEqual(calls, Array(calls.length).fill(0));
    const length = [0];
    const pointer = c.TlReceiptBytes(handle, length);
    expected = Buffer.from(native.ffi().view(pointer, Number(length[0])).slice(0));
  } finally {
    c.TlReceiptFree(handle);
  }
  const data = receipt.bytes();
  assert.deepEqual(data, expected);
  // In code page PC437: the box's corners, the heading centred over two
  // columns in bold, the long name cut, the styled cell, the double rule.
  const has = (latin1) => data.includes(Buffer.from(latin1, 'latin1'));
  assert.ok(data.subarray(0, 4).equals(Buffer.from('\x1b@\xda\xc4', 'latin1')) && has('\xc0\xc4') && has('\xd9\n'));
  assert.ok(has(`\xb3${' '.repeat(9)}\x1bE\x01Item\x1bE\x00${' '.repeat(10)}\xb3   Sum\xb3\n`));
  assert.ok(has('\xb3Croissant au\xb3 \x1b-\x01\x1dB\x0111.90\x1b-\x00\x1dB\x00\xb3\n'));
  assert.ok(has(`\n${'\xcd'.repeat(32)}\n`));
  // GS v 0: 2 bytes by 1 row of black, white, black, white
  assert.ok(data.subarray(-10).equals(Buffer.from('\x1dv0\x00\x02\x00\x01\x00\xaa\xaa', 'latin1')));
  assert.throws(() => receipt.imageRgba(RGBA_PIXELS, 17, 1), RangeError);
});

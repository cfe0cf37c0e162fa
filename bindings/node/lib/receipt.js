'use strict';
// The receipt builder: the receipt library's calls, chainable. They only
// compose bytes in memory (imageFile reads one file), so they run on the
// calling thread; the last error is read right after each failed call, on
// that same thread.

const native = require('./native');
const { TilloroError } = require('./errors');

/** TL_ALIGN_...: alignment of text, images, symbols and table cells. */
const Align = Object.freeze({ LEFT: 0, CENTER: 1, RIGHT: 2 });
/** TL_STYLE_...: what receipt.style sets. */
const Style = Object.freeze({
  EMPHASIS: 1, UNDERLINE: 2, REVERSE: 3, WIDTH: 4, HEIGHT: 5, FONT: 6, ALIGN: 7, LINE_SPACING: 8, LEFT_MARGIN: 9,
  UPSIDE_DOWN: 10, // 0 or 1: lines printed turned 180 degrees
  TURNED: 11, // 0 or 1: characters turned 90 degrees clockwise
  SYMBOL_SPACING: 16, // 1 (the default): room around symbols, 0: none
});
/** TL_DITHER_...: how images turn grey into black and white. */
const Dither = Object.freeze({ THRESHOLD: 0, FLOYD_STEINBERG: 1, ATKINSON: 2, ORDERED: 3 });
/** TL_BARCODE_...: 1-D symbologies, numbered as the printer's GS k. */
const Barcode = Object.freeze({
  UPC_A: 65, UPC_E: 66, EAN13: 67, EAN8: 68, CODE39: 69, ITF: 70, CODABAR: 71, CODE93: 72, CODE128: 73,
  // GS1: element strings with each AI in parentheses, "(01)09501101530003(10)AB1"; DataBar
  // omnidirectional and limited: a GTIN of 13 digits, or 14 with its check digit.
  GS1_128: 74, DATABAR: 75, DATABAR_LIMITED: 77, DATABAR_EXPANDED: 78,
});
/** TL_QR_...: the QR codes of receipt.qrModel (MODEL_2 is receipt.qr; MICRO: 1..35 bytes, level 0..2). */
const QrModel = Object.freeze({ MODEL_1: 1, MODEL_2: 2, MICRO: 3 });
/** TL_HRI_...: where a barcode's readable text goes. */
const Hri = Object.freeze({ NONE: 0, ABOVE: 1, BELOW: 2, BOTH: 3 });
/** TL_LINE_...: the lines of rules, table borders and boxes. */
const Line = Object.freeze({ NONE: 0, SINGLE: 1, DOUBLE: 2 });
/** TL_OVERFLOW_...: what a cell does with text longer than its column (ELLIPSIS ends in U+2026, or "..."). */
const Overflow = Object.freeze({ WRAP: 0, CLIP: 1, ELLIPSIS: 2 });
/** TL_VALIGN_...: where a cell with fewer lines than its row goes. */
const VerticalAlign = Object.freeze({ TOP: 0, MIDDLE: 1, BOTTOM: 2 });
/** TL_CELL_...: styles of one cell (receipt.cell), combined with |. */
const CellStyle = Object.freeze({ NONE: 0, EMPHASIS: 1, UNDERLINE: 2, REVERSE: 4 });

function lastReceiptError(lib) {
  return new TilloroError(lib.TlReceiptLastError(), lib.TlReceiptLastErrorMessage() || '');
}

function text(value) {
  if (typeof value !== 'string') throw new TypeError(`expected text, got ${typeof value}`);
  return value;
}

// Text as UTF-8 bytes, or bytes as they are, NUL-terminated for a const char*.
function cBytes(value) {
  const bytes = typeof value === 'string' ? Buffer.from(value, 'utf8') : Buffer.from(bytesView(value));
  return Buffer.concat([bytes, Buffer.alloc(1)]);
}

function bytesView(value) {
  if (ArrayBuffer.isView(value)) return new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
  if (value instanceof ArrayBuffer) return new Uint8Array(value);
  throw new TypeError('expected a Buffer, a Uint8Array or an ArrayBuffer');
}

const freed = new FinalizationRegistry(({ lib, handle }) => lib.TlReceiptFree(handle));

// Gives receipt the library's receipt made by create(argument).
function created(receipt, create, argument) {
  const lib = native.receipt();
  const handle = lib[create](argument);
  if (!handle) throw lastReceiptError(lib);
  receipt._lib = lib;
  receipt._handle = handle;
  freed.register(receipt, { lib, handle }, receipt);
  return receipt;
}

/**
 * A receipt being composed, and its bytes for a printer. new Receipt('80mm')
 * uses a built-in profile ("80mm", "58mm", "impact40", and "80mm-jp", "80mm-cn",
 * "80mm-tw", "80mm-kr": "80mm" with the kanji font of Shift JIS, GB18030, Big5 or
 * KS C 5601); Receipt.fromProfileText and Receipt.fromProfileFile take one
 * described as text. Every builder call
 * returns the receipt, so calls chain, and throws a TilloroError with the
 * library's reason when it fails (the receipt is then unchanged).
 */
class Receipt {
  constructor(profile = '80mm') {
    created(this, 'TlReceiptCreate', text(profile));
  }

  /** A receipt for a profile given as "key = value" lines (see TilloroReceipt.h). */
  static fromProfileText(profileText) {
    return created(Object.create(Receipt.prototype), 'TlReceiptCreateWithProfile', text(profileText));
  }

  /** A receipt for the profile described in a file. */
  static fromProfileFile(path) {
    return created(Object.create(Receipt.prototype), 'TlReceiptCreateFromProfileFile', String(path));
  }

  /** Frees the receipt now (it is freed when collected otherwise). */
  close() {
    if (this._handle) {
      freed.unregister(this);
      this._lib.TlReceiptFree(this._handle);
      this._handle = null;
    }
  }

  _live() {
    if (!this._handle) throw new Error('the receipt has been closed');
    return this._handle;
  }

  _call(name, ...args) {
    if (this._lib[name](this._live(), ...args) !== 0) throw lastReceiptError(this._lib);
    return this;
  }

  /** ESC @: the printer's and the builder's styles back to their defaults. */
  initialize() { return this._call('TlReceiptInitialize'); }

  /** Text wrapped at the line width; "\n" ends a line. */
  text(value) { return this._call('TlReceiptText', text(value)); }

  /** Text, then the end of the line. */
  line(value = '') { return this._call('TlReceiptLine', text(value)); }

  /** Sets one Style from here on: receipt.style(Style.EMPHASIS, 1). */
  style(style, value) { return this._call('TlReceiptStyle', style, value); }

  /** Characters per line at the current font, width and margin. */
  columnsPerLine() { return this._lib.TlReceiptColumnsPerLine(this._live()); }

  /** The character printed for those no code page has ("?" unless set). */
  replacement(character) { return this._call('TlReceiptSetReplacement', text(character)); }

  /**
   * A table of columns, one space apart, for the rows that follow: each a
   * width in characters (0: the rest of the line), left aligned, or
   * { width, align }.
   */
  columns(columns) {
    const widths = [];
    const aligns = [];
    for (const column of columns) {
      const { width, align = Align.LEFT } = typeof column === 'number' ? { width: column } : column;
      widths.push(width);
      aligns.push(align);
    }
    return this._call('TlReceiptColumns', widths.length, Int32Array.from(widths), Int32Array.from(aligns));
  }

  /** One row of the table, each cell wrapped in its column. */
  row(cells) {
    const values = Array.from(cells, text);
    return this._call('TlReceiptRow', values.length, values);
  }

  /**
   * A line of one fill character across the paper. The package's default
   * stays '-', a line of dashes, where the C and C++ default is a solid
   * rule (TlReceiptRule with NULL): rule('\u2500') or ruleLine() prints that one.
   */
  rule(fill = '-') { return this._call('TlReceiptRule', text(fill)); }

  /**
   * A solid rule across the line, Line.SINGLE or Line.DOUBLE: box drawing
   * characters where a code page of the profile has them, else an image
   * line one text line high.
   */
  ruleLine(line = Line.SINGLE) { return this._call('TlReceiptRuleLine', line); }

  /**
   * The table's lines (a Line) between its columns, and with box a frame
   * around it. A box's top goes out with the next row, its bottom with
   * tableEnd(); columns() ends the table before and keeps its lines.
   */
  tableBorder(line, box = false) { return this._call('TlReceiptTableBorder', line, box ? 1 : 0); }

  /** Column column's (0..) Overflow and VerticalAlign. */
  columnLayout(column, overflow = Overflow.WRAP, verticalAlign = VerticalAlign.TOP) {
    return this._call('TlReceiptColumnLayout', column, overflow, verticalAlign);
  }

  /** A line across the table before its next row, joined to the column lines. */
  tableRule() { return this._call('TlReceiptTableRule'); }

  /** Ends the table: the box's bottom (and a rule asked for after the last row). */
  tableEnd() { return this._call('TlReceiptTableEnd'); }

  /**
   * One cell of a row given cell by cell: { span } columns (1..), aligned
   * by { align } (an Align; left out: as its first column), styled by
   * { style } (CellStyle bits). The row prints when its cells fill the
   * columns; a cell spanning past the last column throws and leaves the
   * row begun as it was.
   */
  cell(value, { span = 1, align = -1, style = CellStyle.NONE } = {}) {
    return this._call('TlReceiptCell', text(value), span, align, style);
  }

  /** left at the left, right at the right, fill between. */
  leftRight(left, right, fill = ' ') {
    return this._call('TlReceiptLeftRight', text(left), text(right), text(fill));
  }

  /** Ends a started line, then feeds lines (0..255). */
  feed(lines = 1) { return this._call('TlReceiptFeed', lines); }

  /** Feeds feedLines and cuts; partial leaves a point uncut. */
  cut(partial = false, feedLines = 3) { return this._call('TlReceiptCut', partial ? 1 : 0, feedLines); }

  /** Pulses the cash drawer on connector pin 2 or 5. */
  drawer(pin = 2, onMs = 100, offMs = 200) { return this._call('TlReceiptDrawer', pin, onMs, offMs); }

  /** A QR code (model 2) of text or bytes; level 0..3 is L, M, Q, H. */
  qr(data, moduleSize = 6, level = 1) { return this._call('TlReceiptQr', cBytes(data), moduleSize, level); }

  /** A PDF417 symbol of text or bytes; columns 0 is automatic. */
  pdf417(data, columns = 0, level = 1, moduleWidth = 3) {
    return this._call('TlReceiptPdf417', cBytes(data), columns, level, moduleWidth);
  }

  /** A QR code of a QrModel: MODEL_2 is qr(); MICRO takes level 0..2 (L, M, Q). */
  qrModel(data, model, moduleSize = 6, level = 1) {
    return this._call('TlReceiptQrModel', cBytes(data), model, moduleSize, level);
  }

  /** A PDF417 symbol of rows 3..90 (0: as many as the data needs), each rowHeight modules high (2..8). */
  pdf417Rows(data, columns = 0, rows = 0, level = 1, moduleWidth = 3, rowHeight = 3) {
    return this._call('TlReceiptPdf417Rows', cBytes(data), columns, rows, level, moduleWidth, rowHeight);
  }

  /** A 1-D barcode of a Barcode symbology, its data checked for it. */
  barcode(type, data, height = 80, moduleWidth = 3, hri = Hri.BELOW) {
    return this._call('TlReceiptBarcode', type, text(data), height, moduleWidth, hri);
  }

  /** A PNG or JPEG file, scaled to width dots (0: as it is, or the printable width if wider). */
  imageFile(path, width = 0, dither = Dither.FLOYD_STEINBERG) {
    return this._call('TlReceiptImageFile', String(path), width, dither);
  }

  /** A PNG or JPEG image from the file's bytes. */
  imageData(fileBytes, width = 0, dither = Dither.FLOYD_STEINBERG) {
    const data = bytesView(fileBytes);
    return this._call('TlReceiptImageData', data, data.length, width, dither);
  }

  /** An image of 8-bit grey pixels (0 black, 255 white), rows of stride bytes. */
  imageGray(pixels, imageWidth, imageHeight, stride = imageWidth, width = 0, dither = Dither.FLOYD_STEINBERG) {
    const data = bytesView(pixels);
    if (!(imageWidth > 0 && imageHeight > 0 && stride >= imageWidth
      && data.length >= stride * (imageHeight - 1) + imageWidth)) {
      throw new RangeError('pixels holds fewer bytes than imageHeight rows of stride bytes');
    }
    return this._call('TlReceiptImageGray', data, imageWidth, imageHeight, stride, width, dither);
  }

  /** An image of 8-bit red, green, blue and alpha pixels, rows of stride bytes, put on white paper by its alpha. */
  imageRgba(pixels, imageWidth, imageHeight, stride = 4 * imageWidth, width = 0, dither = Dither.FLOYD_STEINBERG) {
    const data = bytesView(pixels);
    if (!(imageWidth > 0 && imageHeight > 0 && stride >= 4 * imageWidth
      && data.length >= stride * (imageHeight - 1) + 4 * imageWidth)) {
      throw new RangeError('pixels holds fewer bytes than imageHeight rows of stride bytes');
    }
    return this._call('TlReceiptImageRgba', data, imageWidth, imageHeight, stride, width, dither);
  }

  /**
   * How the images that follow turn to black and white: each grey level g
   * (0..1) becomes g ** gamma (0.1..10; above 1 darkens the middle greys)
   * before dithering, and Dither.THRESHOLD makes a dot black below
   * threshold (1..255).
   */
  imageSettings(gamma = 1, threshold = 128) { return this._call('TlReceiptImageSettings', gamma, threshold); }

  /** Ends with a print confirmation request; printer.waitPrinted(id) waits for it. */
  confirm(id) { return this._call('TlReceiptConfirm', text(id)); }

  /**
   * A ReceiptLine document (docs/receipts.md); data (an object, or JSON
   * text) fills its {{name}} placeholders, as text that is never markup. A
   * malformed document throws a TilloroError (BAD_ARGUMENT) whose reason
   * begins "line L, column C: ", and adds nothing.
   */
  markup(document, data = undefined) {
    if (data === undefined || data === null) return this._call('TlReceiptMarkup', text(document));
    const json = typeof data === 'string' ? data : JSON.stringify(data);
    if (json === undefined) throw new TypeError('markup() takes its data as an object or JSON text');
    return this._call('TlReceiptMarkupWith', text(document), json);
  }

  /** Bytes added as they are. */
  raw(bytes) {
    const data = bytesView(bytes);
    return this._call('TlReceiptRaw', data, data.length);
  }

  /** The receipt's bytes so far, as a Buffer of its own. */
  bytes() {
    const length = [0];
    const pointer = this._lib.TlReceiptBytes(this._live(), length);
    const size = Number(length[0]);
    if (!pointer || size === 0) return Buffer.alloc(0);
    return Buffer.from(native.ffi().view(pointer, size).slice(0));
  }

  /** What could not be done as asked (a character replaced, ...). */
  get notes() {
    const handle = this._live();
    const notes = [];
    for (let i = 0; i < this._lib.TlReceiptNoteCount(handle); i++) notes.push(this._lib.TlReceiptNote(handle, i) || '');
    return notes;
  }
}

module.exports = { Receipt, Align, Style, Dither, Barcode, QrModel, Hri, Line, Overflow, VerticalAlign, CellStyle };

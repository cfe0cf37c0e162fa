// The reference ReceiptLine encoder (npm package "receiptline") as a test
// oracle: node receiptline_encode.js MODULE_DIR CHARACTERS < document
// writes its ESC/POS bytes for a printer of that many characters a line,
// with line spacing and without the cut it adds at the end.
const receiptline = require(process.argv[2]);
const document = require('fs').readFileSync(0, 'utf8');
const printer = { cpl: Number(process.argv[3]), encoding: 'multilingual', command: 'escpos', spacing: true, cutting: false };
process.stdout.write(Buffer.from(receiptline.transform(document, printer), 'binary'));

#!/usr/bin/env node
'use strict';
// Composes a receipt, prints it and waits until the printer says it printed.
//
//   node print_receipt.js tcp://127.0.0.1:9100 [logo.png]
//
// The same receipt as examples/c/print_receipt.c, byte for byte, through the
// tilloroex package (bindings/node: `npm install` the tarball `npm pack
// bindings/node` makes). It finds the libraries by name, or at the paths in
// TILLOROEX_LIBRARY and TILLORORECEIPT_LIBRARY. No call blocks the event loop.

const tilloro = require('tilloroex');

const { Align, Style } = tilloro;

function compose(logo) {
  const r = new tilloro.Receipt('80mm').style(Style.ALIGN, Align.CENTER);
  if (logo) {
    try { // a logo that cannot be read is left out; the rest still prints
      r.imageFile(logo, 0, tilloro.Dither.THRESHOLD);
    } catch (error) {
      console.error('no logo:', error.reason ?? error.message);
    }
  }
  return r.style(Style.EMPHASIS, 1).line('TILLORO CAFÉ').style(Style.EMPHASIS, 0)
    .style(Style.ALIGN, Align.LEFT)
    .columns([{ width: 2, align: Align.RIGHT }, { width: 0, align: Align.LEFT }, { width: 6, align: Align.RIGHT }])
    .row(['1', 'Espresso', '2.40']).row(['1', 'Croissant', '1.90']).rule('-')
    .leftRight('TOTAL', '4.30', '.').line('Merci, à bientôt !')
    .qr('https://example.com/receipt/0001', 6, 1)
    .cut(true, 3)
    .confirm('0001');
}

async function main(args) {
  if (args.length < 1 || args.length > 2) {
    console.error('usage: print_receipt.js ADDRESS [LOGO.png]');
    return 2;
  }
  let receipt;
  try {
    receipt = compose(args[1]);
  } catch (error) {
    console.error('cannot compose the receipt:', error.reason ?? error.message);
    return 1;
  }
  let printer;
  try {
    printer = await tilloro.open(args[0]);
    const sent = await printer.write(receipt);
    await printer.waitPrinted('0001', 10000); // rejects with the reason: "paper out", ...
    await printer.close();
    console.log(`printed ${sent} bytes: the printer confirmed it`);
    return 0;
  } catch (error) {
    if (printer) await printer.close().catch(() => {});
    console.error('not printed:', error.reason ?? error.message);
    return 1;
  }
}

main(process.argv.slice(2)).then((code) => { process.exitCode = code; });

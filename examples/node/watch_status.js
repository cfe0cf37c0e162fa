#!/usr/bin/env node
'use strict';
// Keeps a printer open and tells each change of its status as it happens.
//
//   node watch_status.js tcp://127.0.0.1:9100 [SECONDS]
//
// Through the tilloroex package (bindings/node). The printer pushes its
// status (or, one that cannot, is asked every 2 s); the callback runs on
// the event loop. Ends after SECONDS (default: until interrupted), or with
// exit code 1 when the connection is lost.

const tilloro = require('tilloroex');

function words(status) {
  const said = [status.online ? 'online' : 'offline'];
  if (status.paperOut) said.push('paper out');
  else if (status.paperNearEnd) said.push('paper near end');
  if (status.coverOpen) said.push('cover open');
  if (status.error) said.push('error');
  if (status.drawer) said.push('drawer pin high');
  return said.join(', ');
}

async function main(args) {
  if (args.length < 1 || args.length > 2) {
    console.error('usage: watch_status.js ADDRESS [SECONDS]');
    return 2;
  }
  let printer;
  try {
    printer = await tilloro.open(args[0]);
  } catch (error) {
    console.error(`${args[0]}: ${error.reason ?? error.message}`);
    return 2;
  }
  let lost = null;
  let finish;
  const finished = new Promise((resolve) => { finish = resolve; });
  let watch;
  try {
    watch = await printer.watchStatus(({ event, status, error, pushed }) => {
      if (event === 'disconnected') {
        lost = error;
        finish();
      } else {
        console.log(`${new Date().toISOString()} ${words(status)}${pushed ? '' : ' (asked)'}`);
      }
    });
  } catch (error) {
    console.error(`${args[0]}: ${error.reason ?? error.message}`);
    await printer.close().catch(() => {});
    return 1;
  }
  const timer = args[1] ? setTimeout(finish, Number(args[1]) * 1000) : null;
  process.once('SIGINT', finish);
  await finished;
  clearTimeout(timer);
  await watch.end();
  await printer.close().catch(() => {});
  if (lost) {
    console.error(`the connection was lost: ${lost.reason}`);
    return 1;
  }
  return 0;
}

main(process.argv.slice(2)).then((code) => { process.exitCode = code; });

'use strict';
// The package's function lists against the libraries' one export lists.
//
// A C function added to src/api/flat_exports.h or receipt/TilloroReceipt.def
// fails here until the package declares it (lib/native.js) or LEFT_OUT
// gives the reason; a declaration whose number of parameters differs from
// the C one fails too. The functions of LEFT_OUT_COMING, which other
// parts of the library are adding now, are left out whether or not they
// are exported yet.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { packagePath } = require('./helpers');

const native = require(path.join(packagePath, 'lib', 'native.js'));
const SOURCE = path.resolve(__dirname, '..', '..', '..');

function count(parameters) {
  const trimmed = parameters.trim();
  return trimmed === '' || trimmed === 'void' ? 0 : trimmed.split(',').length;
}

/** name -> parameter count, from the one export list of TilloroEx. */
function flatFunctions() {
  const text = fs.readFileSync(path.join(SOURCE, 'src/api/flat_exports.h'), 'utf8');
  const found = {};
  for (const [, name, parameters] of text.matchAll(/^\s*TILLORO_FLAT\((\w+), [^(]*\(([^)]*)\)/gm)) {
    found[name] = count(parameters);
  }
  return found;
}

/** name -> parameter count: the .def file's names, counted in TilloroReceipt.h. */
function receiptFunctions() {
  const def = fs.readFileSync(path.join(SOURCE, 'receipt/TilloroReceipt.def'), 'utf8');
  const header = fs.readFileSync(path.join(SOURCE, 'include/TilloroReceipt.h'), 'utf8');
  const found = {};
  for (const [, name] of def.matchAll(/^\s+(TlReceipt\w+)\s*$/gm)) {
    const match = header.match(new RegExp(`TILLORO_RECEIPT_API[^;(]*\\b${name}\\s*\\(([^)]*)\\)`));
    assert.ok(match, `${name} is exported but not declared in TilloroReceipt.h`);
    found[name] = count(match[1]);
  }
  return found;
}

const lists = [
  ['TilloroEx', flatFunctions, native.TILLOROEX_FUNCTIONS, native.LEFT_OUT, native.LEFT_OUT_COMING],
  ['TilloroReceipt', receiptFunctions, native.RECEIPT_FUNCTIONS, {}, native.RECEIPT_LEFT_OUT_COMING],
];

for (const [library, exported, declared, leftOut, coming] of lists) {
  test(`every function ${library} exports is bound or left out with a reason`, () => {
    const c = exported();
    assert.ok(Object.keys(c).length > 20, 'the export list was read');
    const bound = Object.fromEntries(declared.map(([name, , parameters]) => [name, parameters.length]));
    const missing = Object.keys(c).filter((name) => !(name in bound) && !(name in leftOut) && !(name in coming))
      .sort();
    assert.deepEqual(missing, [], 'exported without a binding or a reason in LEFT_OUT');
    const unknown = [...Object.keys(bound), ...Object.keys(leftOut)].filter((name) => !(name in c)).sort();
    assert.deepEqual(unknown, [], 'bound or left out but not exported');
    const both = Object.keys(bound).filter((name) => name in leftOut || name in coming);
    assert.deepEqual(both, [], 'both bound and left out');
    assert.deepEqual(Object.keys(leftOut).filter((name) => name in coming), [], 'in LEFT_OUT and LEFT_OUT_COMING');
    assert.ok([...Object.values(leftOut), ...Object.values(coming)].every((reason) => reason.trim()), 'a reason is empty');
    const wrong = Object.keys(bound).filter((name) => bound[name] !== c[name])
      .map((name) => `${name}: ${bound[name]} here, ${c[name]} in C`);
    assert.deepEqual(wrong, [], 'parameter counts differ');
  });
}

test('every declared function is in the loaded libraries', () => {
  // koffi resolves each symbol as the library is loaded, and throws for one it lacks.
  const ex = native.tilloroex();
  const receipt = native.receipt();
  for (const [name] of native.TILLOROEX_FUNCTIONS) assert.equal(typeof ex[name], 'function', name);
  for (const [name] of native.RECEIPT_FUNCTIONS) assert.equal(typeof receipt[name], 'function', name);
});

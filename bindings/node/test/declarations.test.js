'use strict';
// index.d.ts against what the installed package really exports: a name or
// a method added on one side only fails here.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { tilloro, packagePath } = require('./helpers');

const declarations = fs.readFileSync(path.join(packagePath, 'index.d.ts'), 'utf8');

// The public methods, getters and statics of a class in index.d.ts.
function declaredMembers(className) {
  const body = declarations.match(new RegExp(`export declare class ${className}\\b[^{]*\\{([\\s\\S]*?)\\n\\}`));
  assert.ok(body, `class ${className} is not declared`);
  const members = new Set();
  for (const [, isStatic, name] of body[1].matchAll(/^\s+(static\s+)?(\w+)\(/gm)) {
    if (name !== 'constructor') members.add(isStatic ? `static ${name}` : name);
  }
  for (const [, name] of body[1].matchAll(/^\s+readonly (\w+):/gm)) members.add(name);
  return members;
}

function realMembers(cls) {
  const members = new Set();
  const instance = Object.getOwnPropertyNames(cls.prototype).filter((name) => name !== 'constructor' && !name.startsWith('_'));
  for (const name of instance) members.add(name);
  for (const name of Object.getOwnPropertyNames(cls)) {
    if (typeof cls[name] === 'function' && !['length', 'name', 'prototype'].includes(name) && !name.startsWith('_')) {
      members.add(`static ${name}`);
    }
  }
  return members;
}

test('index.d.ts declares every export of the package, and nothing else', () => {
  const declared = [...declarations.matchAll(/^export declare (?:const|class|function) (\w+)/gm)].map((m) => m[1]).sort();
  assert.deepEqual(declared, Object.keys(tilloro).sort());
});

test('index.d.ts declares every public method of the classes', () => {
  for (const name of ['Printer', 'Receipt', 'Spool', 'StatusWatch', 'Hotplug']) {
    const real = realMembers(tilloro[name]);
    const declared = declaredMembers(name);
    assert.ok(real.size >= 2 && declared.size >= 2, `${name}: the members were read`);
    // Fields set in the constructor (address, directory) and TilloroError's are declared too; only the
    // prototype's methods and getters must match both ways.
    const missing = [...real].filter((member) => !declared.has(member)).sort();
    const extra = [...declared].filter((member) => !real.has(member) && !['address', 'directory', 'error'].includes(member)).sort();
    assert.deepEqual(missing, [], `${name}: not in index.d.ts`);
    assert.deepEqual(extra, [], `${name}: in index.d.ts only`);
  }
});

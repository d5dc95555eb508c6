'use strict';
// How the mingw cross check reads the link's leftovers: a Win32 or C++
// library symbol taken for the host's would let a missing library pass.
const test = require('node:test');
const assert = require('node:assert/strict');
const { hostSymbol, importedName, importedDlls, definesDelayLoadHook } = require('../mingw/symbols');

test("the linker's names become the objects' names, on 64- and 32-bit x86", () => {
  const cases = [
    ['__imp__ZN2v87Isolate10GetCurrentEv', false, '_ZN2v87Isolate10GetCurrentEv'],
    ['__imp_node_module_register', false, 'node_module_register'],
    ['_imp___ZN2v87Isolate10GetCurrentEv', true, '_ZN2v87Isolate10GetCurrentEv'],
    ['_imp__node_module_register', true, 'node_module_register'],
    // A reference that is no dllimport one.
    ['_GdipBitmapLockBits@24', true, 'GdipBitmapLockBits@24'],
    ['GdipBitmapLockBits', false, 'GdipBitmapLockBits'],
  ];
  for (const [reported, underscore, name] of cases) assert.equal(importedName(reported, underscore), name, reported);
});

test("the host's symbols are V8's, node's, nan's and libuv's, and nothing else", () => {
  const cases = [
    ['_ZN2v87Isolate10GetCurrentEv', true],
    ['_ZNK2v85Value10IsFunctionEv', true],
    ['_ZN4node6Buffer3NewEPN2v87IsolateEm', true],
    ['_ZN3Nan11AsyncWorker12WorkCompleteEv', true],
    ['_ZTVN2v84TaskE', true],
    ['node_module_register', true],
    ['uv_queue_work', true],
    ['napi_module_register', true],
    ['GdipBitmapLockBits', false],
    ['GetDIBits', false],
    ['CreateStreamOnHGlobal@12', false],
    // Of the C++ library, over V8's types.
    ['_ZNSt6vectorIN2v85LocalINS0_5ValueEEESaIS3_EE9push_backERKS3_', false],
    // A namespace whose name only starts with one of the host's.
    ['_ZN3v8x3FooEv', false],
    ['_ZN5nodes3FooEv', false],
    ['__cxa_throw', false],
    ['nodeFree', false],
  ];
  for (const [name, host] of cases) assert.equal(hostSymbol(name), host, name);
});

test("the import tables' DLLs, and the delay-load hook among an image's symbols", () => {
  const dump = [
    'The Import Tables (interpreted .idata section contents)',
    '\tDLL Name: GDI32.dll',
    '\tvma:  Hint/Ord Member-Name Bound-To',
    '\t18038\t  637  GetDIBits',
    '\tDLL Name: gdiplus.dll',
  ].join('\n');
  assert.deepEqual(importedDlls(dump), ['gdi32.dll', 'gdiplus.dll']);
  assert.ok(definesDelayLoadHook('0000000000013040 D __pfnDliNotifyHook2\n'));
  assert.ok(definesDelayLoadHook('6c7c5040 D ___pfnDliNotifyHook2\n'));
  assert.ok(!definesDelayLoadHook('                 U __pfnDliNotifyHook2\n'));
  assert.ok(!definesDelayLoadHook('0000000000013040 D __pfnDliFailureHook2\n'));
});

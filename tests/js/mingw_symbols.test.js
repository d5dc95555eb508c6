'use strict';
// How the mingw cross check reads the link's leftovers: a Win32 or C++
// library symbol taken for the host's would let a missing library pass;
// and how a module's Node-API imports are seen delay-loaded.
const test = require('node:test');
const assert = require('node:assert/strict');
const { hostSymbol, importedName, importedDlls, definesDelayLoadHook, delayLoadedHostImports } = require('../mingw/symbols');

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

test('Node-API imports are delay-loaded where their slots point at thunks in the code, on 64- and 32-bit x86', () => {
  const cases = [
    {
      // Slots of napi_get_global (its thunk), napi_throw (a name's offset,
      // as an import bound at load holds), napi_get_null (dropped thunk)
      // and BitBlt (no Node-API function).
      pointerSize: 4,
      leadingUnderscore: true,
      sections: '  0 .text         00054a9c  6db41000  6db41000  00000600  2**2\n  6 .idata        0000189c  6dbb9000  6dbb9000  00074200  2**2\n',
      idata: 'Contents of section .idata:\n 6dbb9640 00000000 c65db56d 3c960b00 00000000  .....].m<.......\n 6dbb9650 12340b00                             .4..\n',
      symbols: [
        '6dbb9644 I __imp__napi_get_global',
        '6dbb9648 I __imp__napi_throw',
        '6dbb964c I __imp__napi_get_null',
        '6dbb9650 I __imp__BitBlt@36',
        '6db55dc0 T _napi_get_global',
      ].join('\n'),
      imports: ['napi_get_global', 'napi_throw', 'napi_get_null'],
      notDelayLoaded: ['napi_throw', 'napi_get_null'],
    },
    {
      // Addresses above 4 GiB: the slot's upper half decides.
      pointerSize: 8,
      leadingUnderscore: false,
      sections: '  0 .text         00049630  000000032c661000  000000032c661000  00000600  2**4\n',
      idata: 'Contents of section .idata:\n 32c6c2c90 52a7672c 03000000 52a7672c 04000000  R.g,....R.g,....\n',
      symbols: '000000032c6c2c90 I __imp_node_api_get_module_file_name\n000000032c6c2c98 I __imp_napi_create_function\n',
      imports: ['node_api_get_module_file_name', 'napi_create_function'],
      notDelayLoaded: ['napi_create_function'],
    },
  ];
  for (const { imports, notDelayLoaded, ...image } of cases) {
    assert.deepEqual(delayLoadedHostImports(image), { imports, notDelayLoaded }, `${8 * image.pointerSize}-bit`);
  }
  assert.throws(() => delayLoadedHostImports({ ...cases[0], idata: '' }), /no code section or no import section/);
});

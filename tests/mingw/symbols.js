'use strict';
// Reading the mingw link's leftovers and the module's import tables.

// The name an object file uses for a symbol the linker reported: without
// the "__imp_" of a dllimport reference, and on 32-bit x86 without the
// underscore C names carry there (ld prints those with one underscore
// fewer: "_imp___ZN2v8…", "_imp__node_module_register").
function importedName(reported, leadingUnderscore) {
  const name = reported.replace(/^_?_imp_/, '');
  return leadingUnderscore ? name.replace(/^_/, '') : name;
}

// Whether a symbol, by its (Itanium-mangled or C) name, belongs to the
// host: anything in the namespaces v8, node or Nan (functions, and the
// vtables, type information and guards of their classes), and libuv's,
// N-API's and node's C functions.
function hostSymbol(name) {
  return /^_Z(T[VIS]|GV)?N[rVKRO]*(2v8|4node|3Nan)/.test(name) || /^(uv|napi|node)_\w+$/.test(name);
}

// The DLLs named in objdump -p's import tables, lower-cased.
function importedDlls(dump) {
  const dlls = [];
  for (const match of dump.matchAll(/^\s*DLL Name: (\S+)/gm)) dlls.push(match[1].toLowerCase());
  return dlls;
}

// Whether nm's listing of an image defines the delay-load notification
// hook (as data: the hook is a pointer the delay-load helper reads).
function definesDelayLoadHook(listing) {
  return /^[0-9a-f]+ [DdRrBb] _*__pfnDliNotifyHook2$/m.test(listing);
}

module.exports = { hostSymbol, importedName, importedDlls, definesDelayLoadHook };

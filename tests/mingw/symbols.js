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

// The bytes objdump -s dumps of one section, and the address they start at.
function dumpedSection(dump) {
  const rows = [...dump.matchAll(/^ ([0-9a-f]+) ((?:[0-9a-f]{2,8} ){1,4}) /gm)];
  if (rows.length === 0) return null;
  return { address: BigInt(`0x${rows[0][1]}`), bytes: Buffer.from(rows.map((r) => r[2].replace(/ /g, '')).join(''), 'hex') };
}

// The Node-API imports of an image (nm's listing `symbols`, objdump -h's
// `sections` and objdump -s -j .idata's `idata`) and those of them not
// delay-loaded: a delay import's slot holds its thunk's address, in the
// code, until the first call binds it, where an import bound by name at
// load holds its name's offset, and one whose thunk the linker dropped
// holds nothing.
function delayLoadedHostImports({ symbols, sections, idata, pointerSize, leadingUnderscore }) {
  const text = /^\s*\d+\s+\.text\s+([0-9a-f]+)\s+([0-9a-f]+)\s/m.exec(sections);
  const slots = dumpedSection(idata);
  if (!text || !slots) throw new Error('no code section or no import section in the dumps');
  const start = BigInt(`0x${text[2]}`);
  const end = start + BigInt(`0x${text[1]}`);
  const imports = [];
  const notDelayLoaded = [];
  for (const [, address, reported] of symbols.matchAll(/^([0-9a-f]+) I (_?_imp_\S+)$/gm)) {
    const name = importedName(reported, leadingUnderscore);
    if (!/^(napi|node_api)_\w+$/.test(name)) continue;
    imports.push(name);
    const at = Number(BigInt(`0x${address}`) - slots.address);
    const slot = pointerSize === 8 ? slots.bytes.readBigUInt64LE(at) : BigInt(slots.bytes.readUInt32LE(at));
    if (slot < start || slot >= end) notDelayLoaded.push(name);
  }
  return { imports, notDelayLoaded };
}

module.exports = { hostSymbol, importedName, importedDlls, definesDelayLoadHook, delayLoadedHostImports };

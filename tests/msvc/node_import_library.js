'use strict';
// node.lib for a node.exe, made from that executable's own export table, as
// no npm package holds one: every export named in a module definition
// (those outside the code section marked DATA, so that the import library
// gives their addresses rather than call stubs), then llvm-dlltool.
const { spawnSync } = require('child_process');
const fs = require('fs');
const path = require('path');

function tool(names) {
  for (const name of names) {
    const found = spawnSync('sh', ['-c', `command -v ${name}`], { encoding: 'utf8' }).stdout.trim();
    if (found) return found;
  }
  return null;
}

const readobj = () => tool(['llvm-readobj', 'llvm-readobj-14']);
const dlltool = () => tool(['llvm-dlltool', 'llvm-dlltool-14']);

function mustRun(command, args) {
  const result = spawnSync(command, args, { encoding: 'utf8', maxBuffer: 1 << 28 });
  if (result.error || result.status !== 0) {
    throw new Error(`${command} ${args.join(' ')} failed: ${result.error ? result.error.message : result.stderr}`);
  }
  return result.stdout;
}

// The executable's sections ({ name, start, end } in RVAs) and exports
// ({ name, rva }), from llvm-readobj's report.
function readExecutable(exe) {
  const sections = [];
  const sectionText = mustRun(readobj(), ['--sections', exe]);
  for (const block of sectionText.split(/\n\s*Section \{/).slice(1)) {
    const name = /Name: (\S+)/.exec(block)[1];
    const size = parseInt(/VirtualSize: (0x[0-9A-Fa-f]+)/.exec(block)[1], 16);
    const start = parseInt(/VirtualAddress: (0x[0-9A-Fa-f]+)/.exec(block)[1], 16);
    sections.push({ name, start, end: start + size });
  }
  const exports = [];
  const exportText = mustRun(readobj(), ['--coff-exports', exe]);
  for (const block of exportText.split(/\nExport \{/).slice(1)) {
    const name = /Name: (\S+)/.exec(block);
    const rva = /RVA: (0x[0-9A-Fa-f]+)/.exec(block);
    if (name && rva) exports.push({ name: name[1], rva: parseInt(rva[1], 16) });
  }
  return { sections, exports };
}

// Writes node.lib (and node.def beside it) into outDir for the executable;
// `machine` is llvm-dlltool's name of its processor (i386, i386:x86-64).
// Returns the library's path.
function makeNodeImportLibrary(exe, outDir, machine) {
  const { sections, exports } = readExecutable(exe);
  const text = sections.find((s) => s.name === '.text');
  if (!text || exports.length === 0) throw new Error(`${exe}: no code section or no exports`);
  const lines = exports.map(({ name, rva }) => `  ${name}${rva >= text.start && rva < text.end ? '' : ' DATA'}`);
  fs.mkdirSync(outDir, { recursive: true });
  const def = path.join(outDir, 'node.def');
  const lib = path.join(outDir, 'node.lib');
  fs.writeFileSync(def, `LIBRARY node.exe\nEXPORTS\n${lines.join('\n')}\n`);
  mustRun(dlltool(), ['-m', machine, '-D', 'node.exe', '-d', def, '-l', lib]);
  return lib;
}

module.exports = { makeNodeImportLibrary, readobj, dlltool };

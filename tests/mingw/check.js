'use strict';
// The project's Windows configuration, cross-built with mingw-w64 for 64-
// and 32-bit Windows (build/mingw-x64, build/mingw-x86): it configures,
// compiles the Windows build's sources and nothing else against mingw's
// headers with warnings as errors, and links as far as the host's own
// symbols. node.exe exports V8's and node's C++ API under MSVC's names,
// which mingw cannot link, so the module's first link must stop at those
// alone; linked again with a delay-import library of exactly those from
// "node.exe", it must link, import the Win32 libraries and hold the
// delay-load hook. Skipped, with a message, where the cross compilers are
// missing, unless CI or OMBRIX_REQUIRE_WINE is set.
const { spawnSync } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { hostSymbol, importedName, importedDlls, definesDelayLoadHook } = require('./symbols');

const root = path.resolve(__dirname, '..', '..');
const targets = [
  { triple: 'x86_64-w64-mingw32', dir: 'mingw-x64', leadingUnderscore: false, format: 'pei-x86-64' },
  { triple: 'i686-w64-mingw32', dir: 'mingw-x86', leadingUnderscore: true, format: 'pei-i386' },
];
// The libraries the module's Win32 calls come from.
const win32Dlls = ['user32.dll', 'gdi32.dll', 'gdiplus.dll', 'ole32.dll', 'advapi32.dll', 'kernel32.dll'];
// Sources of the Windows configuration: native/ (its mingw/ CImage in
// place of ATL's, which mingw lacks, among them), what it shares with the
// macOS build (shared/), and ombrix/desktop's desktop/, which
// tests/desktop_win32 builds and runs on its own.
const allowedSources = ['native', 'shared', 'desktop'].map((d) => path.join(root, d) + path.sep);

class CheckError extends Error {}

function run(command, args, options) {
  const result = spawnSync(command, args, Object.assign({ encoding: 'utf8' }, options));
  if (result.error) throw new CheckError(`${command}: ${result.error.message}`);
  return result;
}

function mustRun(command, args, options) {
  const result = run(command, args, options);
  if (result.status !== 0) {
    throw new CheckError(`${command} ${args.join(' ')} failed:\n${result.stdout}${result.stderr}`);
  }
  return result;
}

function parallel() {
  return String(os.cpus().length);
}

function configure(dir, triple, extra) {
  mustRun('cmake', [
    '-S', root, '-B', dir, '-DCMAKE_BUILD_TYPE=Release',
    `-DCMAKE_TOOLCHAIN_FILE=${path.join(__dirname, `${triple}.cmake`)}`,
    '-DCMAKE_CXX_FLAGS=-Werror', '-DCMAKE_EXPORT_COMPILE_COMMANDS=ON',
  ].concat(extra));
}

// Every file compiled is one of the Windows build's, each of native/ is
// compiled but those for Linux (*_linux.cc), and no include directory is a
// stand-in's.
function checkSources(dir) {
  const commands = JSON.parse(fs.readFileSync(path.join(dir, 'compile_commands.json'), 'utf8'));
  const files = commands.map((c) => path.resolve(c.directory, c.file));
  const foreign = files.filter((f) => !allowedSources.some((a) => f === a || f.startsWith(a)));
  if (foreign.length > 0) throw new CheckError(`compiles more than the Windows build:\n  ${foreign.join('\n  ')}`);
  const native = fs
    .readdirSync(path.join(root, 'native'))
    .filter((f) => f.endsWith('.cc') && !f.endsWith('_linux.cc'))
    .map((f) => path.join(root, 'native', f));
  const left = native.filter((f) => !files.includes(f));
  if (left.length > 0) throw new CheckError(`the Windows build's ${left.map((f) => path.relative(root, f)).join(', ')} not compiled`);
  const standIn = commands.filter((c) => c.command.includes(path.join(root, 'platform')));
  if (standIn.length > 0) throw new CheckError(`a stand-in's headers are searched: ${standIn[0].command}`);
  return files.length;
}

// Builds everything; the module's link is expected to fail. Returns the
// symbols it left unresolved, as the objects name them.
function unresolvedSymbols(dir, target) {
  const result = run('cmake', ['--build', dir, '--target', 'ombrix_windows', '--parallel', parallel()]);
  const output = result.stdout + result.stderr;
  if (result.status === 0) throw new CheckError('the module linked without the host; nothing was left to check');
  if (/^\S+:\d+:\d+: (error|warning):/m.test(output)) throw new CheckError(`the compile failed:\n${output}`);
  const names = new Set();
  for (const match of output.matchAll(/undefined reference to `([^']+)'/g)) {
    names.add(importedName(match[1], target.leadingUnderscore));
  }
  if (names.size === 0) throw new CheckError(`the build failed before linking:\n${output}`);
  return [...names].sort();
}

function demangle(triple, names) {
  const out = mustRun(`${triple}-c++filt`, [], { input: names.join('\n') }).stdout.trim().split('\n');
  return names.map((name, i) => ({ name, readable: out[i] }));
}

function check(target) {
  const dir = path.join(root, 'build', target.dir);
  // No libraries beyond those the project names: CMake's defaults for
  // Windows would link user32, gdi32, ole32 and kernel32 whatever it says.
  configure(dir, target.triple, ['-DCMAKE_CXX_STANDARD_LIBRARIES=']);
  const compiled = checkSources(dir);
  const symbols = demangle(target.triple, unresolvedSymbols(dir, target));
  const strays = symbols.filter((s) => !hostSymbol(s.name));
  if (strays.length > 0) {
    throw new CheckError(`unresolved beyond the host's symbols:\n  ${strays.map((s) => s.readable).join('\n  ')}`);
  }

  // The host's symbols, delay-imported from "node.exe" as /DELAYLOAD does.
  const def = path.join(dir, 'node_exe.def');
  fs.writeFileSync(def, `EXPORTS\n${symbols.map((s) => `  ${s.name}\n`).join('')}`);
  const delayLib = path.join(dir, 'libnode_exe_delay.a');
  mustRun(`${target.triple}-dlltool`, ['--input-def', def, '--dllname', 'node.exe', '--output-delaylib', delayLib]);
  configure(dir, target.triple, [`-DCMAKE_CXX_STANDARD_LIBRARIES=${delayLib}`]);
  mustRun('cmake', ['--build', dir, '--target', 'ombrix_windows', '--parallel', parallel()]);
  const image = path.join(dir, 'lib', 'windows', 'binding.node');
  const dump = mustRun(`${target.triple}-objdump`, ['-p', image]).stdout;
  if (!dump.includes(`file format ${target.format}`)) throw new CheckError(`the module is not ${target.format}`);
  const imports = importedDlls(dump);
  const missing = win32Dlls.filter((dll) => !imports.includes(dll));
  if (missing.length > 0) throw new CheckError(`the module does not import ${missing.join(', ')} (imports ${imports.join(', ')})`);
  if (!definesDelayLoadHook(mustRun(`${target.triple}-nm`, [image]).stdout)) {
    throw new CheckError('the module holds no delay-load hook (__pfnDliNotifyHook2)');
  }
  console.log(
    `mingw ${target.triple}: ${compiled} files compiled, ${symbols.length} host symbols left to node.exe, ` +
      `linked with them delay-loaded, imports ${imports.join(', ')}`,
  );
}

function main() {
  const absent = targets.filter((t) => run('sh', ['-c', `command -v ${t.triple}-g++-posix`]).status !== 0);
  if (absent.length > 0) {
    const names = absent.map((t) => `${t.triple}-g++-posix`).join(', ');
    if (process.env.CI || process.env.OMBRIX_REQUIRE_WINE) throw new CheckError(`mingw: missing ${names}`);
    console.log(`mingw: skipped, this machine lacks ${names} (scripts/setup-debian.sh installs them)`);
    return;
  }
  for (const target of targets) check(target);
}

try {
  main();
} catch (e) {
  if (!(e instanceof CheckError)) throw e;
  console.error(`mingw: ${e.message}`);
  process.exitCode = 1;
}

'use strict';
// Cross-builds ombrix/desktop's Windows module with mingw-w64, from the
// project's own Windows configuration: the test run and the prebuilt
// binaries (scripts/prebuild.js) share it.
const { spawn } = require('node:child_process');
const os = require('node:os');
const path = require('node:path');

const root = path.resolve(__dirname, '..');
const toolchains = { x64: 'x86_64-w64-mingw32.cmake', x86: 'i686-w64-mingw32.cmake' };

function run(command, args) {
  return new Promise((resolve, reject) => {
    const child = spawn(command, args, { stdio: ['ignore', 'pipe', 'pipe'] });
    let output = '';
    child.stdout.on('data', (d) => (output += d));
    child.stderr.on('data', (d) => (output += d));
    child.on('error', reject);
    child.on('close', (status) => (status === 0 ? resolve() : reject(new Error(`${command} ${args.join(' ')} failed:\n${output}`))));
  });
}

// Resolves with the module's path, DIR/lib/desktop/binding.node.
async function buildWin32Module(arch, dir) {
  await run('cmake', [
    '-S', root, '-B', dir, '-DCMAKE_BUILD_TYPE=Release',
    `-DCMAKE_TOOLCHAIN_FILE=${path.join(root, 'tests', 'mingw', toolchains[arch])}`,
  ]);
  await run('cmake', ['--build', dir, '--target', 'ombrix_desktop_module', '--parallel', String(os.cpus().length)]);
  return path.join(dir, 'lib', 'desktop', 'binding.node');
}

module.exports = { buildWin32Module };

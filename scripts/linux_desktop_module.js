'use strict';
// Builds ombrix/desktop's Linux module for the package's prebuilds
// (scripts/prebuild.js): the install's release configuration with the
// modules' own targets alone (no tests, benchmarks or sanitizers), by the
// machine's compiler, the module finding the desktop layer beside itself.
const { spawn } = require('node:child_process');
const os = require('node:os');
const path = require('node:path');

const root = path.resolve(__dirname, '..');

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

// Resolves with the module's and the desktop layer's paths in DIR.
async function buildLinuxModule(dir) {
  await run('cmake', [
    '-S', root, '-B', dir, '-DCMAKE_BUILD_TYPE=Release', `-DNODE_EXECUTABLE=${process.execPath}`,
    '-DBUILD_TESTING=OFF', '-DOMBRIX_BENCH=OFF', '-DOMBRIX_MACOS_BUILD=OFF', '-DOMBRIX_SANITIZE=OFF',
    '-DOMBRIX_DESKTOP_LAYER_BESIDE=ON',
  ]);
  await run('cmake', ['--build', dir, '--target', 'ombrix_desktop_module', '--parallel', String(os.cpus().length)]);
  return { module: path.join(dir, 'lib', 'desktop', 'binding.node'), layer: path.join(dir, 'lib', 'libombrix_desktop.so') };
}

// Copies `from` to `to` without its symbols and debugging sections: what
// the dynamic linker needs stays.
function stripTo(from, to) {
  return run('strip', ['--strip-unneeded', '-o', to, from]);
}

module.exports = { buildLinuxModule, stripTo };

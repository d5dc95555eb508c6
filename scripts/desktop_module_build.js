'use strict';
// What the builds of ombrix/desktop's module for the prebuilds and the
// Windows test run share: running a build tool, and configuring a CMake
// tree of the project and building the module's target alone in it.
const { spawn } = require('node:child_process');
const os = require('node:os');
const path = require('node:path');

const root = path.resolve(__dirname, '..');

// Resolves once `command` has exited with status 0; rejects with an Error
// holding all it printed otherwise, or when it cannot be started.
function runTool(command, args) {
  return new Promise((resolve, reject) => {
    const child = spawn(command, args, { stdio: ['ignore', 'pipe', 'pipe'] });
    let output = '';
    child.stdout.on('data', (d) => (output += d));
    child.stderr.on('data', (d) => (output += d));
    child.on('error', reject);
    child.on('close', (status) => (status === 0 ? resolve() : reject(new Error(`${command} ${args.join(' ')} failed:\n${output}`))));
  });
}

// Configures DIR as a release tree of the project with `options` (-D...)
// and builds ombrix/desktop's module there; resolves with its path,
// DIR/lib/desktop/binding.node.
async function buildModuleTarget(dir, options) {
  await runTool('cmake', ['-S', root, '-B', dir, '-DCMAKE_BUILD_TYPE=Release', ...options]);
  await runTool('cmake', ['--build', dir, '--target', 'ombrix_desktop_module', '--parallel', String(os.cpus().length)]);
  return path.join(dir, 'lib', 'desktop', 'binding.node');
}

module.exports = { runTool, buildModuleTarget };

'use strict';
// Builds ombrix/desktop's Linux module for the package's prebuilds
// (scripts/prebuild.js): the install's release configuration with the
// modules' own targets alone (no tests, benchmarks or sanitizers), by the
// machine's compiler, the module finding the desktop layer beside itself.
const path = require('node:path');
const { runTool, buildModuleTarget } = require('./desktop_module_build');

// Resolves with the module's and the desktop layer's paths in DIR.
async function buildLinuxModule(dir) {
  const module = await buildModuleTarget(dir, [
    `-DNODE_EXECUTABLE=${process.execPath}`,
    '-DBUILD_TESTING=OFF', '-DOMBRIX_BENCH=OFF', '-DOMBRIX_MACOS_BUILD=OFF', '-DOMBRIX_SANITIZE=OFF',
    '-DOMBRIX_DESKTOP_LAYER_BESIDE=ON',
  ]);
  return { module, layer: path.join(dir, 'lib', 'libombrix_desktop.so') };
}

// Copies `from` to `to` without its symbols and debugging sections: what
// the dynamic linker needs stays.
function stripTo(from, to) {
  return runTool('strip', ['--strip-unneeded', '-o', to, from]);
}

module.exports = { buildLinuxModule, stripTo };

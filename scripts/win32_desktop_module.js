'use strict';
// Cross-builds ombrix/desktop's Windows module with mingw-w64, from the
// project's own Windows configuration: the test run and the prebuilt
// binaries (scripts/prebuild.js) share it.
const { execFileSync } = require('node:child_process');
const path = require('node:path');
const { buildModuleTarget } = require('./desktop_module_build');

const root = path.resolve(__dirname, '..');
const toolchains = { x64: 'x86_64-w64-mingw32.cmake', x86: 'i686-w64-mingw32.cmake' };
const targets = {
  x64: { triple: 'x86_64-w64-mingw32', pointerSize: 8, leadingUnderscore: false },
  x86: { triple: 'i686-w64-mingw32', pointerSize: 4, leadingUnderscore: true },
};

// Throws unless every Node-API import of the module at `file` is
// delay-loaded, so that the hook binds it to the host whatever its name.
function checkDelayLoaded(arch, file) {
  const { delayLoadedHostImports } = require('../tests/mingw/symbols');
  const { triple, pointerSize, leadingUnderscore } = targets[arch];
  const tool = (name, args) => execFileSync(`${triple}-${name}`, [...args, file], { encoding: 'utf8', maxBuffer: 1 << 28 });
  const { imports, notDelayLoaded } = delayLoadedHostImports({
    symbols: tool('nm', []),
    sections: tool('objdump', ['-h']),
    idata: tool('objdump', ['-s', '-j', '.idata']),
    pointerSize,
    leadingUnderscore,
  });
  if (imports.length === 0) throw new Error(`${file}: no Node-API imports found`);
  if (notDelayLoaded.length > 0) {
    throw new Error(`${file}: Node-API imports not delay-loaded (bound to "node.exe" by name, or their thunks dropped): ${notDelayLoaded.join(', ')}`);
  }
}

// Resolves with the module's path, DIR/lib/desktop/binding.node, once its
// Node-API imports are seen delay-loaded.
async function buildWin32Module(arch, dir) {
  const file = await buildModuleTarget(dir, [`-DCMAKE_TOOLCHAIN_FILE=${path.join(root, 'tests', 'mingw', toolchains[arch])}`]);
  checkDelayLoaded(arch, file);
  return file;
}

module.exports = { buildWin32Module, checkDelayLoaded };

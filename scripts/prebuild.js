'use strict';
// Builds ombrix/desktop's prebuilt modules into prebuilds/ (desktop/
// prebuilt.js names where): win32-x64 and win32-ia32, cross-built with
// mingw-w64 from the project's Windows configuration. `npm pack` runs it
// first (prepack), so every packed tarball carries them.
const fs = require('fs');
const path = require('path');
const { buildWin32Module } = require('./win32_desktop_module');
const { prebuiltPath } = require('../desktop/prebuilt');

const root = path.resolve(__dirname, '..');
const targets = [
  { arch: 'x64', nodeArch: 'x64' },
  { arch: 'x86', nodeArch: 'ia32' },
];

async function main() {
  for (const t of targets) {
    const built = await buildWin32Module(t.arch, path.join(root, 'build', `desktop-mingw-${t.arch}`));
    const to = prebuiltPath('win32', t.nodeArch, root);
    fs.mkdirSync(path.dirname(to), { recursive: true });
    fs.copyFileSync(built, to);
    // On standard error: `npm pack --json` prints its listing on standard
    // output.
    console.error(`prebuilt ${path.relative(root, to)}`);
  }
}

main().catch((e) => {
  console.error(e.message);
  process.exitCode = 1;
});

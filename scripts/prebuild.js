'use strict';
// Builds ombrix/desktop's prebuilt modules into prebuilds/ (desktop/
// prebuilt.js names where): win32-x64 and win32-ia32, cross-built with
// mingw-w64 from the project's Windows configuration, and, on a Linux x64
// machine, linux-x64 with the desktop layer's library beside it. `npm pack`
// runs it first (prepack), so every packed tarball carries them.
const fs = require('fs');
const path = require('path');
const { buildWin32Module } = require('./win32_desktop_module');
const { buildLinuxModule, stripTo } = require('./linux_desktop_module');
const { prebuiltPath, desktopLayer } = require('../desktop/prebuilt');

const root = path.resolve(__dirname, '..');
const targets = [
  { arch: 'x64', nodeArch: 'x64' },
  { arch: 'x86', nodeArch: 'ia32' },
];

// On standard error: `npm pack --json` prints its listing on standard
// output.
function said(file) {
  console.error(`prebuilt ${path.relative(root, file)}`);
}

async function main() {
  for (const t of targets) {
    const built = await buildWin32Module(t.arch, path.join(root, 'build', `desktop-mingw-${t.arch}`));
    const to = prebuiltPath('win32', t.nodeArch, root);
    fs.mkdirSync(path.dirname(to), { recursive: true });
    fs.copyFileSync(built, to);
    said(to);
  }
  if (process.platform === 'linux' && process.arch === 'x64') {
    const built = await buildLinuxModule(path.join(root, 'build', 'prebuilt-linux-x64'));
    const to = prebuiltPath('linux', 'x64', root);
    fs.mkdirSync(path.dirname(to), { recursive: true });
    await stripTo(built.module, to);
    await stripTo(built.layer, path.join(path.dirname(to), desktopLayer));
    said(to);
    said(path.join(path.dirname(to), desktopLayer));
  }
}

main().catch((e) => {
  console.error(e.message);
  process.exitCode = 1;
});

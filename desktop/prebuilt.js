'use strict';
// Where the package's prebuilt ombrix/desktop for a platform and processor
// lies, in node-gyp-build's layout (prebuilds/<platform>-<arch>/, a
// Node-API module for every Node.js line named node.napi.node). Windows'
// x64 and ia32 and Linux's x64 are prebuilt; elsewhere the install builds
// it. Linux's module has the desktop layer's library beside it
// (libombrix_desktop.so, found through its RUNPATH, $ORIGIN).
const fs = require('fs');
const path = require('path');

const packageRoot = path.resolve(__dirname, '..');

// The desktop layer's shared library, under the name (its SONAME) that
// every module of a process asks for, so that the process loads it once.
const desktopLayer = 'libombrix_desktop.so';

function prebuiltPath(platform, arch, root = packageRoot) {
  return path.join(root, 'prebuilds', `${platform}-${arch}`, 'node.napi.node');
}

// The prebuilt module the package carries for this platform and processor,
// or null.
function fittingPrebuilt(platform = process.platform, arch = process.arch, root = packageRoot) {
  const file = prebuiltPath(platform, arch, root);
  return fs.existsSync(file) ? file : null;
}

// The prebuilt module this process loads, or null. The install builds
// ombrix/desktop from source where it does not use the prebuilt one (in a
// git checkout; on Linux where it does not load, a shared library or a
// glibc it needs missing), and removes that build where it does: the
// build, where there is one, is taken instead.
function prebuiltToLoad(platform = process.platform, arch = process.arch, root = packageRoot) {
  const file = fittingPrebuilt(platform, arch, root);
  if (file === null) return file;
  return fs.existsSync(path.join(root, 'build', 'release', 'lib', 'desktop', 'binding.node')) ? null : file;
}

module.exports = { desktopLayer, prebuiltPath, fittingPrebuilt, prebuiltToLoad };

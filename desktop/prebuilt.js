'use strict';
// Where the package's prebuilt ombrix/desktop for a platform and processor
// lies, in node-gyp-build's layout (prebuilds/<platform>-<arch>/, a
// Node-API module for every Node.js line named node.napi.node). Windows'
// x64 and ia32 are prebuilt; elsewhere the install builds it.
const fs = require('fs');
const path = require('path');

const packageRoot = path.resolve(__dirname, '..');

function prebuiltPath(platform, arch, root = packageRoot) {
  return path.join(root, 'prebuilds', `${platform}-${arch}`, 'node.napi.node');
}

// The prebuilt module that fits this process, or null.
function fittingPrebuilt(platform = process.platform, arch = process.arch, root = packageRoot) {
  const file = prebuiltPath(platform, arch, root);
  return fs.existsSync(file) ? file : null;
}

module.exports = { prebuiltPath, fittingPrebuilt };

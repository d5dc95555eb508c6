'use strict';
// Captures the desktop, prints the virtual screen's rectangle, lists the
// windows on it and writes the capture as a JPEG image: to the path given
// as the argument, or to capture.jpg in the current directory (never into
// the package).
//
//   node examples/demo.js [out.jpg]
const fs = require('fs');
const path = require('path');

// Your own desktop unless OMBRIX_DESKTOP names another; where there is no
// display at all, the built-in demo desktop, said as such.
const named = process.env.OMBRIX_DESKTOP;
if (!named && !process.env.DISPLAY && !process.env.WAYLAND_DISPLAY) {
  process.env.OMBRIX_DESKTOP = 'builtin';
  console.log('desktop: no display found (DISPLAY and WAYLAND_DISPLAY are unset): the built-in demo desktop');
} else {
  console.log(named ? `desktop: OMBRIX_DESKTOP=${named}` : 'desktop: your own (OMBRIX_DESKTOP unset)');
}

const ombrix = require('..');
const { captureToBmp } = require('./capture_to_bmp');

const [left, top, width, height] = ombrix.GetVirtualScreenRect();
console.log(`virtual screen: ${width}x${height} at (${left}, ${top})`);

console.log('windows, topmost first:');
for (const w of ombrix.GetDesktopWindowBounds()) {
  console.log(`  ${w.name.padEnd(20)} ${w.width}x${w.height} at (${w.left}, ${w.top})`);
}

let bmp;
try {
  bmp = captureToBmp(ombrix.CaptureScreenSync(), width, height);
  ombrix.FreeCaptureData();
} catch (e) {
  console.error(`could not capture the screen: ${e.message}`);
  process.exit(1);
}

// SaveImage takes an encoded image: the capture goes to it as a BMP.
// npm runs a package's scripts in the package's directory: under this
// package's `npm run demo` the path is taken from the directory npm was run
// from.
function realPath(file) {
  try {
    return fs.realpathSync(file);
  } catch (e) {
    return undefined;
  }
}
const ownPackage = realPath(path.join(__dirname, '..', 'package.json'));
const ownScript = Boolean(process.env.npm_package_json) && realPath(process.env.npm_package_json) === ownPackage;
const underNpm = ownScript && process.env.npm_lifecycle_event === 'demo' && process.env.INIT_CWD;
const out = path.resolve(underNpm ? process.env.INIT_CWD : '.', process.argv[2] || 'capture.jpg');
if (!ombrix.SaveImage(out, bmp)) {
  console.error(`could not write ${out}`);
  process.exit(1);
}
console.log(`wrote ${out} (${fs.statSync(out).size} bytes of JPEG)`);

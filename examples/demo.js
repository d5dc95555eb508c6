'use strict';
// Captures the desktop, prints the virtual screen's rectangle, lists the
// windows on it and writes the capture next to this file as a JPEG image.
const fs = require('node:fs');
const path = require('node:path');
const ombrix = require('..');
const { captureToBmp } = require('./capture_to_bmp');

const [left, top, width, height] = ombrix.GetVirtualScreenRect();
console.log(`virtual screen: ${width}x${height} at (${left}, ${top})`);

console.log('windows, topmost first:');
for (const w of ombrix.GetDesktopWindowBounds()) {
  console.log(`  ${w.name.padEnd(20)} ${w.width}x${w.height} at (${w.left}, ${w.top})`);
}

const capture = ombrix.CaptureScreenSync();
const bmp = captureToBmp(capture, width, height);
ombrix.FreeCaptureData();

// SaveImage takes an encoded image: the capture goes to it as a BMP.
const out = path.join(__dirname, 'capture.jpg');
if (!ombrix.SaveImage(out, bmp)) {
  console.error(`could not write ${out}`);
  process.exit(1);
}
console.log(`wrote ${out} (${fs.statSync(out).size} bytes of JPEG)`);

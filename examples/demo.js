'use strict';
// Captures the desktop, prints the virtual screen's rectangle, lists the
// windows on it and writes the capture next to this file as a JPEG image.
const fs = require('node:fs');
const path = require('node:path');
const ombrix = require('..');

// A 32-bit top-down BMP of a top-down RGBA block.
function toBmp(rgba, width, height) {
  const header = Buffer.alloc(54);
  header.write('BM', 0, 'latin1');
  header.writeUInt32LE(54 + rgba.length, 2);
  header.writeUInt32LE(54, 10);
  header.writeUInt32LE(40, 14);
  header.writeInt32LE(width, 18);
  header.writeInt32LE(-height, 22); // negative: rows run top to bottom
  header.writeUInt16LE(1, 26);
  header.writeUInt16LE(32, 28);
  header.writeUInt32LE(rgba.length, 34);
  const bgra = Buffer.from(rgba);
  for (let i = 0; i < bgra.length; i += 4) {
    bgra[i] = rgba[i + 2];
    bgra[i + 2] = rgba[i];
  }
  return Buffer.concat([header, bgra]);
}

const [left, top, width, height] = ombrix.GetVirtualScreenRect();
console.log(`virtual screen: ${width}x${height} at (${left}, ${top})`);

console.log('windows, topmost first:');
for (const w of ombrix.GetDesktopWindowBounds()) {
  console.log(`  ${w.name.padEnd(20)} ${w.width}x${w.height} at (${w.left}, ${w.top})`);
}

const capture = ombrix.CaptureScreenSync();
const bmp = toBmp(capture, width, height);
ombrix.FreeCaptureData();

// SaveImage takes an encoded image: the capture goes to it as a BMP.
const out = path.join(__dirname, 'capture.jpg');
if (!ombrix.SaveImage(out, bmp)) {
  console.error(`could not write ${out}`);
  process.exit(1);
}
console.log(`wrote ${out} (${fs.statSync(out).size} bytes of JPEG)`);

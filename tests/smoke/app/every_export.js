'use strict';
// What an app does with an installed ombrix: every export of both builds on
// a scene file, through the package's entry points. Copied into a fresh app
// beside its node_modules and run there by scripts/test-node-lines.js
// --install on each Node.js line; plain assert and Node 10's syntax only.
//
//   OMBRIX_DESKTOP=scene.json node every_export.js
const assert = require('assert');
const fs = require('fs');
const path = require('path');

const windows = require('ombrix/windows');
const macos = require('ombrix/macos');
const host = require('ombrix');
const promises = require('ombrix/promises');
const scene = JSON.parse(fs.readFileSync(process.env.OMBRIX_DESKTOP, 'utf8'));
const { width, height } = scene.screen;
const handle = scene.windows[0].handle;

assert.strictEqual(host, windows, 'the host build on Linux is the Windows build');
assert.deepStrictEqual(windows.GetVirtualScreenSize(), [width, height]);
assert.deepStrictEqual(windows.GetVirtualScreenRect(), [scene.screen.left, scene.screen.top, width, height]);
assert.deepStrictEqual(windows.GetDesktopWindowBounds().map((w) => w.name), scene.windows.map((w) => w.className));
windows.SetWindowRect(handle, 3, 4, 20, 10, true);
assert.deepStrictEqual(windows.GetDesktopWindowBounds()[0],
  { top: 4, left: 3, width: 20, height: 10, name: scene.windows[0].className });
windows.SetWindowOpacity(handle, 128);

const sync = windows.CaptureScreenSync();
assert.strictEqual(sync.length, 4 * width * height);
const frame = Buffer.from(sync);
windows.FreeCaptureData();
assert.strictEqual(sync.length, 0, 'FreeCaptureData detaches the Buffer');

// A BMP of the frame (bottom-up BGRA) for SaveImage to encode as JPEG.
const header = Buffer.alloc(54);
header.write('BM', 0, 'latin1');
header.writeUInt32LE(54 + frame.length, 2);
header.writeUInt32LE(54, 10);
header.writeUInt32LE(40, 14);
header.writeInt32LE(width, 18);
header.writeInt32LE(height, 22);
header.writeUInt16LE(1, 26);
header.writeUInt16LE(32, 28);
const pixels = Buffer.alloc(frame.length);
for (let y = 0; y < height; ++y) {
  for (let x = 0; x < width; ++x) {
    const from = (y * width + x) * 4;
    const to = ((height - 1 - y) * width + x) * 4;
    pixels[to] = frame[from + 2];
    pixels[to + 1] = frame[from + 1];
    pixels[to + 2] = frame[from];
    pixels[to + 3] = 255;
  }
}
const jpeg = path.join(__dirname, 'capture.jpg');
assert.strictEqual(windows.SaveImage(jpeg, Buffer.concat([header, pixels])), true);
assert.deepStrictEqual(Array.from(fs.readFileSync(jpeg).slice(0, 2)), [0xff, 0xd8]);
assert.strictEqual(windows.SaveImage(jpeg, Buffer.from('not an image')), false);
assert.throws(() => windows.SaveImage(jpeg, 'not bytes'), TypeError);

assert.strictEqual(macos.CaptureScreenSync().length, 4 * width * height);
assert.deepStrictEqual(macos.GetDesktopWindowBounds().map((w) => w.name), scene.windows.map((w) => w.owner));

windows.CaptureScreen((buffer) => {
  assert.ok(Buffer.isBuffer(buffer) && buffer.length === 4 * width * height, String(buffer));
  promises.captureScreen().then((again) => {
    assert.strictEqual(again.length, 4 * width * height);
    console.log(`every export of both builds works on Node ${process.versions.node}`);
  }, (e) => {
    throw e;
  });
});

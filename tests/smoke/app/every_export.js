'use strict';
// What an app does with an installed ombrix: every export of both builds,
// ombrix/desktop, and the BMP helper, on a scene file, through the package's entry points.
// Copied into a fresh app beside its node_modules and run there by
// scripts/test-node-lines.js on each Node.js line; plain assert and Node
// 10's syntax only.
//
//   OMBRIX_DESKTOP=scene.json node every_export.js
const assert = require('assert');
const fs = require('fs');
const path = require('path');

const windows = require('ombrix/windows');
const macos = require('ombrix/macos');
const host = require('ombrix');
const promises = require('ombrix/promises');
const desktop = require('ombrix/desktop');
const { captureToBmp } = require('ombrix/examples/capture_to_bmp.js');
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

// The package's BMP helper gives SaveImage the frame to encode as JPEG.
const bmp = captureToBmp(frame, width, height);
const jpeg = path.join(__dirname, 'capture.jpg');
assert.strictEqual(windows.SaveImage(jpeg, bmp), true);
assert.deepStrictEqual(Array.from(fs.readFileSync(jpeg).slice(0, 2)), [0xff, 0xd8]);
assert.strictEqual(windows.SaveImage(jpeg, Buffer.from('not an image')), false);
assert.throws(() => windows.SaveImage(jpeg, 'not bytes'), TypeError);

assert.strictEqual(macos.CaptureScreenSync().length, 4 * width * height);
assert.deepStrictEqual(macos.GetDesktopWindowBounds().map((w) => w.name), scene.windows.map((w) => w.owner));

// ombrix/desktop: a version-1 scene's one monitor is the desktop window's
// rectangle, 0, 0 to the screen's size.
assert.strictEqual(desktop.capabilities().session, 'scene');
const [monitor] = desktop.listMonitors();
assert.deepStrictEqual(monitor.bounds, { x: 0, y: 0, width, height });
const shot = desktop.captureSync({ monitor: monitor.id });
assert.deepStrictEqual([shot.width, shot.height, shot.data.length], [width, height, 4 * width * height]);
shot.release();
assert.strictEqual(shot.data.length, 0, 'release() empties the frame');

windows.CaptureScreen((buffer) => {
  assert.ok(Buffer.isBuffer(buffer) && buffer.length === 4 * width * height, String(buffer));
  promises.captureScreen().then((again) => {
    assert.strictEqual(again.length, 4 * width * height);
    return desktop.capture({ region: { x: 0, y: 0, width: 4, height: 4 } });
  }).then((region) => {
    assert.strictEqual(region.data.length, 64);
    console.log(`every export of both builds and ombrix/desktop works on Node ${process.versions.node}`);
  }, (e) => {
    throw e;
  });
});

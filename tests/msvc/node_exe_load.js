'use strict';
// For node.exe lines without node:test (10): windows.js loads, and each
// kind of export answers. Run by tests/msvc/run.js with the screen's size
// in OMBRIX_SCREEN ("WxH") and a PNG to save in OMBRIX_PNG; prints "ok"
// last, or throws.
const assert = require('assert');
const fs = require('fs');
const path = require('path');
const ombrix = require(path.resolve(__dirname, '..', '..', 'windows.js'));

const [width, height] = process.env.OMBRIX_SCREEN.split('x').map(Number);
assert.deepStrictEqual(Object.keys(ombrix), [
  'SaveImage', 'CaptureScreenSync', 'CaptureScreen', 'GetVirtualScreenSize', 'GetVirtualScreenRect',
  'SetWindowRect', 'GetDesktopWindowBounds', 'SetWindowOpacity', 'FreeCaptureData',
]);
assert.deepStrictEqual(ombrix.GetVirtualScreenSize(), [width, height]);
assert.ok(ombrix.GetDesktopWindowBounds().some((b) => b.name === 'OmbrixRed'));
const frame = ombrix.CaptureScreenSync();
assert.strictEqual(frame.length, width * height * 4);
assert.strictEqual(frame[3], 255);
const out = path.join(process.env.OMBRIX_WORK_DIR, 'load.jpg');
assert.strictEqual(ombrix.SaveImage(out, fs.readFileSync(process.env.OMBRIX_PNG)), true);
assert.deepStrictEqual(Array.from(fs.readFileSync(out).slice(0, 2)), [0xff, 0xd8]);
ombrix.CaptureScreen((buffer) => {
  assert.strictEqual(buffer.length, width * height * 4);
  console.log('ok');
});

'use strict';
// Saving a capture as the README and the demo do: a BMP header in front of
// the RGBA bytes, then SaveImage.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const sharp = require('sharp');
const { runOnScene, tmp } = require('./helpers');
const { captureToBmp } = require('../../examples/capture_to_bmp');

// Quadrants of four colours, so that channel order and row order both show.
const scene = {
  screen: { left: -32, top: -16, width: 64, height: 32, background: [250, 250, 250] },
  windows: [
    { left: -32, top: -16, width: 32, height: 16, color: [220, 20, 20] },
    { left: 0, top: -16, width: 32, height: 16, color: [20, 200, 20] },
    { left: -32, top: 0, width: 32, height: 16, color: [20, 20, 220] },
  ],
};

test('a capture saved through its BMP header keeps its colours and rows', async () => {
  const out = path.join(tmp, 'capture.jpg');
  const { status, stderr, result } = runOnScene(scene, `(ombrix, _state, report) => {
    const { captureToBmp } = require(${JSON.stringify(require.resolve('../../examples/capture_to_bmp'))});
    const [, , width, height] = ombrix.GetVirtualScreenRect();
    const bmp = captureToBmp(ombrix.CaptureScreenSync(), width, height);
    ombrix.FreeCaptureData();
    report(ombrix.SaveImage(${JSON.stringify(out)}, bmp));
  }`);
  assert.equal(status, 0, stderr);
  assert.equal(result, true);
  const { data, info } = await sharp(fs.readFileSync(out)).raw().toBuffer({ resolveWithObject: true });
  assert.deepEqual([info.width, info.height, info.channels], [64, 32, 3]);
  const at = (x, y) => [...data.subarray((y * 64 + x) * 3, (y * 64 + x) * 3 + 3)];
  // Quadrant centres, within JPEG's error at quality 75.
  for (const [x, y, want] of [
    [16, 8, [220, 20, 20]],
    [48, 8, [20, 200, 20]],
    [16, 24, [20, 20, 220]],
    [48, 24, [250, 250, 250]],
  ]) {
    const got = at(x, y);
    assert.ok(got.every((v, i) => Math.abs(v - want[i]) <= 8), `(${x}, ${y}): ${got} for ${want}`);
  }
});

test('the header is 66 bytes in front of the pixels, which it copies', () => {
  const rgba = Buffer.from([1, 2, 3, 255, 4, 5, 6, 255]);
  const bmp = captureToBmp(rgba, 2, 1);
  assert.equal(bmp.length, 66 + 8);
  assert.equal(bmp.toString('latin1', 0, 2), 'BM');
  assert.equal(bmp.readUInt32LE(2), bmp.length);
  assert.equal(bmp.readInt32LE(22), -1);
  assert.deepEqual(bmp.subarray(66), rgba);
  rgba.fill(0);
  assert.deepEqual([...bmp.subarray(66)], [1, 2, 3, 255, 4, 5, 6, 255]);
});

test('a capture that is not one of the size given is refused, naming what is wrong', () => {
  const rgba = Buffer.alloc(4 * 2 * 3);
  for (const [args, type, message] of [
    [[rgba, 3, 3], RangeError, /holds 24 bytes, not 4 x 3 x 3/],
    [[rgba.subarray(0, 20), 2, 3], RangeError, /holds 20 bytes/],
    [[rgba, 2], RangeError, /the size 2xundefined/],
    [[rgba, 2.5, 3], RangeError, /the size 2.5x3/],
    [[rgba, -2, -3], RangeError, /the size -2x-3/],
    [[[...rgba], 2, 3], TypeError, /must be a Buffer or Uint8Array/],
    [[undefined, 2, 3], TypeError, /must be a Buffer or Uint8Array/],
  ]) {
    assert.throws(() => captureToBmp(...args), (e) => e instanceof type && message.test(e.message), String(args.slice(1)));
  }
  assert.equal(captureToBmp(new Uint8Array(rgba), 2, 3).length, 66 + 24);
});

test('a capture freed before its header is made is refused as empty', () => {
  const { status, stderr, result } = runOnScene(scene, `(ombrix, _state, report) => {
    const { captureToBmp } = require(${JSON.stringify(require.resolve('../../examples/capture_to_bmp'))});
    const [, , width, height] = ombrix.GetVirtualScreenRect();
    const capture = ombrix.CaptureScreenSync();
    ombrix.FreeCaptureData();
    try {
      captureToBmp(capture, width, height);
      report('made');
    } catch (e) {
      report([e.name, e.message]);
    }
  }`);
  assert.equal(status, 0, stderr);
  assert.deepEqual(result, ['RangeError', 'captureToBmp: the capture holds 0 bytes, not 4 x 64 x 32']);
});

test('the README shows the function the demo uses', () => {
  const readme = fs.readFileSync(path.join(__dirname, '../../README.md'), 'utf8');
  assert.ok(readme.includes(captureToBmp.toString()), 'README lacks captureToBmp as examples/capture_to_bmp.js has it');
});

'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { runOnScene, tmp, writeScene } = require('./helpers');

// Known rectangles on a virtual screen with a monitor left of and above
// the primary one.
const scene = {
  screen: { left: -40, top: -20, width: 120, height: 70, background: [16, 32, 48] },
  desktopRect: [0, 0, 80, 50],
  windows: [
    { left: -40, top: -20, width: 10, height: 5, color: [250, 1, 2] },
    { left: 0, top: 0, width: 30, height: 20, color: [3, 200, 4] },
    { left: 10, top: 10, width: 30, height: 20, color: [5, 6, 190] },
    { left: 70, top: 40, width: 100, height: 100, color: [7, 8, 9] },
    { left: 0, top: 0, width: 120, height: 70, color: [99, 99, 99], visible: false },
  ],
};

test('CaptureScreenSync returns the composed frame as top-down RGBA', () => {
  const { status, stderr, stdout, result } = runOnScene(scene, (ombrix, state, report) => {
    const buffer = ombrix.CaptureScreenSync('ignored', 42);
    const at = (x, y) => Array.from(buffer.subarray((y * 120 + x) * 4, (y * 120 + x) * 4 + 4));
    const alphaAll255 = buffer.every((v, i) => i % 4 !== 3 || v === 255);
    report({
      length: buffer.length,
      isBuffer: Buffer.isBuffer(buffer),
      alphaAll255,
      corner: at(0, 0),
      background: at(15, 3),
      primaryOrigin: at(40, 20),
      overlap: at(55, 35),
      underneath: at(45, 25),
      clipped: at(119, 69),
      live: state.liveGdiObjects(),
    });
  });
  assert.equal(status, 0, stderr);
  assert.equal(stdout, '');
  assert.deepEqual(result, {
    length: 120 * 70 * 4,
    isBuffer: true,
    alphaAll255: true,
    corner: [250, 1, 2, 255],
    background: [16, 32, 48, 255],
    primaryOrigin: [3, 200, 4, 255],
    overlap: [3, 200, 4, 255], // the upper window covers the lower one
    underneath: [3, 200, 4, 255],
    clipped: [7, 8, 9, 255],
    live: { screenDeviceContexts: 0, memoryDeviceContexts: 0, bitmaps: 0 },
  });
});

test('two captures give two blocks; FreeCaptureData frees only the latest, detaching its Buffer', () => {
  const { status, stderr, stdout, result } = runOnScene(scene, (ombrix, _state, report) => {
    const first = ombrix.CaptureScreenSync();
    const second = ombrix.CaptureScreenSync();
    first[0] = 1;
    const independent = second[0] === 250;
    ombrix.FreeCaptureData();
    const afterFree = { first: first.length, firstByte: first[1], second: second.length };
    const again = [typeof ombrix.FreeCaptureData(), typeof ombrix.FreeCaptureData('x')];
    const third = ombrix.CaptureScreenSync();
    globalThis.gc();
    report({ independent, afterFree, again, third: third.length, firstStill: first[0] });
  });
  assert.equal(status, 0, stderr);
  assert.equal(stdout, '', 'collecting a synchronous Buffer prints nothing');
  assert.deepEqual(result, {
    independent: true,
    afterFree: { first: 120 * 70 * 4, firstByte: 1, second: 0 },
    again: ['undefined', 'undefined'],
    third: 120 * 70 * 4,
    firstStill: 1,
  });
});

test('writing into a synchronous Buffer reaches the block it views', () => {
  const { status, stderr, result } = runOnScene(scene, (ombrix, _state, report) => {
    const buffer = ombrix.CaptureScreenSync();
    buffer.fill(7);
    const view = new Uint8Array(buffer.buffer, buffer.byteOffset, 4);
    report(Array.from(view));
  });
  assert.equal(status, 0, stderr);
  assert.deepEqual(result, [7, 7, 7, 7]);
});

test('FreeCaptureData before any capture does nothing', () => {
  const { status, stderr, result } = runOnScene(scene, (ombrix, _state, report) => {
    report([typeof ombrix.FreeCaptureData(), typeof ombrix.FreeCaptureData()]);
  });
  assert.equal(status, 0, stderr);
  assert.deepEqual(result, ['undefined', 'undefined']);
});

test('an empty virtual screen gives an empty Buffer', () => {
  const { status, stderr, result } = runOnScene(
    { screen: { width: 0, height: 10 } },
    (ombrix, state, report) => {
      const b = ombrix.CaptureScreenSync();
      report({ length: b.length, isBuffer: Buffer.isBuffer(b), live: state.liveGdiObjects() });
    },
  );
  assert.equal(status, 0, stderr);
  assert.deepEqual(result, {
    length: 0,
    isBuffer: true,
    live: { screenDeviceContexts: 0, memoryDeviceContexts: 0, bitmaps: 0 },
  });
});

test('a failing platform call throws and keeps the previous capture', () => {
  for (const call of ['GetDC', 'CreateCompatibleBitmap', 'BitBlt', 'GetDIBits']) {
    const { status, stderr, result } = runOnScene(
      { ...scene, faults: { fail: [call] } },
      (ombrix, state, report) => {
        let error;
        try {
          ombrix.CaptureScreenSync();
        } catch (e) {
          error = { type: e.constructor.name, message: e.message };
        }
        report({ error, live: state.liveGdiObjects() });
      },
    );
    assert.equal(status, 0, stderr);
    assert.deepEqual(result, {
      error: { type: 'Error', message: 'the screen capture failed' },
      live: { screenDeviceContexts: 0, memoryDeviceContexts: 0, bitmaps: 0 },
    }, call);
  }
});

test('a bad scene file is reported by name on standard error and in the capture\'s Error, and the platform answers as without a display', () => {
  const screen = '"screen": {"width": 10, "height": 10}';
  const cases = [
    ['{"screen": {"width": 10', 'not valid JSON at line 1, column 24: syntax error while parsing object'],
    ['{"screen": {"width": 10, "height": "tall"}}', 'field "screen.height": expected an integer'],
    [`{${screen}, "windows": [{"enabled": "yes"}]}`, 'field "windows[0].enabled": expected true or false'],
    [`{${screen}, "windws": []}`, 'field "windws": unknown key; did you mean "windows"?'],
    [`{${screen}, "windows": [{"colour": [1, 2, 3]}]}`, 'field "windows[0].colour": unknown key; did you mean "color"?'],
    [`{${screen}, "windows": [{"visble": true}]}`, 'field "windows[0].visble": unknown key; did you mean "visible"?'],
    [`{${screen}, "faults": {"fail": ["BitBlit"]}}`, 'field "faults.fail[0]": unknown fault "BitBlit"; did you mean "BitBlt"?'],
    [`{"version": 2, ${screen}}`, 'field "version": expected 1, got 2'],
    [`{${screen}, "windows": [{"sharingState": 7}]}`, 'field "windows[0].sharingState": expected an integer from 0 to 2'],
    [`{${screen}, "windows": [{"width": -640}]}`, 'field "windows[0].width": expected an integer from 0 to 2147483647'],
    [`{\n  ${screen},\n  "windows": [{}, ]\n}`, 'not valid JSON at line 3, column 19: syntax error while parsing value'],
    [`{${screen}, "windows": [{"top": -1e309}]}`, "cannot be parsed at line 1, column 66: number overflow parsing '-1e309'"],
    [`{${screen},\n "screen": {"width": 1, "height": 1}}`, 'field "screen": duplicate key at line 2'],
  ];
  for (const [text, reason] of cases) {
    const file = writeScene(text);
    const { status, stderr, result } = runOnScene(file, (ombrix, _state, report) => {
      const errors = [];
      for (let i = 0; i < 2; i++) {
        try {
          ombrix.CaptureScreenSync();
        } catch (e) {
          errors.push(e.message);
        }
      }
      ombrix.CaptureScreen((error) => {
        errors.push(error.message);
        report({ errors, size: ombrix.GetVirtualScreenSize(), rect: ombrix.GetVirtualScreenRect() });
      });
    });
    assert.equal(status, 0, stderr);
    const lines = stderr.trim().split('\n');
    assert.equal(lines.length, 1, stderr);
    assert.ok(lines[0].startsWith(`ombrix: scene file ${file}: ${reason}`), `${lines[0]}\nwanted ${reason}`);
    const message = `the screen capture failed: No display: ${lines[0].slice('ombrix: '.length)}`;
    assert.deepEqual(result, { errors: [message, message, message], size: [0, 0], rect: [0, 0, 0, 0] });
  }
  // A file that cannot be read says why; a missing one also what the
  // variable may name, since "X11" or a relative path is the usual cause.
  for (const [file, reason] of [
    [
      '/nonexistent/scene.json',
      `cannot be read: No such file or directory (OMBRIX_DESKTOP is a scene file's path, "x11", "wayland" or "builtin")`,
    ],
    [tmp, 'cannot be read: Is a directory'],
  ]) {
    const { result, stderr } = runOnScene(file, (ombrix, _state, report) => report(ombrix.GetVirtualScreenSize()));
    assert.deepEqual(result, [0, 0]);
    assert.equal(stderr, `ombrix: scene file ${file}: ${reason}\n`);
  }
});

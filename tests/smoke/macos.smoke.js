'use strict';
// The macOS build's two exports on a scene, on any Node.js line.
const assert = require('assert');
const { onScene, passed, checks, collect, assertFrame, macosBinding, macosState, captureLoop } = require('./support');

const onMacos = (scene, body) => onScene(scene, body, { binding: macosBinding, state: macosState });

// A small screen with two overlapping windows over the background, and one
// that is not shared.
const scene = {
  screen: { left: -2, top: 0, width: 6, height: 4, background: [16, 32, 48] },
  windows: [
    { owner: 'Top', left: -1, top: 1, width: 2, height: 2, color: [200, 100, 50] },
    { owner: 'Under', left: -2, top: 0, width: 3, height: 3, color: [9, 8, 7] },
    { owner: 'Private', left: 3, top: 3, width: 1, height: 1, color: [9, 8, 7], sharingState: 0 },
  ],
};

checks([
  ['the two exports, in order', () => {
    const names = passed(onMacos(scene, (ombrix, _state, report) => report(Object.keys(ombrix))));
    assert.deepStrictEqual(names, ['CaptureScreenSync', 'GetDesktopWindowBounds']);
  }],

  ['CaptureScreenSync gives the frame as red, green, blue, 255', () => {
    const r = passed(onMacos(scene, (ombrix, _state, report) => {
      const buffer = ombrix.CaptureScreenSync();
      report({ isBuffer: Buffer.isBuffer(buffer), frame: Array.from(buffer) });
    }));
    assert.strictEqual(r.isBuffer, true);
    // The window that is not shared is still on the screen.
    assertFrame(r.frame, scene);
  }],

  ['a collected capture gives its bitmap back, printing one line', () => {
    const run = onMacos(scene, `(ombrix, state, report) => {
      ${collect}
      const reps = () => state.liveObjects().NSBitmapImageRep || 0;
      const held = {};
      held.buffer = ombrix.CaptureScreenSync();
      const whileHeld = reps();
      delete held.buffer;
      collect(() => reps() === 0, () => {
        state.flushStdout();
        report({ whileHeld, after: reps() });
      });
    }`);
    assert.deepStrictEqual(passed(run), { whileHeld: 1, after: 0 });
    assert.strictEqual(run.stdout.split('\n').filter((line) => line === 'GCFreeBuffer >>>>> ').length, 1, run.stdout);
  }],

  ['GetDesktopWindowBounds lists the shared windows with name, top, left, width, height', () => {
    const r = passed(onMacos(scene, (ombrix, _state, report) => {
      const list = ombrix.GetDesktopWindowBounds();
      report({ list, keys: list.map((w) => Object.keys(w)) });
    }));
    assert.deepStrictEqual(r.list, [
      { name: 'Top', top: 1, left: -1, width: 2, height: 2 },
      { name: 'Under', top: 0, left: -2, width: 3, height: 3 },
    ]);
    for (const keys of r.keys) assert.deepStrictEqual(keys, ['name', 'top', 'left', 'width', 'height']);
  }],

  ['a screen larger than a Buffer can hold is a RangeError; the process goes on', () => {
    // Over the Buffer limit of every line (2^31 - 1 bytes on Node 10 and 12,
    // 2^53 - 1 from Node 22 on).
    const huge = { screen: { width: 2147483647, height: 2147483647 }, windows: [{ owner: 'A' }] };
    const r = passed(onMacos(huge, (ombrix, _state, report) => {
      let error = null;
      try {
        ombrix.CaptureScreenSync();
      } catch (e) {
        error = e.constructor.name;
      }
      report({ error, listed: ombrix.GetDesktopWindowBounds().length });
    }));
    assert.deepStrictEqual(r, { error: 'RangeError', listed: 1 });
  }],

  ['a loop of synchronous captures that never yields stays bounded', () => {
    const r = passed(onMacos(captureLoop.scene, captureLoop.body));
    assert.ok(r.peakMiB < captureLoop.boundMiB, `peak resident memory ${r.peakMiB} MiB on Node ${process.version}`);
  }],
]);

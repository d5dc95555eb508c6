'use strict';
// ombrix/desktop on a scene, on any Node.js line: the one Node-API binary
// the machine built, loaded by each line's node.
const assert = require('assert');
const path = require('path');
const { onScene, passed, checks, collect, assertFrame, desktopBinding } = require('./support');

const moduleJs = path.resolve(__dirname, '../../desktop/module.js');
const onDesktop = (scene, body) =>
  onScene(
    scene,
    `(native, state, report) => {
      const desktop = require(${JSON.stringify(moduleJs)}).moduleOver(native);
      (${body})(desktop, report, native);
    }`,
    { binding: desktopBinding },
  );

// One monitor over the whole screen, two windows (topmost first).
const scene = {
  version: 2,
  screen: { left: -20, top: -10, width: 60, height: 41, background: [16, 32, 48] },
  monitors: [{ name: 'Only', left: -20, top: -10, width: 60, height: 41, scale: 1.25 }],
  windows: [
    { handle: 0x10010, left: 0, top: 0, width: 30, height: 20, color: [30, 200, 60] },
    { handle: 0x10020, left: -15, top: -5, width: 20, height: 10, color: [200, 30, 30] },
  ],
};

checks([
  ['the native exports, in order', () => {
    const names = passed(onDesktop(scene, (d, report, native) => report(Object.keys(native))));
    assert.deepStrictEqual(names, ['capabilities', 'listMonitors', 'listWindowsSync', 'listWindows', 'getWindow', 'captureSync', 'capture', 'encodeSync', 'encode', 'releaseFrameData',
      'watchOpen', 'watchWaiting', 'watchPoll', 'watchNext', 'watchNextSmall', 'watchRelease', 'watchClose']);
  }],

  ['capabilities and listMonitors', () => {
    const r = passed(onDesktop(scene, (d, report) => report([d.capabilities(), d.listMonitors()])));
    assert.deepStrictEqual(r[0], {
      session: 'scene', windows: 'all', move: true, opacity: true, windowCapture: true, permission: 'not-needed',
    });
    assert.deepStrictEqual(r[1], [{
      id: 'Only', name: 'Only', bounds: { x: -20, y: -10, width: 60, height: 41 }, workArea: null, scale: 1.25,
      pixelWidth: 75, pixelHeight: 51, rotation: 0, refreshRate: null, primary: true,
    }]);
  }],

  ['captureSync and capture give the frame; release() empties it at once', () => {
    const r = passed(onDesktop(scene, (d, report) => {
      const sync = d.captureSync();
      d.capture().then((frame) => {
        const out = {
          sync: Array.from(sync.data), same: sync.data.equals(frame.data),
          geometry: [sync.width, sync.height, sync.stride, sync.bounds, sync.scale],
        };
        sync.release();
        frame.release();
        out.released = [sync.data.length, frame.data.length];
        report(out);
      });
    }));
    assertFrame(r.sync, scene);
    assert.strictEqual(r.same, true);
    assert.deepStrictEqual(r.geometry, [60, 41, 240, { x: -20, y: -10, width: 60, height: 41 }, 1.25]);
    assert.deepStrictEqual(r.released, [0, 0]);
  }],

  ['unreleased frames are freed by the garbage collector', () => {
    const r = passed(onDesktop({ version: 2, screen: { width: 500, height: 500 }, monitors: [{ width: 500, height: 500 }] },
      `(d, report) => {
        ${collect}
        const start = process.memoryUsage().external;
        for (let i = 0; i < 20; i++) d.captureSync();
        collect(() => process.memoryUsage().external - start < 1e6,
          () => report(process.memoryUsage().external - start));
      }`));
    assert.ok(r < 1e6, `${r} bytes still counted`);
  }],

  ['a window captured as its own colour, into the block of the frame before', () => {
    const r = passed(onDesktop(scene, (d, report) => {
      const first = d.captureSync({ window: 0x10010 });
      const second = d.captureSync({ window: 0x10010 }, { into: first });
      report([second.width, second.height, [...second.data.subarray(0, 4)], [...second.data.subarray(second.data.length - 4)], first.data.length]);
    }));
    assert.deepStrictEqual(r, [30, 20, [30, 200, 60, 255], [30, 200, 60, 255], 0]);
  }],

  ['errors: TypeError and RangeError name the argument; the rest carry a code', () => {
    const r = passed(onDesktop(scene, (d, report) => {
      const what = (fn) => {
        try { fn(); return 'returned'; } catch (e) { return [e.name, e.code || null, e.message]; }
      };
      report([
        what(() => d.captureSync({ monitor: 7 })),
        what(() => d.captureSync({ region: { x: 0, y: 0, width: -1, height: 1 } })),
        what(() => d.captureSync({ region: { x: 500, y: 0, width: 1, height: 1 } })),
        what(() => d.captureSync({ window: 0x7777 })),
      ]);
    }));
    assert.deepStrictEqual(r.map((e) => e[0]), ['TypeError', 'RangeError', 'Error', 'Error']);
    assert.deepStrictEqual(r.map((e) => e[1]), [null, null, 'ERR_OUT_OF_BOUNDS', 'ERR_WINDOW_GONE']);
    assert.ok(/target\.monitor/.test(r[0][2]), r[0][2]);
    assert.ok(/target\.region\.width/.test(r[1][2]), r[1][2]);
  }],
]);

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

  // Each capture into the frame before reads into that frame's block, at
  // the same address, while the earlier, detached views of it are still
  // alive: a line whose V8 keeps a registry of ArrayBuffers by address
  // must take the new one beside them.
  ['captures into the frame before, its earlier views kept: each view empty, the last frame whole', () => {
    const r = passed(onDesktop(scene, (d, report) => {
      const views = [];
      let frame = d.captureSync();
      for (let i = 0; i < 50; i++) {
        views.push(frame.data);
        frame = d.captureSync(undefined, { into: frame });
      }
      report({ emptied: views.filter((v) => v.length === 0).length, last: Array.from(frame.data) });
    }));
    assert.strictEqual(r.emptied, 50);
    assertFrame(r.last, scene);
  }],

  // However the line moves an ArrayBuffer (ArrayBuffer.prototype.transfer,
  // structuredClone's and postMessage's transfer lists, where it has them),
  // a frame's bytes stay the frame's while any view shows them: moved,
  // copied or refused, the view keeps them through collections and the
  // captures after, which would reuse a freed block. Once every view is
  // dropped, the blocks are all freed (V8's count comes back).
  ['a frame\'s Buffer transferred: its bytes stay while shown, and go once dropped', () => {
    const r = passed(onDesktop({ version: 2, screen: { width: 256, height: 256 }, monitors: [{ width: 256, height: 256 }] },
      `(d, report) => {
        ${collect}
        const ways = {
          transfer: typeof ArrayBuffer.prototype.transfer === 'function'
            ? (bytes, then) => then(bytes.transfer()) : null,
          structuredClone: typeof structuredClone === 'function'
            ? (bytes, then) => then(structuredClone(bytes, { transfer: [bytes] })) : null,
          postMessage: (bytes, then) => {
            const { MessageChannel } = require('worker_threads');
            const { port1, port2 } = new MessageChannel();
            const close = () => { port1.close(); port2.close(); };
            port2.once('message', (moved) => { close(); then(moved); });
            try {
              port1.postMessage(bytes, [bytes]);
            } catch (e) {
              close();
              throw e;
            }
          },
        };
        const start = process.memoryUsage().external;
        const out = {};
        const names = Object.keys(ways);
        const next = (i) => {
          if (i === names.length) {
            return collect(() => process.memoryUsage().external - start < 256 * 1024,
              () => { out.counted = process.memoryUsage().external - start; report(out); });
          }
          const name = names[i];
          if (!ways[name]) { out[name] = { outcome: 'absent' }; return next(i + 1); }
          let frame = d.captureSync();
          frame.data.fill(7);
          const result = {};
          const moved = (view) => {
            result.outcome = frame.data.length === 0 ? 'moved' : 'copied';
            frame.release();
            frame = null;
            collect(() => false, () => {
              for (let k = 0; k < 8; k++) d.captureSync().data.fill(1);
              collect(() => false, () => {
                const bytes = new Uint8Array(view);
                result.length = bytes.length;
                result.kept = bytes.every((v) => v === 7);
                out[name] = result;
                next(i + 1);
              });
            });
          };
          try {
            ways[name](frame.data.buffer, moved);
          } catch (e) {
            result.outcome = 'refused: ' + e.name;
            frame.release();
            frame = null;
            out[name] = result;
            next(i + 1);
          }
        };
        next(0);
      }`));
    console.log(`# ${process.version}: ${Object.keys(r).filter((k) => k !== 'counted').map((k) => `${k} ${r[k].outcome}`).join(', ')}`);
    for (const name of ['transfer', 'structuredClone', 'postMessage']) {
      const way = r[name];
      if (way.outcome === 'moved' || way.outcome === 'copied') {
        assert.deepStrictEqual([way.length, way.kept], [256 * 256 * 4, true], `${name} (${way.outcome})`);
      } else {
        assert.ok(/^(absent|refused: \w+)$/.test(way.outcome), `${name}: ${way.outcome}`);
      }
    }
    assert.ok(r.counted < 256 * 1024, `${r.counted} bytes still counted`);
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

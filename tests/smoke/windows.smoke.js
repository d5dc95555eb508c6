'use strict';
// The Windows build's nine exports on a scene, on any Node.js line.
const assert = require('assert');
const fs = require('fs');
const { onScene, passed, checks, collect, assertFrame, tmpFile, captureLoop } = require('./support');
const { encodePng } = require('../js/png');

// A virtual screen whose origin lies left of and above the primary monitor,
// with two overlapping windows (topmost first) and a hidden one.
const scene = {
  screen: { left: -20, top: -10, width: 60, height: 41, background: [16, 32, 48] },
  windows: [
    { handle: 0x10010, className: 'Top', left: 0, top: 0, width: 30, height: 20, color: [30, 200, 60] },
    { handle: 0x10020, className: 'Under', left: -15, top: -5, width: 20, height: 10, color: [200, 30, 30] },
    { handle: 0x10030, className: 'Hidden', left: 10, top: 10, width: 10, height: 10, color: [1, 2, 3], visible: false },
  ],
};

// A 2 × 2 PNG of red pixels, made here so the suite needs no fixture file.
const png = () => encodePng(2, 2, () => [230, 20, 20]);

checks([
  ['the nine exports, in order', () => {
    const names = passed(onScene(scene, (ombrix, _state, report) => report(Object.keys(ombrix))));
    assert.deepStrictEqual(names, [
      'SaveImage', 'CaptureScreenSync', 'CaptureScreen', 'GetVirtualScreenSize', 'GetVirtualScreenRect',
      'SetWindowRect', 'GetDesktopWindowBounds', 'SetWindowOpacity', 'FreeCaptureData',
    ]);
  }],

  ['CaptureScreenSync gives the frame; FreeCaptureData detaches only the latest Buffer', () => {
    const r = passed(onScene(scene, (ombrix, state, report) => {
      const first = ombrix.CaptureScreenSync();
      const second = ombrix.CaptureScreenSync();
      const frame = Array.from(second);
      ombrix.FreeCaptureData();
      const afterFree = { first: first.length, second: second.length };
      ombrix.FreeCaptureData();
      report({ frame, afterFree, gdi: state.liveGdiObjects() });
    }));
    assertFrame(r.frame, scene);
    assert.deepStrictEqual(r.afterFree, { first: 60 * 41 * 4, second: 0 });
    assert.deepStrictEqual(r.gdi, { screenDeviceContexts: 0, memoryDeviceContexts: 0, bitmaps: 0 });
  }],

  ['CaptureScreen calls back with a Buffer of the frame; a non-function throws a TypeError', () => {
    const r = passed(onScene(scene, (ombrix, _state, report) => {
      let thrown = null;
      try {
        ombrix.CaptureScreen(42);
      } catch (e) {
        thrown = e.constructor.name;
      }
      let calls = 0;
      ombrix.CaptureScreen((buffer) => {
        ++calls;
        setImmediate(() => report({ thrown, calls, isBuffer: Buffer.isBuffer(buffer), frame: Array.from(buffer) }));
      });
    }));
    assert.strictEqual(r.thrown, 'TypeError');
    assert.strictEqual(r.calls, 1);
    assert.strictEqual(r.isBuffer, true);
    assertFrame(r.frame, scene);
  }],

  ['a collected asynchronous Buffer runs its finaliser once, printing its line', () => {
    const run = onScene(scene, `(ombrix, state, report) => {
      ${collect}
      const held = {};
      ombrix.CaptureScreen((buffer) => {
        held.buffer = buffer;
        state.flushStdout();
        delete held.buffer;
        // Ten rounds: the finaliser leaves no other trace to wait for.
        collect(() => false, () => {
          state.flushStdout();
          report(true);
        });
      });
    }`);
    passed(run);
    assert.strictEqual(run.stdout.split('\n').filter((line) => line === 'GCFreeBuffer >>>>> ').length, 1, run.stdout);
  }],

  ['a capture that fails is an Error, thrown or passed to the callback', () => {
    const failing = Object.assign({}, scene, { faults: { fail: ['BitBlt'] } });
    const r = passed(onScene(failing, (ombrix, _state, report) => {
      let sync = null;
      try {
        ombrix.CaptureScreenSync();
      } catch (e) {
        sync = e.constructor.name;
      }
      ombrix.CaptureScreen((result) => report({ sync, async: result instanceof Error && result.constructor.name }));
    }));
    assert.deepStrictEqual(r, { sync: 'Error', async: 'Error' });
  }],

  ['the virtual screen size and rectangle', () => {
    const r = passed(onScene(scene, (ombrix, _state, report) =>
      report([ombrix.GetVirtualScreenSize(), ombrix.GetVirtualScreenRect()])));
    assert.deepStrictEqual(r, [[60, 41], [-20, -10, 60, 41]]);
  }],

  ['the window list, a move and an opacity', () => {
    const r = passed(onScene(scene, (ombrix, state, report) => {
      const before = ombrix.GetDesktopWindowBounds();
      const moved = ombrix.SetWindowRect(0x10010, 5, 6, 20, 10, true);
      const faded = ombrix.SetWindowOpacity(0x10020, 128);
      report({ before, after: ombrix.GetDesktopWindowBounds(), moved: typeof moved, faded: typeof faded,
        top: state.windowState(0x10010), under: state.windowState(0x10020) });
    }));
    assert.deepStrictEqual(r.before, [
      { top: 0, left: 0, width: 30, height: 20, name: 'Top' },
      { top: -5, left: -15, width: 20, height: 10, name: 'Under' },
    ]);
    assert.deepStrictEqual(r.after[0], { top: 6, left: 5, width: 20, height: 10, name: 'Top' });
    assert.deepStrictEqual([r.moved, r.faded], ['undefined', 'undefined']);
    assert.strictEqual(r.top.lastMoveRepaint, 1);
    // WS_EX_LAYERED | WS_EX_TOOLWINDOW, at alpha 128.
    assert.strictEqual(r.under.exStyle, 0x80080);
    assert.strictEqual(r.under.layeredAlpha, 128);
  }],

  ['SaveImage writes a JPEG; what it cannot save is false or a TypeError', () => {
    const jpeg = tmpFile('saved.jpg');
    const r = passed(onScene(scene, `(ombrix, _state, report) => {
      const outcome = (f) => { try { return f(); } catch (e) { return e.constructor.name; } };
      const image = Buffer.from(${JSON.stringify(Array.from(png()))});
      report({
        saved: ombrix.SaveImage(${JSON.stringify(jpeg)}, image),
        garbage: ombrix.SaveImage(${JSON.stringify(tmpFile('garbage.jpg'))}, Buffer.from('not an image')),
        noDirectory: ombrix.SaveImage(${JSON.stringify(tmpFile('missing'))} + '/x.jpg', image),
        notBytes: outcome(() => ombrix.SaveImage(${JSON.stringify(tmpFile('x.jpg'))}, 'text')),
        nul: outcome(() => ombrix.SaveImage('a\\u0000b.jpg', image)),
      });
    }`));
    assert.deepStrictEqual(r, { saved: true, garbage: false, noDirectory: false, notBytes: 'TypeError', nul: 'TypeError' });
    const bytes = fs.readFileSync(jpeg);
    assert.deepStrictEqual([bytes[0], bytes[1], bytes[bytes.length - 2], bytes[bytes.length - 1]], [0xff, 0xd8, 0xff, 0xd9]);
  }],

  ['a loop of synchronous captures and frees that never yields stays bounded', () => {
    const r = passed(onScene(captureLoop.scene, captureLoop.body));
    assert.ok(r.peakMiB < captureLoop.boundMiB, `peak resident memory ${r.peakMiB} MiB on Node ${process.version}`);
  }],

  ['a synchronous capture in a transfer list moves (from Node 14) or is copied; later captures take other blocks', () => {
    const big = { screen: { width: 1024, height: 1024, background: [9, 8, 7] } };
    const r = passed(onScene(big, (ombrix, _state, report) => {
      const { MessageChannel } = require('worker_threads');
      const channel = new MessageChannel();
      let length;
      channel.port2.once('message', (bytes) => {
        channel.port1.close();
        channel.port2.close();
        const moved = new Uint8Array(bytes);
        ombrix.FreeCaptureData();
        moved.fill(1);
        global.gc();
        setImmediate(() => {
          global.gc();
          const later = ombrix.CaptureScreenSync();
          later.fill(2);
          report({ length, moved: moved.length, movedIntact: moved.every((b) => b === 1) });
        });
      });
      (() => {
        const buffer = ombrix.CaptureScreenSync();
        channel.port1.postMessage(buffer.buffer, [buffer.buffer]);
        length = buffer.length;
      })();
    }));
    const major = Number(process.versions.node.split('.')[0]);
    assert.deepStrictEqual(r, { length: major >= 14 ? 0 : 4 * 1024 * 1024, moved: 4 * 1024 * 1024, movedIntact: true });
  }],
]);

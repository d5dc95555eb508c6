'use strict';
// ombrix/desktop on scenes: captures of one window (its own frame, covered
// or not), a window gone, and opts.into reusing a frame's block. Each case
// runs in a child on a scene of its own.
const test = require('node:test');
const assert = require('node:assert/strict');
const { onDesktop } = require('./helpers');



const red = [200, 30, 30];
const green = [30, 160, 60];
const blue = [20, 40, 220];

// `under` is covered by `top` and by `over`, and reaches past the monitor
// into the part of the virtual screen no monitor shows.
const scene = {
  version: 2,
  screen: { left: -20, top: 0, width: 120, height: 60, background: [0, 0, 0] },
  monitors: [{ name: 'Main', left: 0, top: 0, width: 100, height: 60, primary: true }],
  windows: [
    { handle: 0x10002, title: 'top', left: 10, top: 10, width: 20, height: 10, color: red },
    { handle: 0x10006, title: 'over', left: 30, top: 0, width: 40, height: 40, color: blue },
    { handle: 0x10004, title: 'under', left: -10, top: 5, width: 60, height: 30, color: green },
    { handle: 0x10008, title: 'vanishing', left: 0, top: 0, width: 5, height: 5 },
  ],
  faults: { vanishing: [0x10008] },
};

// Every pixel's RGBA, counted: { "r,g,b,a": count }.
const histogram = `(f) => {
  const counts = {};
  for (let y = 0; y < f.height; y++) {
    for (let x = 0; x < f.width; x++) {
      const i = y * f.stride + x * 4;
      const key = [...f.data.subarray(i, i + 4)].join();
      counts[key] = (counts[key] || 0) + 1;
    }
  }
  return counts;
}`;

test('a window\'s frame is its own colour over its whole rectangle, covered or off every monitor', () => {
  const r = onDesktop(scene, `async (d, report) => {
    const histogram = ${histogram};
    const out = {};
    for (const handle of [0x10004, 0x10002]) {
      const sync = d.captureSync({ window: handle });
      const async = await d.capture({ window: handle });
      out[handle] = {
        geometry: [sync.width, sync.height, sync.stride, sync.bounds, sync.scale],
        pixels: histogram(sync),
        same: sync.data.equals(async.data),
      };
    }
    out.capability = d.capabilities().windowCapture;
    report(out);
  }`);
  assert.equal(r.capability, true);
  assert.deepEqual(r[0x10004].geometry, [60, 30, 240, { x: -10, y: 5, width: 60, height: 30 }, 1]);
  assert.deepEqual(r[0x10004].pixels, { [[...green, 255].join()]: 60 * 30 });
  assert.deepEqual(r[0x10002].pixels, { [[...red, 255].join()]: 20 * 10 });
  assert.ok(r[0x10004].same && r[0x10002].same, 'capture gives what captureSync gives');
});

test('a window that vanished, or no window with the handle, is ERR_WINDOW_GONE', () => {
  const r = onDesktop(scene, `async (d, report) => {
    const out = [];
    for (const handle of [0x10008, 0x7777]) {
      try { d.captureSync({ window: handle }); out.push('returned'); } catch (e) { out.push([e.code, e.message]); }
      try { await d.capture({ window: handle }); out.push('resolved'); } catch (e) { out.push([e.code, e.message]); }
    }
    report(out);
  }`);
  assert.equal(r.length, 4);
  for (const [code, message] of r) {
    assert.equal(code, 'ERR_WINDOW_GONE');
    assert.match(message, /no window has the handle (65544|30583)/);
  }
});

test('opts.into: a live frame of the same size gives its block; the frame given is left empty', () => {
  const r = onDesktop(scene, `async (d, report) => {
    const histogram = ${histogram};
    const a = d.captureSync({ window: 0x10004 });
    const aData = a.data;
    const b = d.captureSync({ window: 0x10004 }, { into: a });
    const bPixels = histogram(b);
    const c = await d.capture({ window: 0x10004 }, { into: b });
    const cPixels = histogram(c);
    const bData = b.data;
    // Another size: a new block; the frame given is emptied all the same.
    const e = d.captureSync({ window: 0x10002 }, { into: c });
    // A released frame has no block left to give.
    e.release();
    const f = d.captureSync({ window: 0x10002 }, { into: e });
    // A bad target leaves the frame as it was.
    let refused;
    try { d.captureSync({ window: 'x' }, { into: f }); } catch (err) { refused = err.name; }
    const fPixels = histogram(f);
    const afterRefusal = f.data.length;
    // A failed capture still took the block.
    let failed;
    try { d.captureSync({ window: 0x7777 }, { into: f }); } catch (err) { failed = err.code; }
    report({
      emptied: [a.data.length, aData.length, aData.buffer.byteLength, b.data.length, bData.length, c.data.length, e.data.length],
      pixels: [bPixels, cPixels, fPixels],
      sizes: [b.width, c.width, e.width, f.width],
      refused, afterRefusal, failed, afterFailure: f.data.length,
    });
  }`);
  assert.deepEqual(r.emptied, [0, 0, 0, 0, 0, 0, 0]);
  const greenFrame = { [[...green, 255].join()]: 1800 };
  assert.deepEqual(r.pixels, [greenFrame, greenFrame, { [[...red, 255].join()]: 200 }]);
  assert.deepEqual(r.sizes, [60, 60, 20, 20]);
  assert.equal(r.refused, 'TypeError');
  assert.equal(r.afterRefusal, 800);
  assert.equal(r.failed, 'ERR_WINDOW_GONE');
  assert.equal(r.afterFailure, 0);
});

// Captures in a loop, each into the frame before, with no collection: V8
// counts one block throughout, and the process does not grow; a loop
// without into (the fault a reuse that allocates would be) counts every
// frame until the collector runs.
test('opts.into in a loop reuses one block: V8\'s count and the resident size stay put', () => {
  const big = { version: 2, screen: { width: 1024, height: 1024 }, monitors: [{ width: 1024, height: 1024 }] };
  const r = onDesktop(big, `async (d, report) => {
    const settle = async () => {
      for (let i = 0; i < 3; i++) { global.gc(); await new Promise(setImmediate); }
    };
    await settle();
    const start = process.memoryUsage();
    let frame = d.captureSync();
    let most = 0;
    for (let i = 0; i < 100; i++) {
      frame = i % 2 ? d.captureSync(undefined, { into: frame }) : await d.capture(undefined, { into: frame });
      frame.data.fill(i);
      most = Math.max(most, process.memoryUsage().external - start.external);
    }
    const rss = process.memoryUsage().rss - start.rss;
    frame.release();
    await settle();
    report({ size: 1024 * 1024 * 4, most, rss, left: process.memoryUsage().external - start.external });
  }`,
  { env: process.env.ASAN_OPTIONS ? { ASAN_OPTIONS: `${process.env.ASAN_OPTIONS}:quarantine_size_mb=8` } : {} });
  // One block counted (and a little else the process allocates meanwhile).
  assert.ok(r.most < 1.5 * r.size, `V8 counted up to ${r.most} bytes for frames of ${r.size}`);
  assert.ok(r.rss < 10 * r.size, `the process grew by ${r.rss} bytes over 100 frames of ${r.size}`);
  assert.ok(r.left < r.size, `${r.left} bytes still counted after the last frame was released`);
});

// The first frame's Buffer, detached by the reuse, is collected while the
// frame that took its block lives: that frame still releases, and still
// gives its block to the next capture.
test('opts.into: the old Buffer collected, the frame holding the block still releases and gives it on', () => {
  const r = onDesktop(scene, `async (d, report) => {
    const settle = async () => {
      for (let i = 0; i < 3; i++) { global.gc(); await new Promise(setImmediate); }
    };
    let a = d.captureSync({ window: 0x10004 });
    const b = d.captureSync({ window: 0x10004 }, { into: a });
    a = null;
    await settle();
    const c = d.captureSync({ window: 0x10004 }, { into: b });
    await settle();
    const cData = c.data;
    c.release();
    report({ afterInto: b.data.length, afterRelease: [c.data.length, cData.length] });
  }`);
  assert.deepEqual(r, { afterInto: 0, afterRelease: [0, 0] });
});

'use strict';
// The macOS build's CaptureScreenSync, through the module only.
const test = require('node:test');
const assert = require('node:assert/strict');
const { runOnScene, macosBinding, macosState, pixelAt, writeScene } = require('./helpers');

const onMacos = (scene, body) =>
  runOnScene(scene, body, { binding: macosBinding, state: macosState });

// A small screen with two overlapping windows over the background.
const scene = {
  screen: { left: -2, top: 0, width: 6, height: 4, background: [16, 32, 48] },
  windows: [
    { owner: 'Top', left: -1, top: 1, width: 2, height: 2, color: [200, 100, 50] },
    { owner: 'Under', left: -2, top: 0, width: 3, height: 3, color: [9, 8, 7] },
  ],
};

function expectedPixel(x, y) {
  const sx = x + scene.screen.left, sy = y + scene.screen.top;
  const w = scene.windows.find((w) => sx >= w.left && sx < w.left + w.width && sy >= w.top && sy < w.top + w.height);
  return [...(w ? w.color : scene.screen.background), 255];
}

// Collects garbage and lets the host run the finalisers it queued, a few
// rounds at most, until `done()` holds: a single collection need not reach
// an object a suspended frame referred to a moment ago.
const collect = String(async function collect(done) {
  for (let round = 0; round < 10; ++round) {
    globalThis.gc();
    for (let i = 0; i < 3; ++i) await new Promise((resolve) => setImmediate(resolve));
    if (done()) return;
  }
});

test('the capture holds the screen as red, green, blue, 255', () => {
  const { status, result, stderr } = onMacos(scene, (ombrix, _state, report) => {
    const buffer = ombrix.CaptureScreenSync();
    const again = ombrix.CaptureScreenSync('ignored', 42);
    report({ isBuffer: Buffer.isBuffer(buffer), bytes: [...buffer], same: buffer.equals(again) });
  });
  assert.equal(status, 0, stderr);
  assert.equal(result.isBuffer, true);
  const { width, height } = scene.screen;
  assert.equal(result.bytes.length, width * height * 4);
  for (let y = 0; y < height; ++y) {
    for (let x = 0; x < width; ++x) {
      assert.deepEqual(pixelAt(result.bytes, width, x, y), expectedPixel(x, y), `pixel ${x},${y}`);
    }
  }
  assert.equal(result.same, true);
});

test('a Buffer keeps its bitmap until it is collected, then frees it with one line', () => {
  const { status, result, stdout, stderr } = onMacos(scene, `async (ombrix, state, report) => {
    const fs = require('node:fs');
    ${collect}
    const mark = (text) => { state.flushStdout(); fs.writeSync(1, text + '\\n'); };
    const reps = () => state.liveObjects().NSBitmapImageRep ?? 0;
    // The Buffers live in an object, and are touched only in plain
    // functions, so no suspended frame keeps them.
    const held = {};
    const before = (() => {
      held.kept = ombrix.CaptureScreenSync();
      return [...held.kept];
    })();
    const whileHeld = state.liveObjects();
    mark('captured');
    // Other calls and their pools come and go; the kept bytes stay.
    (() => {
      held.dropped = ombrix.CaptureScreenSync();
      ombrix.GetDesktopWindowBounds();
      held.dropped = null;
    })();
    await collect(() => reps() === 1);
    mark('dropped one');
    const intact = (() => held.kept.equals(Buffer.from(before)))();
    const afterOne = state.liveObjects();
    held.kept = null;
    await collect(() => reps() === 0);
    mark('dropped both');
    report({ whileHeld, afterOne, intact, atEnd: state.liveObjects() });
  }`);
  assert.equal(status, 0, stderr);
  assert.deepEqual(result.whileHeld, { NSBitmapImageRep: 1 });
  assert.deepEqual(result.afterOne, { NSBitmapImageRep: 1 });
  assert.equal(result.intact, true);
  assert.deepEqual(result.atEnd, {});
  assert.equal(stdout, [
    'SaptureScreen Start...', 'SaptureScreen End...', 'captured',
    'SaptureScreen Start...', 'SaptureScreen End...',
    'getDesktopWindowBounds Start...', 'getDesktopWindowBounds End...',
    'GCFreeBuffer >>>>> ', 'dropped one',
    'GCFreeBuffer >>>>> ', 'dropped both', '',
  ].join('\n'));
});

test('a failed capture throws and leaves nothing alive', () => {
  for (const fault of ['CGWindowListCreateImage', '+[NSBitmapImageRep alloc]',
    '-[NSBitmapImageRep initWithCGImage:]', '+[ZavOmbrixCore alloc]']) {
    const { status, result, stdout, stderr } = onMacos({ ...scene, faults: { fail: [fault] } },
      (ombrix, state, report) => {
        let error;
        try {
          ombrix.CaptureScreenSync();
        } catch (e) {
          error = { isError: e instanceof Error, message: e.message };
        }
        report({ error, live: state.liveObjects() });
      });
    assert.equal(status, 0, stderr);
    assert.deepEqual(result, { error: { isError: true, message: 'the screen capture failed' }, live: {} }, fault);
    assert.equal(stdout, 'SaptureScreen Start...\nSaptureScreen End...\n', fault);
  }
});

test('a bad scene is named on standard error once, and the capture throws', () => {
  const screen = '"screen": {"width": 6, "height": 4}';
  for (const [text, reason] of [
    [JSON.stringify({ ...scene, windws: [] }), 'field "windws": unknown key; did you mean "windows"?'],
    [`{${screen}, "windows": [{"left": 1e309}]}`, "cannot be parsed at line 1, column 64: number overflow parsing '1e309'"],
    [`{${screen},\n "windows": [{"left": 1, "left": 2}]}`, 'field "windows[0].left": duplicate key at line 2'],
  ]) {
    const file = writeScene(text);
    const { status, result, stderr } = onMacos(file, (ombrix, _state, report) => {
      const messages = [];
      for (let i = 0; i < 2; i++) {
        try {
          ombrix.CaptureScreenSync();
        } catch (e) {
          messages.push(e.message);
        }
      }
      report({ messages, windows: ombrix.GetDesktopWindowBounds() });
    });
    assert.equal(status, 0, stderr);
    // The window server reports no reason for a missing image: the Error is
    // the plain one.
    assert.deepEqual(result, { messages: ['the screen capture failed', 'the screen capture failed'], windows: [] });
    assert.equal(stderr, `ombrix: scene file ${file}: ${reason}\n`);
  }
});

// A loop of 1080p captures that never yields to the event loop: memory
// stays within a bounded number of captures above its start (a loose
// bound: without collection keeping up it grows by a capture each time),
// with and without explicit collection, and a Buffer still held keeps its
// own bytes however many captures reuse memory meanwhile.
test('a synchronous loop of captures stays bounded and a held Buffer keeps its bytes', () => {
  const hd = { screen: { width: 1920, height: 1080, background: [1, 2, 3] },
    windows: [{ owner: 'A', left: 100, top: 80, width: 640, height: 480, color: [200, 30, 30] }] };
  // The sanitizer's allocator would keep freed blocks in its quarantine.
  const env = process.env.ASAN_OPTIONS ? { ASAN_OPTIONS: `${process.env.ASAN_OPTIONS}:quarantine_size_mb=0` } : {};
  for (const gcEvery of [0, 10]) {
    const { status, result, stderr } = runOnScene(hd, `(ombrix, state, report) => {
      const captures = 300, bytes = 1920 * 1080 * 4;
      const rss = () => process.memoryUsage().rss;
      const held = ombrix.CaptureScreenSync();
      // Bytes no capture writes: a capture into the held Buffer's memory
      // would show here.
      held.fill(7);
      for (let i = 0; i < 5; ++i) ombrix.CaptureScreenSync();
      const start = rss();
      let peak = start, bitmaps = 0;
      for (let i = 0; i < captures; ++i) {
        ombrix.CaptureScreenSync();
        if (${gcEvery} && i % ${gcEvery} === 0) globalThis.gc();
        peak = Math.max(peak, rss());
        bitmaps = Math.max(bitmaps, state.liveObjects().NSBitmapImageRep);
      }
      const last = ombrix.CaptureScreenSync();
      report({ growthInCaptures: (peak - start) / bytes, bitmaps, heldIntact: held.every((b) => b === 7),
        heldLength: held.length, lastPixel: [...last.subarray(0, 4)] });
    }`, { binding: macosBinding, state: macosState, env });
    assert.equal(status, 0, stderr);
    assert.ok(result.bitmaps < 40, `gc every ${gcEvery}: ${result.bitmaps} bitmaps alive at once`);
    assert.ok(result.growthInCaptures < 40, `gc every ${gcEvery}: grew by ${result.growthInCaptures} captures' worth`);
    assert.equal(result.heldIntact, true, `gc every ${gcEvery}`);
    assert.equal(result.heldLength, 1920 * 1080 * 4);
    assert.deepEqual(result.lastPixel, [1, 2, 3, 255]);
  }
});

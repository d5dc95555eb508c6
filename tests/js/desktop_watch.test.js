'use strict';
// ombrix/desktop's watch() on scenes: frames only when something changed,
// their damage, their pixels against a whole capture of the same moment,
// damage merged while the consumer holds frames, blocks reused, close().
// Windows are moved and faded through ombrix/windows, in the same process.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { runOnScene, desktopBinding, windowsBinding } = require('./helpers');

const moduleJs = path.resolve(__dirname, '../../desktop/module.js');

// Runs `body` (source of an async function taking the module, ombrix/windows,
// `report` and the native binding under the module) in a child on `scene`.
function onDesktop(scene, body) {
  const { status, signal, stderr, result } = runOnScene(
    scene,
    `(native, _state, report) => {
      const desktop = require(${JSON.stringify(moduleJs)}).moduleOver(native);
      const windows = require(${JSON.stringify(windowsBinding)});
      ${helpersInChild}
      Promise.resolve((${body})(desktop, windows, report, native)).catch((e) => {
        process.stderr.write(String(e && e.stack || e));
        process.exitCode = 1;
      });
    }`,
    { binding: desktopBinding, env: { OMBRIX_QUIET: '1' } },
  );
  assert.equal(signal, null, stderr);
  assert.equal(status, 0, stderr);
  return result;
}

// Helpers the children use: how many pixels of a frame differ from a whole
// capture of the same target, and how many pixels that changed between two
// frames lie outside the later frame's damage.
const helpersInChild = `
  const differing = (frame, whole) => {
    let n = 0;
    for (let i = 0; i < whole.data.length; i += 4) {
      if (whole.data.readUInt32LE(i) !== frame.data.readUInt32LE(i)) n++;
    }
    return n;
  };
  const inside = (rects, x, y) => rects.some((r) => x >= r.x && y >= r.y && x < r.x + r.width && y < r.y + r.height);
  const changedOutsideDamage = (before, frame) => {
    let n = 0;
    for (let y = 0; y < frame.height; y++) {
      for (let x = 0; x < frame.width; x++) {
        const i = y * frame.stride + x * 4;
        if (before.readUInt32LE(i) !== frame.data.readUInt32LE(i) &&
            !inside(frame.damage, frame.bounds.x + x, frame.bounds.y + y)) n++;
      }
    }
    return n;
  };
  // The next frame, or 'none' when none comes within ms; a next() that
  // did not settle in time is awaited by the following call.
  const unsettled = new Map();
  const nextWithin = (it, ms) => {
    const next = unsettled.get(it) || it.next().then((r) => r.done ? 'done' : r.value);
    unsettled.set(it, next);
    let timer;
    return Promise.race([next, new Promise((resolve) => { timer = setTimeout(resolve, ms, 'none'); })]).then((got) => {
      clearTimeout(timer);
      if (got !== 'none') unsettled.delete(it);
      return got;
    });
  };
  const nextFrame = (it) => nextWithin(it, 5000);
`;

const background = [16, 32, 48];
const scene = {
  version: 2,
  screen: { left: -40, top: 0, width: 160, height: 60, background },
  monitors: [
    { name: 'Main', left: 0, top: 0, width: 120, height: 60, primary: true },
    { name: 'Left', left: -40, top: 0, width: 40, height: 60 },
  ],
  windows: [
    { handle: 0x10002, title: 'a', left: 10, top: 10, width: 20, height: 10, color: [200, 30, 30] },
    { handle: 0x10004, title: 'b', left: -30, top: 20, width: 50, height: 30, color: [30, 160, 60] },
    { handle: 0x10006, title: 'c', left: 60, top: 5, width: 30, height: 40, color: [40, 40, 220] },
  ],
};

test('watch: the first frame is the whole target; a move damages the old and the new rectangle; the pixels equal a whole capture (screen, monitor, region)', () => {
  const targets = [undefined, { monitor: 'Main' }, { region: { x: 0, y: 5, width: 50, height: 30 } }];
  const r = onDesktop(scene, `async (desktop, windows, report) => {
    const out = [];
    for (const target of ${JSON.stringify(targets)}) {
      const it = desktop.watch(target === null ? undefined : target, { maxFps: 200 });
      const first = (await nextFrame(it));
      const before = Buffer.from(first.data);
      const firstWrong = differing(first, desktop.captureSync(target));
      const idle = await nextWithin(it, 60);
      windows.SetWindowRect(0x10002, 30, 20, 20, 10, true);
      const moved = (await nextFrame(it));
      const whole = desktop.captureSync(target);
      out.push({
        first: { bounds: first.bounds, damage: first.damage, isFrame: first instanceof desktop.Frame,
                 timestamp: typeof first.timestamp, wrong: firstWrong },
        idle: typeof idle === 'string' ? idle : 'a frame',
        moved: { damage: moved.damage, wrong: differing(moved, whole), outside: changedOutsideDamage(before, moved),
                 later: moved.timestamp >= first.timestamp },
      });
      windows.SetWindowRect(0x10002, 10, 10, 20, 10, true);
      it.close();
    }
    report(out);
  }`);
  const bounds = [{ x: -40, y: 0, width: 160, height: 60 }, { x: 0, y: 0, width: 120, height: 60 }, { x: 0, y: 5, width: 50, height: 30 }];
  const movedDamage = [
    [{ x: 10, y: 10, width: 20, height: 10 }, { x: 30, y: 20, width: 20, height: 10 }],
    [{ x: 10, y: 10, width: 20, height: 10 }, { x: 30, y: 20, width: 20, height: 10 }],
    [{ x: 10, y: 10, width: 20, height: 10 }, { x: 30, y: 20, width: 20, height: 10 }],
  ];
  r.forEach((t, i) => {
    assert.deepEqual(t.first, { bounds: bounds[i], damage: [bounds[i]], isFrame: true, timestamp: 'number', wrong: 0 });
    assert.equal(t.idle, 'none', 'no frame comes while nothing changes');
    assert.deepEqual(t.moved, { damage: movedDamage[i], wrong: 0, outside: 0, later: true });
  });
});

test('watch: damage outside a region brings no frame; damage partly inside is clipped to it', () => {
  const r = onDesktop(scene, `async (desktop, windows, report) => {
    const it = desktop.watch({ region: { x: 55, y: 0, width: 40, height: 30 } }, { maxFps: 200 });
    await it.next();
    windows.SetWindowRect(0x10002, 12, 10, 20, 10, true);
    const outside = await nextWithin(it, 80);
    windows.SetWindowRect(0x10006, 70, 5, 30, 40, true);
    const clipped = (await nextFrame(it));
    report({ outside, damage: clipped.damage, wrong: differing(clipped, desktop.captureSync({ region: { x: 55, y: 0, width: 40, height: 30 } })) });
    it.close();
  }`);
  assert.deepEqual(r, {
    outside: 'none',
    damage: [{ x: 60, y: 5, width: 30, height: 25 }, { x: 70, y: 5, width: 25, height: 25 }],
    wrong: 0,
  });
});

test('watch: while maxPending frames are held, changes merge into the next frame; after any sequence of moves and fades it equals a whole capture and no change is outside its damage', () => {
  const r = onDesktop(scene, `async (desktop, windows, report) => {
    let seed = 7;
    const random = (n) => { seed = (seed * 1103515245 + 12345) % 2147483648; return seed % n; };
    const handles = [0x10002, 0x10004, 0x10006];
    const out = [];
    // Released frames' blocks come back once the collector took their
    // Buffers: collected at every step, they are made into later frames.
    const release = (frames) => {
      frames.forEach((f) => f.release());
      global.gc();
    };
    for (const maxPending of [1, 2, 3]) {
      const it = desktop.watch(undefined, { maxFps: 500, maxPending });
      const held = [(await nextFrame(it))];
      let previous = Buffer.from(held[0].data);
      let rounds = 0, blocked = 0, wrong = 0, outside = 0;
      while (rounds < 30) {
        // A few changes, then either a frame (fewer than maxPending held)
        // or none (as many held), then every held frame but the newest
        // given back now and then.
        for (let k = 1 + random(3); k > 0; k--) {
          const h = handles[random(3)];
          if (random(3) === 0) windows.SetWindowOpacity(h, random(2) ? 255 : 90 + random(100));
          else windows.SetWindowRect(h, random(150) - 45, random(60) - 5, 5 + random(40), 5 + random(30), true);
        }
        const got = held.length >= maxPending ? await nextWithin(it, 30) : await nextFrame(it);
        if (held.length >= maxPending) {
          if (got !== 'none') wrong += 1000;
          blocked++;
          release(held.splice(0, held.length - 1));
          if (maxPending === 1) release([held.pop()]);
          continue;
        }
        assert.notEqual(got, 'none');
        outside += changedOutsideDamage(previous, got);
        wrong += differing(got, desktop.captureSync());
        previous = Buffer.from(got.data);
        held.push(got);
        if (random(2)) release(held.splice(0, held.length - 1));
        rounds++;
      }
      held.forEach((f) => f.release());
      it.close();
      out.push({ maxPending, blocked: blocked > 0, wrong, outside });
    }
    report(out);
  }`);
  assert.deepEqual(r, [1, 2, 3].map((maxPending) => ({ maxPending, blocked: true, wrong: 0, outside: 0 })));
});

test('watch: the blocks of released frames are reused once collected (resident memory stays at a few frames over many), and release empties the frame', () => {
  // Frames of 8 MB, so that a block made anew for each frame shows in the
  // resident size whatever the allocator keeps. A released frame's block
  // comes back once the collector took its Buffer (and Node-API ran the
  // finaliser, at a turn of the event loop).
  const big = { ...scene, screen: { left: 0, top: 0, width: 2000, height: 1000, background },
    monitors: [{ name: 'Main', left: 0, top: 0, width: 2000, height: 1000, primary: true }] };
  const r = onDesktop(big, `async (desktop, windows, report) => {
    const it = desktop.watch(undefined, { maxFps: 1000, maxPending: 2 });
    let first = await nextFrame(it);
    const size = first.data.length;
    first.release();
    const released = { length: first.data.length };
    first = null; // so that its block, too, comes back
    const base = process.memoryUsage().rss;
    let most = 0;
    for (let i = 0; i < 24; i++) {
      windows.SetWindowRect(0x10004, 100 + i * 10, 20, 50, 30, true);
      // Released and no longer referenced, so that the collector takes it.
      (await nextFrame(it)).release();
      global.gc();
      for (let k = 0; k < 2; k++) await new Promise((resolve) => setImmediate(resolve));
      most = Math.max(most, process.memoryUsage().rss - base);
    }
    it.close();
    report({ frames: most / size, released });
  }`);
  assert.ok(r.frames <= 3, `resident memory grew by ${r.frames} frames over 24`);
  assert.deepEqual(r.released, { length: 0 });
});

// A write into a pipe nobody reads yet reads the frame's memory by its
// address while the event loop turns. A released block is reused at once
// (the write may carry a later frame's pixels, as a Buffer changed under
// a write does), but its memory is never freed under the write: one freed
// by close() rather than reused keeps the frame's exact bytes.
test('watch: a frame released while a write into a pipe still reads it: the write is whole, and exact when the watch closed instead of reusing the block', () => {
  const big = { ...scene, screen: { left: 0, top: 0, width: 1024, height: 1024, background },
    monitors: [{ name: 'Main', left: 0, top: 0, width: 1024, height: 1024, primary: true }] };
  const r = onDesktop(big, `async (desktop, windows, report) => {
    const fs = require('fs');
    const path = require('path');
    const { pendingPipeWrite, takeFreedMemory } = require(${JSON.stringify(path.join(__dirname, 'pipe_write.js'))});
    const dir = fs.mkdtempSync(path.join(require('os').tmpdir(), 'ombrix-watch-pipe-'));
    const out = {};
    for (const how of ['later frames', 'close']) {
      const it = desktop.watch(undefined, { maxFps: 1000, maxPending: 2 });
      const first = await nextFrame(it);
      const expected = Buffer.from(first.data);
      const write = pendingPipeWrite(dir, how, first.data);
      first.release();
      if (how === 'later frames') {
        // Frames made while the write waits, each from the one before.
        for (let i = 0; i < 6; i++) {
          windows.SetWindowRect(0x10004, 100 + i * 10, 20, 50, 30, true);
          (await nextFrame(it)).release();
        }
      }
      it.close();
      await takeFreedMemory(() => desktop.captureSync());
      const { n, got } = await write.finish();
      out[how] = { n, length: got.length };
      if (how === 'close') out[how].same = got.equals(expected);
    }
    fs.rmSync(dir, { recursive: true, force: true });
    report(out);
  }`);
  const whole = { n: 4 * 1024 * 1024, length: 4 * 1024 * 1024 };
  assert.deepEqual(r, { 'later frames': whole, close: { ...whole, same: true } });
});

test('watch: an idle watch makes no native call; a change wakes it, unless maxPending frames are held, and their release then does; changes within maxFps\'s interval merge', () => {
  const r = onDesktop(scene, `async (desktop, windows, report, native) => {
    // The module over a binding that counts the calls that look for frames.
    const calls = { watchPoll: 0, watchNext: 0 };
    const counted = { ...native };
    for (const name of Object.keys(calls)) counted[name] = (...args) => (calls[name]++, native[name](...args));
    const watched = require(${JSON.stringify(moduleJs)}).moduleOver(counted);
    const it = watched.watch(undefined, { maxFps: 1000, maxPending: 1 });
    const first = await nextFrame(it);
    const before = { ...calls };
    const idle = await nextWithin(it, 300);
    const idleCalls = calls.watchPoll - before.watchPoll + calls.watchNext - before.watchNext;
    // The one frame maxPending allows is held: the move waits for its release.
    windows.SetWindowRect(0x10002, 12, 10, 20, 10, true);
    const held = await nextWithin(it, 200);
    first.release();
    const moved = await nextFrame(it);
    const out = { idle, idleCalls, held, damage: moved.damage, wrong: differing(moved, desktop.captureSync()) };
    moved.release();
    it.close();
    // Within maxFps's interval after a frame, changes wait and merge: the
    // wake-up of the first is delivered before the second is made.
    const slow = desktop.watch(undefined, { maxFps: 1 });
    (await nextFrame(slow)).release();
    windows.SetWindowRect(0x10002, 60, 10, 20, 10, true);
    const merged = nextFrame(slow);
    await new Promise((r) => setTimeout(r, 20));
    windows.SetWindowRect(0x10002, 60, 40, 20, 10, true);
    const f = await merged;
    out.merged = f.damage;
    f.release();
    slow.close();
    report(out);
  }`);
  assert.equal(r.idle, 'none');
  assert.equal(r.idleCalls, 0, 'an idle watch looked for frames');
  assert.equal(r.held, 'none', 'a frame came past maxPending');
  assert.deepEqual(r.damage, [{ x: 10, y: 10, width: 20, height: 10 }, { x: 12, y: 10, width: 20, height: 10 }]);
  assert.equal(r.wrong, 0);
  // Both moves' old and new rectangles, in one frame.
  assert.deepEqual(r.merged, [
    { x: 12, y: 10, width: 20, height: 10 },
    { x: 60, y: 10, width: 20, height: 10 },
    { x: 60, y: 10, width: 20, height: 10 },
    { x: 60, y: 40, width: 20, height: 10 },
  ]);
});

test('watch: close() ends a waiting next() at once; leaving a for await loop closes; frames held stay readable', () => {
  const r = onDesktop(scene, `async (desktop, windows, report) => {
    const it = desktop.watch(undefined, { maxFps: 100 });
    const first = (await nextFrame(it));
    const waiting = it.next();
    setTimeout(() => it.close(), 20);
    const ended = await waiting;
    const after = await it.next();
    let count = 0;
    for await (const f of desktop.watch({ monitor: 'Left' })) { count++; f.release(); break; }
    report({ ended, after, held: first.data.length, count });
  }`);
  assert.deepEqual(r, { ended: { done: true }, after: { done: true }, held: 160 * 60 * 4, count: 1 });
});

test('watch: bad options are a TypeError or RangeError naming them; no desktop is ERR_NO_DISPLAY; a region on no monitor ERR_OUT_OF_BOUNDS', () => {
  const r = onDesktop(scene, `(desktop, windows, report) => {
    const error = (f) => { try { f(); return 'no error'; } catch (e) { return [e.constructor.name, e.code || e.message]; } };
    report([
      error(() => desktop.watch(undefined, { maxFps: 'fast' })),
      error(() => desktop.watch(undefined, { maxFps: 0 })),
      error(() => desktop.watch(undefined, { maxPending: 1.5 })),
      error(() => desktop.watch(undefined, 3)),
      error(() => desktop.watch({ region: { x: 500, y: 500, width: 10, height: 10 } })),
      error(() => desktop.watch({ monitor: 'Nowhere' })),
    ]);
  }`);
  assert.deepEqual(r, [
    ['TypeError', 'ombrix: opts.maxFps must be a number'],
    ['RangeError', 'ombrix: opts.maxFps must be more than 0 and at most 1000'],
    ['RangeError', 'ombrix: opts.maxPending must be an integer from 1 to 1024'],
    ['TypeError', 'ombrix: opts must be an object'],
    ['Error', 'ERR_OUT_OF_BOUNDS'],
    ['Error', 'ERR_OUT_OF_BOUNDS'],
  ]);
  const none = onDesktop(undefined, `(desktop, windows, report) => {
    try { desktop.watch(); report('no error'); } catch (e) { report(e.code); }
  }`);
  assert.equal(none, 'ERR_NO_DISPLAY');
});

// A Worker's watches: one waiting in next(), one whose frame it holds, one
// whose frame it released, while the main thread's moves keep waking them.
const watchingWorker = `
  const { parentPort } = require('node:worker_threads');
  const desktop = require(${JSON.stringify(moduleJs)}).moduleOver(require(${JSON.stringify(desktopBinding)}));
  (async () => {
    const waiting = desktop.watch(undefined, { maxFps: 1000 });
    await waiting.next();
    waiting.next();
    const holding = desktop.watch({ monitor: 'Main' }, { maxFps: 1000 });
    globalThis.held = (await holding.next()).value;
    const released = desktop.watch(undefined, { maxFps: 1000 });
    (await released.next()).value.release();
    parentPort.postMessage('watching');
  })();
`;

test('watch: Workers terminated with watches open (a next() waiting, a frame held) while changes wake them end cleanly, and so does a process exiting with one', () => {
  const r = onDesktop(scene, `async (desktop, windows, report) => {
    const { Worker } = require('node:worker_threads');
    let i = 0;
    const mover = setInterval(() => windows.SetWindowRect(0x10002, 10 + (i++ % 40), 10, 20, 10, true), 1);
    let terminated = 0;
    for (let round = 0; round < 4; round++) {
      const workers = await Promise.all([0, 1].map(() => new Promise((resolve, reject) => {
        const w = new Worker(${JSON.stringify(watchingWorker)}, { eval: true });
        w.once('message', () => resolve(w));
        w.once('error', reject);
      })));
      await Promise.all(workers.map((w) => w.terminate().then(() => terminated++)));
    }
    clearInterval(mover);
    const it = desktop.watch(undefined, { maxFps: 1000 });
    await it.next();
    it.next();
    report({ terminated });
    setImmediate(() => process.exit(0));
  }`);
  assert.deepEqual(r, { terminated: 8 });
});

test('watch: Workers terminated while their first frames (8 MB each) are being read end cleanly', () => {
  const big = { ...scene, screen: { left: 0, top: 0, width: 2000, height: 1000, background },
    monitors: [{ name: 'Main', left: 0, top: 0, width: 2000, height: 1000, primary: true }] };
  const reading = `
    const { parentPort } = require('node:worker_threads');
    const desktop = require(${JSON.stringify(moduleJs)}).moduleOver(require(${JSON.stringify(desktopBinding)}));
    for (let i = 0; i < 4; i++) desktop.watch(undefined, { maxFps: 1000 }).next();
    parentPort.postMessage('reading');
  `;
  const r = onDesktop(big, `async (desktop, windows, report) => {
    const { Worker } = require('node:worker_threads');
    let terminated = 0;
    for (let round = 0; round < 8; round++) {
      const workers = await Promise.all([0, 1].map(() => new Promise((resolve, reject) => {
        const w = new Worker(${JSON.stringify(reading)}, { eval: true });
        w.once('message', () => resolve(w));
        w.once('error', reject);
      })));
      await Promise.all(workers.map((w) => w.terminate().then(() => terminated++)));
    }
    report({ terminated });
  }`);
  assert.deepEqual(r, { terminated: 16 });
});

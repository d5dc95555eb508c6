'use strict';
// CaptureScreen(callback): the capture runs on the worker pool and its
// Buffer, which owns the block, reaches the callback on the JS thread.
const test = require('node:test');
const assert = require('node:assert/strict');
const { runOnScene, pixelAt, windowsBinding } = require('./helpers');

// A virtual screen whose origin lies left of and above the primary monitor,
// with two overlapping windows (topmost first) and one hidden one.
const scene = {
  screen: { left: -20, top: -10, width: 60, height: 41, background: [16, 32, 48] },
  windows: [
    { left: 0, top: 0, width: 30, height: 20, color: [30, 200, 60] },
    { left: -15, top: -5, width: 20, height: 10, color: [200, 30, 30] },
    { left: 10, top: 10, width: 10, height: 10, color: [1, 2, 3], visible: false },
  ],
};

// The frame `scene` shows, as [r, g, b, 255] at (x, y) from its top-left.
function expectedPixel({ screen, windows }, x, y) {
  const sx = screen.left + x;
  const sy = screen.top + y;
  const top = windows.find(
    (w) => w.visible !== false && sx >= w.left && sx < w.left + w.width && sy >= w.top && sy < w.top + w.height,
  );
  return [...(top ? top.color : screen.background), 255];
}

function assertFrame(buffer, s) {
  const { width, height } = s.screen;
  assert.equal(buffer.length, 4 * width * height);
  for (let y = 0; y < height; ++y) {
    for (let x = 0; x < width; ++x) {
      assert.deepEqual(pixelAt(buffer, width, x, y), expectedPixel(s, x, y), `pixel (${x}, ${y})`);
    }
  }
}

const GC_LINE = 'GCFreeBuffer >>>>> ';
const countGcLines = (text) => text.split('\n').filter((line) => line === GC_LINE).length;

// Blocks of a 1024 × 1024 screen are 4 MiB; with the mmap threshold fixed at
// 1 MiB each is one mapped heap block, which the state module counts.
const bigScene = { screen: { width: 1024, height: 1024, background: [9, 8, 7] } };
const heapEnv = { GLIBC_TUNABLES: 'glibc.malloc.mmap_threshold=1048576' };

test('CaptureScreen returns undefined at once and calls back once with the frame', () => {
  const { status, stderr, result } = runOnScene(scene, (ombrix, _state, report) => {
    const calls = [];
    let returned = false;
    const value = ombrix.CaptureScreen(function (...args) {
      calls.push({
        returnedFirst: returned,
        argc: args.length,
        isBuffer: Buffer.isBuffer(args[0]),
        thisIsGlobal: this === globalThis,
        bytes: Buffer.isBuffer(args[0]) ? args[0].toString('base64') : null,
      });
    });
    returned = true;
    process.on('exit', () => report({ value: value === undefined ? 'undefined' : String(value), calls }));
  });
  assert.equal(status, 0, stderr);
  assert.equal(result.value, 'undefined');
  assert.equal(result.calls.length, 1);
  const [call] = result.calls;
  assert.equal(call.returnedFirst, true, 'the callback ran before CaptureScreen returned');
  assert.equal(call.argc, 1);
  assert.equal(call.isBuffer, true);
  assert.equal(call.thisIsGlobal, true);
  const buffer = Buffer.from(call.bytes, 'base64');
  for (let i = 3; i < buffer.length; i += 4) assert.equal(buffer[i], 255, `byte ${i}`);
  assertFrame(buffer, scene);
});

test('the event loop keeps running while a slow capture is under way', () => {
  // The capture sleeps a second in BitBlt: the loop's turns (an immediate,
  // a timer and a file read through the pool) come while it is under way.
  const slow = { ...scene, faults: { delayMs: { BitBlt: 1000 } } };
  const { status, stderr, result } = runOnScene(slow, (ombrix, _state, report) => {
    const seen = [];
    ombrix.CaptureScreen((buffer) => report({ seen, length: buffer.length }));
    seen.push('returned');
    setImmediate(() => seen.push('immediate'));
    setTimeout(() => seen.push('timer'), 0);
    require('node:fs').readFile('/proc/self/stat', () => seen.push('read'));
  });
  assert.equal(status, 0, stderr);
  assert.equal(result.length, 4 * 60 * 41);
  assert.deepEqual([...result.seen].sort(), ['immediate', 'read', 'returned', 'timer']);
  assert.equal(result.seen[0], 'returned');
});

test('overlapping captures each call back once with a Buffer of their own', () => {
  const slow = { ...scene, faults: { delayMs: { BitBlt: 20 } } };
  const { status, stderr, result } = runOnScene(slow, (ombrix, _state, report) => {
    const n = 80;
    const calls = new Array(n).fill(0);
    const buffers = new Array(n);
    const order = [];
    for (let i = 0; i < n; ++i) {
      ombrix.CaptureScreen((buffer) => {
        ++calls[i];
        buffers[i] = buffer;
        order.push(i);
      });
    }
    process.on('exit', () => {
      const delivered = buffers.filter(Boolean);
      const stores = new Set(delivered.map((b) => b.buffer));
      // Mark each Buffer, then read every mark back: a shared block would
      // show another capture's mark.
      delivered.forEach((b, i) => b.writeUInt16LE(i, 0));
      const marksKept = delivered.every((b, i) => b.readUInt16LE(0) === i);
      const lengths = [...new Set(delivered.map((b) => b.length))];
      report({ n, calls, delivered: delivered.length, stores: stores.size, marksKept, lengths, order });
    });
  });
  assert.equal(status, 0, stderr);
  assert.deepEqual(result.calls, new Array(result.n).fill(1));
  assert.equal(result.delivered, result.n);
  assert.equal(result.stores, result.n);
  assert.equal(result.marksKept, true);
  assert.deepEqual(result.lengths, [4 * 60 * 41]);
  assert.deepEqual([...result.order].sort((a, b) => a - b), [...Array(result.n).keys()]);
});

test('FreeCaptureData leaves asynchronous Buffers alone, also while captures overlap', () => {
  const slow = { ...bigScene, faults: { delayMs: { BitBlt: 200 } } };
  const { status, stderr, result } = runOnScene(
    slow,
    (ombrix, state, report) => {
      const base = state.mappedHeapBlocks();
      const digest = (b) => require('node:crypto').createHash('sha1').update(b).digest('hex');
      ombrix.CaptureScreen((first) => {
        const before = { length: first.length, digest: digest(first) };
        // A second asynchronous capture runs on the pool while the JS thread
        // captures synchronously and gives the synchronous block back.
        ombrix.CaptureScreen((second) => {
          const live = state.mappedHeapBlocks();
          report({
            base: base && base.count,
            live: live && live.count,
            before,
            first: { length: first.length, digest: digest(first) },
            second: { length: second.length, digest: digest(second) },
            syncDigest,
          });
        });
        const sync = ombrix.CaptureScreenSync();
        const syncDigest = digest(sync);
        ombrix.FreeCaptureData();
        ombrix.FreeCaptureData();
      });
    },
    { env: heapEnv },
  );
  assert.equal(status, 0, stderr);
  const { before, first, second, syncDigest } = result;
  assert.deepEqual(first, before);
  assert.equal(first.length, 4 * 1024 * 1024);
  assert.deepEqual(second, first);
  assert.equal(syncDigest, first.digest);
  if (result.base !== null) {
    // The two asynchronous blocks are held by their Buffers; the
    // synchronous one was given back, and is kept unless the second capture
    // took it.
    assert.ok([result.base + 2, result.base + 3].includes(result.live), JSON.stringify(result));
  }
});

test('collecting a delivered Buffer prints once and gives its block back; a referenced one keeps it', (t) => {
  const { status, stderr, stdout, result } = runOnScene(
    bigScene,
    async (ombrix, state, report) => {
      const fs = require('node:fs');
      const count = () => state.mappedHeapBlocks()?.count ?? null;
      const capture = () => new Promise((resolve) => ombrix.CaptureScreen(resolve));
      const collect = async (until) => {
        for (let i = 0; i < 20 && !until(); ++i) {
          globalThis.gc();
          await new Promise((resolve) => setImmediate(resolve));
        }
      };
      const base = count();
      let dropped = await capture();
      const kept = await capture();
      kept.fill(0x5a);
      const bothLive = count();
      dropped = null;
      await collect(() => false);
      const afterDrop = count();
      // The next capture of that size takes the block given back.
      const again = await capture();
      const reused = count();
      const keptIntact = kept.length === 4 * 1024 * 1024 && kept.every((byte) => byte === 0x5a);
      state.flushStdout();
      fs.writeSync(1, '--- end of run\n');
      report({ base, bothLive, afterDrop, reused, keptIntact, again: again.length });
    },
    { env: heapEnv },
  );
  assert.equal(status, 0, stderr);
  const [during, atExit] = stdout.split('--- end of run\n');
  assert.equal(atExit !== undefined, true, stdout);
  // Only the dropped Buffer was collected during the run, and its line
  // came once. What is still alive at exit (the kept Buffer and the last
  // one) may be finalised then, once each.
  assert.equal(countGcLines(during), 1, during);
  assert.equal(during, `${GC_LINE}\n`);
  assert.ok(countGcLines(atExit) <= 2, atExit);
  assert.equal(result.keptIntact, true);
  if (result.base === null) return t.skip('this build\'s heap cannot be counted');
  assert.equal(result.again, 4 * 1024 * 1024);
  assert.equal(result.bothLive, result.base + 2);
  // The collected Buffer's block is kept for reuse, not freed.
  assert.equal(result.afterDrop, result.base + 2);
  assert.equal(result.reused, result.base + 2);
});

test('async_hooks sees the worker and the callback in contexts of their own', () => {
  const { status, stderr, result } = runOnScene(scene, (ombrix, _state, report) => {
    const asyncHooks = require('node:async_hooks');
    const inits = new Map();
    const destroyed = new Set();
    const hook = asyncHooks.createHook({
      init(id, type, triggerId) {
        if (type.startsWith('nan:')) inits.set(id, { type, triggerId });
      },
      destroy(id) {
        if (inits.has(id)) destroyed.add(id);
      },
    });
    hook.enable();
    const callerId = asyncHooks.executionAsyncId();
    let inCallback;
    ombrix.CaptureScreen(() => {
      const id = asyncHooks.executionAsyncId();
      inCallback = { id, type: inits.get(id)?.type };
      setTimeout(() => {
        hook.disable();
        const resources = [...inits].map(([id, r]) => ({ ...r, id, destroyed: destroyed.has(id) }));
        report({ callerId, inCallback, resources });
      }, 50);
    });
  });
  assert.equal(status, 0, stderr);
  const { callerId, inCallback, resources } = result;
  const types = resources.map((r) => r.type).sort();
  assert.deepEqual(types, ['nan:AsyncWorker', 'nan:Callback:Call']);
  const worker = resources.find((r) => r.type === 'nan:AsyncWorker');
  assert.equal(worker.triggerId, callerId);
  assert.equal(inCallback.type, 'nan:Callback:Call');
  assert.ok(resources.every((r) => r.destroyed), JSON.stringify(resources));
});

test('a first argument that is not a function throws a TypeError and queues nothing', () => {
  const { status, stderr, result } = runOnScene(scene, (ombrix, _state, report) => {
    const asyncHooks = require('node:async_hooks');
    let workers = 0;
    asyncHooks
      .createHook({
        init(_id, type) {
          if (type === 'nan:AsyncWorker') ++workers;
        },
      })
      .enable();
    const cases = [[], [undefined], [null], [0], [42], ['() => {}'], [{}], [[]], [true], [Symbol('cb')], [10n],
      [{ call() {} }], [new Proxy({}, {})], [undefined, () => {}]];
    const thrown = cases.map((args) => {
      try {
        const value = ombrix.CaptureScreen(...args);
        return `returned ${typeof value}`;
      } catch (e) {
        return `${e.constructor.name}: ${e.message}`;
      }
    });
    const queuedByBadCalls = workers;
    // The module still works afterwards.
    ombrix.CaptureScreen((buffer) => report({ thrown, queuedByBadCalls, length: buffer.length }));
  });
  assert.equal(status, 0, stderr);
  assert.equal(result.queuedByBadCalls, 0);
  assert.equal(result.length, 4 * 60 * 41);
  for (const outcome of result.thrown) assert.match(outcome, /^TypeError: /);
});

test('a capture that fails on the pool calls back with one Error and frees what it took', async (t) => {
  for (const call of ['CreateCompatibleDC', 'CreateCompatibleBitmap', 'SelectObject', 'BitBlt', 'GetDIBits']) {
    await t.test(call, () => {
      const failing = { ...bigScene, faults: { fail: [call] } };
      const { status, stderr, stdout, result } = runOnScene(
        failing,
        (ombrix, state, report) => {
          const base = state.mappedHeapBlocks();
          const calls = [];
          ombrix.CaptureScreen((...args) => {
            calls.push({
              argc: args.length,
              isError: args[0] instanceof Error,
              isBuffer: Buffer.isBuffer(args[0]),
              message: args[0]?.message,
            });
            setImmediate(() => {
              const after = state.mappedHeapBlocks();
              report({ calls, gdi: state.liveGdiObjects(), base: base && base.count, after: after && after.count });
            });
          });
        },
        { env: heapEnv },
      );
      assert.equal(status, 0, stderr);
      assert.equal(result.calls.length, 1);
      const [c] = result.calls;
      assert.deepEqual([c.argc, c.isError, c.isBuffer], [1, true, false]);
      assert.match(c.message, /capture failed/);
      assert.deepEqual(result.gdi, { screenDeviceContexts: 0, memoryDeviceContexts: 0, bitmaps: 0 });
      // The block taken before GetDIBits failed was given back, to be kept
      // for the next capture.
      if (result.base !== null) assert.equal(result.after, result.base + (call === 'GetDIBits' ? 1 : 0));
      assert.equal(countGcLines(stdout), 0);
    });
  }
});

// The binding loads on one thread per process, so each ending has a child
// process of its own, whose main thread loads only the state module.
test('a Worker that ends with captures in flight ends cleanly and frees their blocks', async (t) => {
  const slow = { ...bigScene, faults: { delayMs: { BitBlt: 200 } } };
  // 'late': the first callback holds the thread for a second first, so
  // that the pool has done every capture and their Buffers come back at
  // the teardown.
  for (const ending of ['exit at once', 'exit in the first callback', 'exit in the first callback, late', 'terminate']) {
    await t.test(ending, () => {
      const { status, signal, stderr, result } = runOnScene(
        slow,
        (_none, state, report) => {
          const { Worker } = require('node:worker_threads');
          const ending = process.env.ENDING;
          const base = state.mappedHeapBlocks();
          // More captures than the pool has threads: some are running when
          // the Worker ends, the rest still queued.
          const worker = new Worker(
            `const { parentPort } = require('node:worker_threads');
            const ombrix = require(${JSON.stringify(process.env.BINDING)});
            const ending = ${JSON.stringify(ending)};
            for (let i = 0; i < 12; ++i) {
              ombrix.CaptureScreen(() => {
                if (ending.endsWith('late')) Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, 1000);
                if (ending.startsWith('exit in the first callback')) process.exit(0);
              });
            }
            parentPort.postMessage('queued');
            if (ending === 'exit at once') process.exit(0);`,
            { eval: true },
          );
          worker.on('message', () => {
            if (ending === 'terminate') setTimeout(() => worker.terminate(), 50);
          });
          // A capture running on the pool when the Worker ends finishes its
          // BitBlt (200 ms) and then frees its block: counted once the pool
          // is done with it, within 3 s.
          worker.on('exit', (code) => {
            const deadline = Date.now() + 3000;
            const count = () => {
              const after = state.mappedHeapBlocks();
              if (base && after && after.count !== base.count && Date.now() < deadline) return setTimeout(count, 20);
              report({ code, base: base && base.count, after: after && after.count, gdi: state.liveGdiObjects() });
            };
            count();
          });
        },
        { binding: null, env: { ...heapEnv, ENDING: ending, BINDING: windowsBinding } },
      );
      assert.equal(signal, null, stderr);
      assert.equal(status, 0, stderr);
      assert.equal(result.code, ending === 'terminate' ? 1 : 0);
      assert.deepEqual(result.gdi, { screenDeviceContexts: 0, memoryDeviceContexts: 0, bitmaps: 0 });
      if (result.base !== null) assert.equal(result.after, result.base, 'blocks of the captures in flight');
    });
  }
});

// The module loads in one environment per process, so once a Worker that
// loaded it has ended no capture can take a block again: none is kept.
test('a Worker that ends keeps none of its blocks for captures that cannot come', async (t) => {
  const endings = {
    // The finaliser gives the block back as the Worker's heap goes.
    'with a Buffer held': 'held = await capture();',
    'with its Buffer collected': 'await capture(); await collect();',
    'after FreeCaptureData': 'ombrix.CaptureScreenSync(); ombrix.FreeCaptureData();',
    'terminated with a Buffer held': "held = await capture(); setInterval(() => {}, 1000); parentPort.postMessage('terminate');",
  };
  for (const [ending, body] of Object.entries(endings)) {
    await t.test(ending, () => {
      const { status, signal, stderr, stdout, result } = runOnScene(
        bigScene,
        (_none, state, report) => {
          const { Worker } = require('node:worker_threads');
          const base = state.mappedHeapBlocks();
          const worker = new Worker(
            `const { parentPort } = require('node:worker_threads');
            const ombrix = require(${JSON.stringify(process.env.BINDING)});
            const capture = () => new Promise((resolve) => ombrix.CaptureScreen(resolve));
            const collect = async () => {
              for (let i = 0; i < 20; ++i) {
                globalThis.gc();
                await new Promise((resolve) => setImmediate(resolve));
              }
            };
            let held;
            (async () => { ${process.env.BODY} })();`,
            { eval: true },
          );
          worker.on('message', () => worker.terminate());
          worker.on('exit', (code) => {
            const after = state.mappedHeapBlocks();
            report({ code, base: base && base.count, after: after && after.count, gdi: state.liveGdiObjects() });
          });
        },
        { binding: null, env: { ...heapEnv, BODY: body, BINDING: windowsBinding } },
      );
      assert.equal(signal, null, stderr);
      assert.equal(status, 0, stderr);
      assert.equal(result.code, ending.startsWith('terminated') ? 1 : 0);
      assert.deepEqual(result.gdi, { screenDeviceContexts: 0, memoryDeviceContexts: 0, bitmaps: 0 });
      if (!body.includes('FreeCaptureData')) assert.equal(countGcLines(stdout), 1, 'the Buffer was finalised');
      if (result.base !== null) assert.equal(result.after, result.base, 'blocks left mapped');
    });
  }
});

test('blocks given back are kept for the next captures of their size, up to 96 MiB of them', (t) => {
  // 16 MiB blocks: six are kept, the rest freed.
  const { status, stderr, result } = runOnScene(
    { screen: { width: 2048, height: 2048 } },
    async (ombrix, state, report) => {
      const count = () => state.mappedHeapBlocks()?.count ?? null;
      const capture = () => new Promise((resolve) => ombrix.CaptureScreen(resolve));
      const collect = async () => {
        for (let i = 0; i < 20; ++i) {
          globalThis.gc();
          await new Promise((resolve) => setImmediate(resolve));
        }
      };
      const base = count();
      let held = [];
      for (let i = 0; i < 3; ++i) held.push(await capture());
      const threeLive = count();
      held = null;
      await collect();
      const threeBack = count();
      // Synchronous captures take a kept block too.
      ombrix.CaptureScreenSync();
      const duringSync = count();
      ombrix.FreeCaptureData();
      await collect();
      held = [];
      for (let i = 0; i < 9; ++i) held.push(await capture());
      const nineLive = count();
      held = null;
      await collect();
      report({ base, threeLive, threeBack, duringSync, nineLive, nineBack: count() });
    },
    { env: heapEnv },
  );
  assert.equal(status, 0, stderr);
  if (result.base === null) return t.skip('this build\'s heap cannot be counted');
  assert.deepEqual(
    [result.threeLive, result.threeBack, result.duringSync, result.nineLive, result.nineBack].map((n) => n - result.base),
    [3, 3, 3, 9, 6],
  );
});

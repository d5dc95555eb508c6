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

test('a screen too large for one block is a RangeError, from both captures', () => {
  for (const screen of [{ width: 2147483647, height: 2147483647 }, { width: 65536, height: 8192 }, { width: 2147483647, height: 1 }]) {
    const { status, stderr, result } = runOnScene({ screen }, (ombrix, state, report) => {
      const errors = [];
      try {
        ombrix.CaptureScreenSync();
      } catch (e) {
        errors.push([e.constructor.name, e.message]);
      }
      ombrix.CaptureScreen((e) => {
        errors.push([e.constructor.name, e.message]);
        report({ errors, live: state.liveGdiObjects() });
      });
    });
    assert.equal(status, 0, stderr);
    const tooLarge = ['RangeError', 'the capture is larger than a Buffer can hold'];
    assert.deepEqual(result, {
      errors: [tooLarge, tooLarge],
      live: { screenDeviceContexts: 0, memoryDeviceContexts: 0, bitmaps: 0 },
    }, JSON.stringify(screen));
  }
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
    [`{"version": 3, ${screen}}`, 'field "version": expected 1 or 2, got 3'],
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

// A 4 MiB capture; with the mmap threshold fixed at 1 MiB each block is one
// mapped heap block, which the state module counts.
const bigScene = { screen: { width: 1024, height: 1024, background: [9, 8, 7] } };
const heapEnv = { GLIBC_TUNABLES: 'glibc.malloc.mmap_threshold=1048576' };

test('a write still reading a freed capture gets its bytes, whatever the captures after it take', async (t) => {
  // The pipe's reader waits, so the write holds the Buffer while
  // FreeCaptureData runs and later captures take blocks. The kept-block list
  // either has room for the block given up or is full (two blocks of
  // collected Buffers are kept first), so the block would be reused or freed.
  for (const keptFirst of [0, 2]) {
    await t.test(`${keptFirst} blocks kept before`, () => {
      const { status, stderr, result } = runOnScene(
        bigScene,
        async (ombrix, _state, report) => {
          const fs = require('node:fs');
          const os = require('node:os');
          const path = require('node:path');
          const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ombrix-fifo-'));
          const fifo = path.join(dir, 'fifo');
          require('node:child_process').execFileSync('mkfifo', [fifo]);
          const reader = fs.openSync(fifo, fs.constants.O_RDONLY | fs.constants.O_NONBLOCK);
          const writer = fs.openSync(fifo, 'w');
          const turn = () => new Promise((resolve) => setImmediate(resolve));
          const collect = async () => {
            for (let i = 0; i < 5; ++i) {
              globalThis.gc();
              await turn();
            }
          };
          const capture = () => new Promise((resolve) => ombrix.CaptureScreen(resolve));
          let held = [];
          for (let i = 0; i < Number(process.env.KEPT_FIRST); ++i) held.push(await capture());

          const buffer = ombrix.CaptureScreenSync();
          const size = buffer.length;
          buffer.fill(0x5a);
          const written = new Promise((resolve) => fs.write(writer, buffer, (error, n) => resolve({ error: error?.code ?? null, n })));
          held = null;
          await collect();
          ombrix.FreeCaptureData();
          const detached = buffer.length;
          await collect();
          // Captures that take whatever blocks are kept, and write them.
          const later = [await capture(), ombrix.CaptureScreenSync(), await capture()].map((b) => b[0]);
          ombrix.FreeCaptureData();

          const got = Buffer.alloc(size);
          let filled = 0;
          while (filled < size) {
            try {
              filled += fs.readSync(reader, got, filled, size - filled);
            } catch (e) {
              if (e.code !== 'EAGAIN') throw e;
              await turn();
            }
          }
          const result = await written;
          fs.closeSync(writer);
          fs.closeSync(reader);
          fs.rmSync(dir, { recursive: true });
          const wrong = got.findIndex((byte) => byte !== 0x5a);
          report({ ...result, size, detached, wrong, later });
        },
        { env: { ...heapEnv, KEPT_FIRST: String(keptFirst) } },
      );
      assert.equal(status, 0, stderr);
      assert.deepEqual(result, {
        error: null,
        n: 4 * 1024 * 1024,
        size: 4 * 1024 * 1024,
        detached: 0,
        wrong: -1,
        later: [9, 9, 9],
      });
    });
  }
});

test('a block given up goes back once its Buffer is collected; a loop of captures and frees stays bounded', (t) => {
  const { status, stderr, result } = runOnScene(
    bigScene,
    async (ombrix, state, report) => {
      const count = () => state.mappedHeapBlocks()?.count ?? null;
      const turn = () => new Promise((resolve) => setImmediate(resolve));
      const external = () => state.externalMemory();
      const base = count();
      const externalBefore = external();
      let kept = ombrix.CaptureScreenSync();
      ombrix.FreeCaptureData();
      // V8 still counts the block, which the Buffer may still be read by.
      const externalHeld = external() - externalBefore;
      // Referenced, so its block is not given back: the next capture takes
      // a new one.
      ombrix.CaptureScreenSync();
      const whileReferenced = count();
      ombrix.FreeCaptureData();
      kept = null;
      for (let i = 0; i < 5; ++i) {
        globalThis.gc();
        await turn();
      }
      // Both blocks are back and kept: the next captures take them.
      const collected = count();
      const externalCollected = external() - externalBefore;
      ombrix.CaptureScreenSync();
      const reused = count();
      ombrix.FreeCaptureData();
      // Without a turn of the event loop or a gc() call, collection has to
      // keep up from what V8 is told of the blocks still held.
      let most = 0;
      for (let i = 0; i < 150; ++i) {
        ombrix.CaptureScreenSync();
        ombrix.FreeCaptureData();
        most = Math.max(most, count());
      }
      report({ base, whileReferenced, collected, reused, most, externalHeld, externalCollected });
    },
    { env: heapEnv },
  );
  assert.equal(status, 0, stderr);
  assert.ok(result.externalHeld >= 4 * 1024 * 1024, JSON.stringify(result));
  assert.ok(result.externalCollected < 1024 * 1024, JSON.stringify(result));
  if (result.base === null) return t.skip('this build\'s heap cannot be counted');
  assert.equal(result.whileReferenced - result.base, 2);
  assert.equal(result.collected - result.base, 2);
  assert.equal(result.reused - result.base, 2);
  // 150 blocks of 4 MiB if nothing came back; V8 collects after some tens
  // of megabytes of external memory.
  assert.ok(result.most - result.base <= 40, JSON.stringify(result));
});

// Moves the bytes of `buffer` into a new ArrayBuffer and resolves to a view
// of them: ArrayBuffer.prototype.transfer, or a transfer list of postMessage.
const moveBytes = {
  transfer: (buffer) => Promise.resolve(new Uint8Array(buffer.buffer.transfer())),
  postMessage: (buffer) =>
    new Promise((resolve) => {
      const { port1, port2 } = new (require('node:worker_threads').MessageChannel)();
      port2.once('message', (bytes) => {
        port1.close();
        port2.close();
        resolve(new Uint8Array(bytes));
      });
      port1.postMessage(buffer.buffer, [buffer.buffer]);
    }),
};

test('a transferred synchronous capture keeps its bytes: later captures of its size take other blocks', async (t) => {
  for (const way of Object.keys(moveBytes)) {
    await t.test(way, (tt) => {
      if (way === 'transfer' && !ArrayBuffer.prototype.transfer) return tt.skip('this line has no ArrayBuffer.prototype.transfer');
      const { status, signal, stderr, result } = runOnScene(
        bigScene,
        async (ombrix, _state, report) => {
          const move = eval(process.env.MOVE);
          const turn = () => new Promise((resolve) => setImmediate(resolve));
          // The capture's own Buffer and ArrayBuffer are dropped; only the
          // view of the moved bytes is kept.
          const moved = await move(ombrix.CaptureScreenSync());
          ombrix.FreeCaptureData();
          moved.fill(1);
          for (let i = 0; i < 5; ++i) {
            globalThis.gc();
            await turn();
          }
          // Each takes the block given up last, if it went back.
          const later = [ombrix.CaptureScreenSync(), await new Promise((resolve) => ombrix.CaptureScreen(resolve))];
          for (const b of later) b.fill(2);
          report({ length: moved.length, movedIntact: moved.every((b) => b === 1), later: later.map((b) => b[0]) });
        },
        { env: { ...heapEnv, MOVE: `(${moveBytes[way]})` } },
      );
      assert.equal(signal, null, stderr);
      assert.equal(status, 0, stderr);
      assert.deepEqual(result, { length: 4 * 1024 * 1024, movedIntact: true, later: [2, 2] });
    });
  }
});

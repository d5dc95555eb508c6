'use strict';
// The Windows build in Windows' own node.exe, under Wine, through
// windows.js only: run by tests/msvc/run.js on a display where the test
// client (tests/msvc/client) shows windows of known class, title, colour
// and place. The environment names the client's list of its windows
// (OMBRIX_CLIENT_LIST: "handle|class|title|RRGGBB|x|y|width|height" a
// line, topmost first), the screen's size (OMBRIX_SCREEN, "WxH"), a
// scratch directory (OMBRIX_WORK_DIR) and the encoded images to save
// (OMBRIX_CORPUS). OMBRIX_SMOKE=1 runs only the first few tests.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { encodePng } = require('../js/png');
const { jpegInfo } = require('../js/jpeg');

const windowsJs = path.resolve(__dirname, '..', '..', 'windows.js');
const ombrix = require(windowsJs);

const [screenWidth, screenHeight] = process.env.OMBRIX_SCREEN.split('x').map(Number);
const workDir = process.env.OMBRIX_WORK_DIR;
const corpus = process.env.OMBRIX_CORPUS;
const smoke = process.env.OMBRIX_SMOKE === '1';
const full = { skip: smoke && 'the smoke run' };

const clientWindows = fs
  .readFileSync(process.env.OMBRIX_CLIENT_LIST, 'utf8')
  .replace(/^\uFEFF/, '')
  .split(/\r?\n/)
  .filter(Boolean)
  .map((line) => {
    const [handle, className, title, rgb, x, y, width, height] = line.split('|');
    const color = [0, 2, 4].map((i) => parseInt(rgb.slice(i, i + 2), 16));
    return { handle: Number(handle), className, title, color, x: +x, y: +y, width: +width, height: +height };
  });
const byClass = (name) => {
  const found = clientWindows.find((w) => w.className === name);
  assert.ok(found, `the client has no window of class ${name}`);
  return found;
};
const listed = (w) => !['OmbrixDisabled', 'OmbrixHidden'].includes(w.className);
const ours = (list) => list.filter((b) => b.name.startsWith('Ombrix'));
const boundsOf = (w) => ({ top: w.y, left: w.x, width: w.width, height: w.height, name: w.className });

// Pixel (x, y) of a capture, as [r, g, b, a].
function pixelAt(buffer, x, y) {
  const i = 4 * (y * screenWidth + x);
  return [buffer[i], buffer[i + 1], buffer[i + 2], buffer[i + 3]];
}

// Whether a visible client window above `w` covers (x, y).
function covered(w, x, y) {
  const above = clientWindows.slice(0, clientWindows.indexOf(w)).filter((a) => a.className !== 'OmbrixHidden');
  return above.some((a) => x >= a.x && x < a.x + a.width && y >= a.y && y < a.y + a.height);
}

// The window's colour at its centre and just inside its four corners,
// where no client window above it lies.
function assertShows(buffer, w, color = w.color) {
  const inset = 2;
  const points = [
    [w.x + (w.width >> 1), w.y + (w.height >> 1)],
    [w.x + inset, w.y + inset],
    [w.x + w.width - 1 - inset, w.y + inset],
    [w.x + inset, w.y + w.height - 1 - inset],
    [w.x + w.width - 1 - inset, w.y + w.height - 1 - inset],
  ].filter(([x, y]) => !clientWindows.includes(w) || !covered(w, x, y));
  assert.ok(points.length > 0, `${w.className}: every point is covered`);
  for (const [x, y] of points) {
    assert.deepEqual(pixelAt(buffer, x, y), [...color, 255], `${w.className} at (${x}, ${y})`);
  }
}

function assertOpaque(buffer) {
  for (let i = 3; i < buffer.length; i += 4) {
    if (buffer[i] !== 255) assert.fail(`alpha ${buffer[i]} at byte ${i}`);
  }
}

// Captures until `check(buffer)` holds, for at most `ms`: the X server and
// Wine show a move or a blend a moment after the call.
async function eventually(check, ms = 5000) {
  const end = Date.now() + ms;
  for (;;) {
    const buffer = ombrix.CaptureScreenSync();
    try {
      check(buffer);
      return buffer;
    } catch (e) {
      if (Date.now() > end) throw e;
    }
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

// Runs `body` (a function's source, given the module, loaded on the main
// thread unless `load` is false) in a new node.exe with the garbage
// collector exposed; returns its status and output.
function runChild(body, env = {}, { load = true } = {}) {
  const module = load ? `require(${JSON.stringify(windowsJs)})` : 'undefined';
  const script = `(${body})(${module});`;
  return spawnSync(process.execPath, ['--expose-gc', '-e', script], {
    encoding: 'utf8',
    env: { ...process.env, OMBRIX_WINDOWS_JS: windowsJs, ...env },
    timeout: 60000,
  });
}

test('the nine exports, in order, every one a function', () => {
  assert.deepEqual(Object.keys(ombrix), [
    'SaveImage', 'CaptureScreenSync', 'CaptureScreen', 'GetVirtualScreenSize', 'GetVirtualScreenRect',
    'SetWindowRect', 'GetDesktopWindowBounds', 'SetWindowOpacity', 'FreeCaptureData',
  ]);
  for (const value of Object.values(ombrix)) assert.equal(typeof value, 'function');
});

test("the virtual screen is the display's", () => {
  assert.deepEqual(ombrix.GetVirtualScreenSize(), [screenWidth, screenHeight]);
  assert.deepEqual(ombrix.GetVirtualScreenRect(), [0, 0, screenWidth, screenHeight]);
});

test("the window list holds the client's enabled, visible windows, topmost first, with their places", () => {
  const list = ombrix.GetDesktopWindowBounds();
  for (const b of list) assert.deepEqual(Object.keys(b), ['top', 'left', 'width', 'height', 'name']);
  assert.deepEqual(ours(list), clientWindows.filter(listed).map(boundsOf));
});

test("a synchronous capture shows the client's windows in their colours; FreeCaptureData detaches it", () => {
  const buffer = ombrix.CaptureScreenSync();
  assert.equal(buffer.length, screenWidth * screenHeight * 4);
  assertOpaque(buffer);
  for (const w of clientWindows.filter((c) => c.className !== 'OmbrixHidden')) assertShows(buffer, w);
  const hidden = byClass('OmbrixHidden');
  assert.notDeepEqual(pixelAt(buffer, hidden.x + 5, hidden.y + 5).slice(0, 3), hidden.color);
  const earlier = ombrix.CaptureScreenSync();
  const latest = ombrix.CaptureScreenSync();
  assert.equal(ombrix.FreeCaptureData(), undefined);
  assert.deepEqual([earlier.length, latest.length], [buffer.length, 0]);
});

test('CaptureScreen captures on the pool and calls back once with the Buffer; two in flight give two', full, async () => {
  const calls = await Promise.all(
    [0, 1].map(
      () =>
        new Promise((resolve) => {
          const returned = ombrix.CaptureScreen(function (...args) {
            resolve({ returned, self: this, args });
          });
        }),
    ),
  );
  for (const { returned, self, args } of calls) {
    assert.equal(returned, undefined);
    assert.equal(self, globalThis);
    assert.equal(args.length, 1);
    assert.ok(Buffer.isBuffer(args[0]));
    assert.equal(args[0].length, screenWidth * screenHeight * 4);
    assertShows(args[0], byClass('OmbrixRed'));
  }
  assert.notEqual(calls[0].args[0].buffer, calls[1].args[0].buffer);
});

test('CaptureScreen from a Worker, the one thread that loads the module', full, () => {
  const red = byClass('OmbrixRed');
  const r = runChild(`() => {
    const { Worker } = require('node:worker_threads');
    const worker = new Worker(\`
      const { parentPort } = require('node:worker_threads');
      const ombrix = require(process.env.OMBRIX_WINDOWS_JS);
      ombrix.CaptureScreen((b) => {
        const i = 4 * (${red.y + 5} * ${screenWidth} + ${red.x + 5});
        parentPort.postMessage({ length: b.length, pixel: [b[i], b[i + 1], b[i + 2], b[i + 3]] });
      });\`, { eval: true });
    worker.on('message', (m) => process.stdout.write(JSON.stringify(m) + '\\n'));
    worker.on('exit', (code) => process.stdout.write('exit ' + code + '\\n'));
  }`, { OMBRIX_QUIET: '1' }, { load: false });
  assert.equal(r.status, 0, r.stderr);
  const [message, exit] = r.stdout.trim().split(/\r?\n/);
  assert.deepEqual(JSON.parse(message), { length: screenWidth * screenHeight * 4, pixel: [...red.color, 255] });
  assert.equal(exit, 'exit 0');
});

test('SetWindowRect moves the client window its handle names, and its negative twin names the same one', full, async () => {
  const mover = byClass('OmbrixMover');
  const moved = { ...mover, x: mover.x + 30, y: mover.y + 20, width: mover.width + 25, height: mover.height - 10 };
  assert.equal(ombrix.SetWindowRect(mover.handle, moved.x, moved.y, moved.width, moved.height, true), undefined);
  await eventually((b) => assertShows(b, moved));
  assert.deepEqual(ours(ombrix.GetDesktopWindowBounds()).find((b) => b.name === mover.className), boundsOf(moved));

  const back = { ...mover, x: mover.x - 40 };
  ombrix.SetWindowRect(mover.handle - 2 ** 32, back.x, back.y, back.width, back.height, 'false');
  await eventually((b) => assertShows(b, back));
  assert.deepEqual(ours(ombrix.GetDesktopWindowBounds()).find((b) => b.name === mover.className), boundsOf(back));
  // Where the X server should have the window: run.js asks xwininfo.
  const { title, x, y, width, height } = back;
  fs.writeFileSync(path.join(workDir, 'moved.json'), JSON.stringify({ title, x, y, width, height }));

  // A handle that names no window changes nothing.
  const before = ours(ombrix.GetDesktopWindowBounds());
  assert.equal(ombrix.SetWindowRect(0x7ffffff0, 0, 0, 10, 10, true), undefined);
  assert.equal(ombrix.SetWindowOpacity(0x7ffffff0, 10), undefined);
  assert.deepEqual(ours(ombrix.GetDesktopWindowBounds()), before);
});

test('SetWindowOpacity blends the client window over the one under it, and 255 makes it opaque again', full, async () => {
  const fader = byClass('OmbrixFader');
  const under = byClass('OmbrixUnder');
  const blend = fader.color.map((c, i) => Math.floor((c * 128 + under.color[i] * 127 + 127) / 255));
  const centre = [fader.x + (fader.width >> 1), fader.y + (fader.height >> 1)];
  assert.equal(ombrix.SetWindowOpacity(fader.handle, 128), undefined);
  await eventually((b) => {
    const p = pixelAt(b, ...centre);
    for (let i = 0; i < 3; ++i) assert.ok(Math.abs(p[i] - blend[i]) <= 3, `${p} is not about ${blend}`);
  });
  // Still listed where it was: opacity is no move.
  assert.deepEqual(ours(ombrix.GetDesktopWindowBounds()).find((b) => b.name === fader.className), boundsOf(fader));
  ombrix.SetWindowOpacity(fader.handle, -1);
  await eventually((b) => assertShows(b, fader));
});

test('SaveImage writes a JPEG of the source from PNG, JPEG, BMP and GIF input, and the JPEG reads back', full, () => {
  const png = encodePng(37, 23, (x) => (x < 18 ? [230, 20, 20] : [20, 20, 230]));
  const sources = [
    ['png', png, { width: 37, height: 23 }],
    ['jpeg', fs.readFileSync(path.join(corpus, 'colour.jpg'))],
    ['bmp', fs.readFileSync(path.join(corpus, 'rgb24.bmp'))],
    ['gif', fs.readFileSync(path.join(corpus, 'two-frames.gif'))],
  ];
  const bmpSize = (b) => ({ width: b.readInt32LE(18), height: Math.abs(b.readInt32LE(22)) });
  const gifSize = (b) => ({ width: b.readUInt16LE(6), height: b.readUInt16LE(8) });
  for (const [kind, bytes, size] of sources) {
    const file = path.join(workDir, `from-${kind}.jpg`);
    assert.equal(ombrix.SaveImage(file, bytes), true, kind);
    const written = fs.readFileSync(file);
    const info = jpegInfo(written);
    assert.ok(info, `${kind}: the file is no JPEG`);
    assert.equal(info.components, 3, kind);
    const expected =
      size ?? (kind === 'jpeg' ? jpegInfo(bytes) : kind === 'bmp' ? bmpSize(bytes) : gifSize(bytes));
    assert.deepEqual([info.width, info.height], [expected.width, expected.height], kind);
    // Read back: GDI+ decodes the JPEG it wrote, into one of the same size.
    const again = path.join(workDir, `again-${kind}.jpg`);
    assert.equal(ombrix.SaveImage(again, written), true, `${kind} read back`);
    const back = jpegInfo(fs.readFileSync(again));
    assert.deepEqual([back.width, back.height], [info.width, info.height], `${kind} read back`);
  }
  // Nothing to decode, or nowhere to write: no file.
  const empty = path.join(workDir, 'empty.jpg');
  assert.notEqual(ombrix.SaveImage(empty, Buffer.alloc(0)), true);
  assert.notEqual(ombrix.SaveImage(path.join(workDir, 'no-such-dir', 'x.jpg'), png), true);
  assert.equal(fs.existsSync(empty), false);
  assert.equal(fs.existsSync(path.join(workDir, 'no-such-dir')), false);
});

test('arguments of the wrong kind throw TypeErrors, and a throwing conversion reaches the caller', full, () => {
  const png = encodePng(2, 2, () => [1, 2, 3]);
  for (const value of [undefined, null, 'not bytes', 42, {}]) {
    assert.throws(() => ombrix.SaveImage(path.join(workDir, 'bad.jpg'), value), TypeError);
  }
  assert.throws(() => ombrix.SaveImage(Symbol('path'), png), TypeError);
  assert.throws(() => ombrix.SaveImage(path.join(workDir, 'a\u0000b.jpg'), png), TypeError);
  for (const value of [undefined, 42, {}, 'f']) assert.throws(() => ombrix.CaptureScreen(value), TypeError);
  const mover = byClass('OmbrixMover');
  assert.throws(() => ombrix.SetWindowRect(mover.handle, 1, Symbol('y'), 3, 4, true), TypeError);
  assert.throws(() => ombrix.SetWindowOpacity(mover.handle, Symbol('alpha')), TypeError);
  const boom = { valueOf() { throw new Error('boom'); } };
  assert.throws(() => ombrix.SetWindowOpacity(boom, 1), { message: 'boom' });
  assert.equal(fs.existsSync(path.join(workDir, 'bad.jpg')), false);
});

test('a collected capture logs one line on standard output; OMBRIX_QUIET=1 keeps it quiet', full, () => {
  const body = `(ombrix) => {
    ombrix.CaptureScreen((b) => {
      process.stdout.write('captured\\n');
      setImmediate(() => { b = null; global.gc(); global.gc(); });
    });
  }`;
  for (const [quiet, lines] of [[undefined, ['captured', 'GCFreeBuffer >>>>> ']], ['1', ['captured']]]) {
    const r = runChild(body, quiet === undefined ? {} : { OMBRIX_QUIET: quiet });
    assert.equal(r.status, 0, r.stderr);
    assert.deepEqual(r.stdout.split(/\r?\n/).filter(Boolean), lines, `OMBRIX_QUIET=${quiet}`);
  }
});

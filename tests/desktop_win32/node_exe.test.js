'use strict';
// ombrix/desktop's Windows backend in Windows' own node.exe under Wine, run
// by tests/desktop_win32/run.js on a display where the test client shows
// windows of known class, title, colour, place and process. The
// environment names the module (OMBRIX_DESKTOP_BINDING), the client's list
// of its windows (OMBRIX_CLIENT_LIST: "handle|class|title|RRGGBB|x|y|width|
// height|pid" a line, topmost first) and the screen's size (OMBRIX_SCREEN,
// "WxH"). OMBRIX_SMOKE=1 runs only the first tests.
// OMBRIX_DESKTOP_PACKAGE names an installed package to load instead;
// OMBRIX_HOST the name node.exe was copied to, where it was.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const zlib = require('node:zlib');
const { jpegInfo } = require('../js/jpeg');
const { moduleOver } = require(path.resolve(__dirname, '..', '..', 'desktop', 'module.js'));

// The module under test, or (OMBRIX_DESKTOP_PACKAGE) the installed
// package's ombrix/desktop, which loads its prebuilt one.
const desktop = process.env.OMBRIX_DESKTOP_PACKAGE
  ? require(path.join(process.env.OMBRIX_DESKTOP_PACKAGE, 'desktop'))
  : moduleOver(require(process.env.OMBRIX_DESKTOP_BINDING));
const [screenWidth, screenHeight] = process.env.OMBRIX_SCREEN.split('x').map(Number);
const full = { skip: process.env.OMBRIX_SMOKE === '1' && 'the smoke run' };

const client = fs
  .readFileSync(process.env.OMBRIX_CLIENT_LIST, 'utf8')
  .replace(/^\uFEFF/, '')
  .split(/\r?\n/)
  .filter(Boolean)
  .map((line) => {
    const [handle, className, title, rgb, x, y, width, height, pid] = line.split('|');
    const color = [0, 2, 4].map((i) => parseInt(rgb.slice(i, i + 2), 16));
    return { handle: Number(handle), className, title, color, pid: Number(pid), bounds: { x: +x, y: +y, width: +width, height: +height } };
  });
const shown = client.filter((w) => w.className !== 'OmbrixHidden' && w.className !== 'OmbrixMinimized');
const byClass = (name) => client.find((w) => w.className === name);

// The pixel at (x, y) of a frame, [r, g, b, a].
function pixel(frame, x, y) {
  const i = y * frame.stride + 4 * x;
  return [...frame.data.subarray(i, i + 4)];
}

// Where (x, y) shows the client's window `w`: no shown window above it
// covers the point.
function uncovered(w, x, y) {
  return !shown
    .slice(0, shown.indexOf(w))
    .some((a) => x >= a.bounds.x && x < a.bounds.x + a.bounds.width && y >= a.bounds.y && y < a.bounds.y + a.bounds.height);
}

function centre(w) {
  return [w.bounds.x + (w.bounds.width >> 1), w.bounds.y + (w.bounds.height >> 1)];
}

// An RGBA PNG read back: its size and rows (every filter type undone).
function decodePng(png) {
  assert.equal(png.subarray(0, 8).toString('hex'), '89504e470d0a1a0a');
  let at = 8;
  let width = 0, height = 0;
  const idat = [];
  while (at < png.length) {
    const length = png.readUInt32BE(at);
    const type = png.toString('latin1', at + 4, at + 8);
    const data = png.subarray(at + 8, at + 8 + length);
    if (type === 'IHDR') {
      width = data.readUInt32BE(0);
      height = data.readUInt32BE(4);
      assert.deepEqual([data[8], data[9]], [8, 6], 'bit depth 8, RGBA');
    } else if (type === 'IDAT') idat.push(data);
    at += 12 + length;
  }
  const raw = zlib.inflateSync(Buffer.concat(idat));
  const stride = 4 * width;
  const out = Buffer.alloc(stride * height);
  for (let y = 0; y < height; ++y) {
    const filter = raw[y * (stride + 1)];
    const row = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let i = 0; i < stride; ++i) {
      const a = i >= 4 ? out[y * stride + i - 4] : 0;
      const b = y > 0 ? out[(y - 1) * stride + i] : 0;
      const c = i >= 4 && y > 0 ? out[(y - 1) * stride + i - 4] : 0;
      const p = a + b - c;
      const paeth = Math.abs(p - a) <= Math.abs(p - b) && Math.abs(p - a) <= Math.abs(p - c) ? a : Math.abs(p - b) <= Math.abs(p - c) ? b : c;
      const predictor = [0, a, b, (a + b) >> 1, paeth][filter];
      out[y * stride + i] = (row[i] + predictor) & 0xff;
    }
  }
  return { width, height, data: out };
}

test('the installed package loads its prebuilt module', { skip: !process.env.OMBRIX_DESKTOP_PACKAGE && 'no package' }, () => {
  const { fittingPrebuilt } = require(path.join(process.env.OMBRIX_DESKTOP_PACKAGE, 'desktop', 'prebuilt'));
  const prebuilt = fittingPrebuilt();
  assert.ok(prebuilt && prebuilt.endsWith(`prebuilds\\win32-${process.arch}\\node.napi.node`), String(prebuilt));
  assert.ok(Object.keys(require.cache).includes(prebuilt), 'loaded');
  assert.ok(!fs.existsSync(path.join(process.env.OMBRIX_DESKTOP_PACKAGE, 'build')), 'nothing was built');
});

test('the module runs in the host the run names, not in a node.exe', { skip: !process.env.OMBRIX_HOST && 'node.exe itself' }, () => {
  assert.equal(path.win32.basename(process.execPath).toLowerCase(), process.env.OMBRIX_HOST);
  assert.ok(!fs.existsSync(path.join(path.dirname(process.execPath), 'node.exe')), 'a node.exe beside the host');
});

test('capabilities: a Windows session, every window listed and moved, screen and window captures', () => {
  assert.deepEqual(desktop.capabilities(), {
    session: 'windows',
    windows: 'all',
    move: true,
    opacity: true,
    windowCapture: true,
    permission: 'not-needed',
  });
});

test("monitors: Wine's one display, its size the screen's", () => {
  const monitors = desktop.listMonitors();
  assert.equal(monitors.length, 1);
  const [m] = monitors;
  assert.match(m.id, /^\\\\\.\\DISPLAY\d+$/);
  assert.equal(typeof m.name, 'string');
  assert.deepEqual(m.bounds, { x: 0, y: 0, width: screenWidth, height: screenHeight });
  assert.equal(m.primary, true);
  assert.equal(m.scale, 1);
  assert.deepEqual([m.pixelWidth, m.pixelHeight, m.rotation], [screenWidth, screenHeight, 0]);
  assert.ok(m.workArea.width > 0 && m.workArea.width <= screenWidth, JSON.stringify(m.workArea));
  assert.ok(m.refreshRate === null || m.refreshRate > 1);
});

test("windows: every field against the client's own", () => {
  const listed = desktop.listWindowsSync();
  const [monitor] = desktop.listMonitors();
  for (const w of shown) {
    const got = listed.find((l) => l.handle === w.handle);
    assert.ok(got, `${w.className} is listed`);
    assert.equal(got.title, w.title);
    assert.equal(got.className, w.className);
    assert.equal(got.app.pid, w.pid);
    assert.match(got.app.path, /\\window_client\.exe$/i);
    assert.equal(got.app.name, 'window_client');
    assert.equal(got.app.bundleId, null, 'no bundles on Windows, and not missing');
    // Popup windows: no frame, the client area the whole window.
    assert.deepEqual(got.bounds, w.bounds, w.className);
    assert.deepEqual(got.contentBounds, w.bounds, w.className);
    assert.equal(got.monitorId, monitor.id);
    assert.deepEqual([got.minimized, got.maximized, got.fullscreen, got.visible], [false, false, false, true], w.className);
    assert.equal(typeof got.focused, 'boolean');
    // Wine registers no virtual desktop manager: unknown, and named.
    assert.equal(got.onCurrentWorkspace, null);
    assert.deepEqual(got.missing, ['onCurrentWorkspace']);
  }
  // Topmost first, as the client stacked them.
  const order = listed.filter((l) => shown.some((w) => w.handle === l.handle)).map((l) => l.className);
  assert.deepEqual(order, shown.map((w) => w.className));
  const z = listed.map((l) => l.z);
  assert.deepEqual(z, [...z].sort((a, b) => a - b));
});

test('a hidden window: listed only with includeHidden, found by getWindow, not visible', () => {
  const hidden = byClass('OmbrixHidden');
  assert.equal(desktop.listWindowsSync().find((l) => l.handle === hidden.handle), undefined);
  const all = desktop.listWindowsSync({ includeHidden: true });
  assert.equal(all.find((l) => l.handle === hidden.handle).visible, false);
  const got = desktop.getWindow(hidden.handle);
  assert.equal(got.title, hidden.title);
  assert.equal(got.visible, false);
});

test('getWindow: the client window, and null for a handle with no window', full, async () => {
  const red = byClass('OmbrixRed');
  assert.equal(desktop.getWindow(red.handle).title, red.title);
  assert.equal(desktop.getWindow(0x7ffffff0), null);
  const listed = await desktop.listWindows();
  assert.ok(listed.some((l) => l.handle === red.handle));
});

test("captures: the screen, a monitor and an area show the client's colours", full, async () => {
  const frame = desktop.captureSync();
  assert.deepEqual([frame.width, frame.height, frame.stride], [screenWidth, screenHeight, 4 * screenWidth]);
  assert.deepEqual(frame.bounds, { x: 0, y: 0, width: screenWidth, height: screenHeight });
  for (const w of shown) {
    const [x, y] = centre(w);
    if (uncovered(w, x, y)) assert.deepEqual(pixel(frame, x, y), [...w.color, 255], w.className);
  }
  const [monitor] = desktop.listMonitors();
  const whole = desktop.captureSync({ monitor: monitor.id });
  assert.ok(whole.data.equals(frame.data), 'the monitor is the screen');

  const blue = byClass('OmbrixBlue');
  const area = { x: blue.bounds.x + 10, y: blue.bounds.y + 100, width: 30, height: 20 };
  const part = await desktop.capture({ region: area });
  assert.deepEqual(part.bounds, area);
  for (const [x, y] of [[0, 0], [29, 19], [15, 10]]) assert.deepEqual(pixel(part, x, y), [...blue.color, 255]);
  frame.release();
  assert.equal(frame.data.length, 0);
});

test('a capture partly off the screen: alpha 0 and black where no monitor shows it', full, () => {
  const frame = desktop.captureSync({ region: { x: -10, y: -5, width: 40, height: 30 } });
  assert.deepEqual(pixel(frame, 0, 0), [0, 0, 0, 0]);
  assert.deepEqual(pixel(frame, 9, 29), [0, 0, 0, 0]);
  assert.equal(pixel(frame, 10, 5)[3], 255);
});

test('capture errors: an unknown monitor, an area on no monitor', full, async () => {
  assert.throws(() => desktop.captureSync({ monitor: 'DISPLAY9' }), { code: 'ERR_OUT_OF_BOUNDS' });
  assert.throws(() => desktop.captureSync({ region: { x: screenWidth + 5, y: 0, width: 10, height: 10 } }), {
    code: 'ERR_OUT_OF_BOUNDS',
  });
  await assert.rejects(desktop.capture({ region: { x: 0, y: -50, width: 10, height: 10 } }), { code: 'ERR_OUT_OF_BOUNDS' });
});

test('watch: not built on Windows yet, an ERR_UNSUPPORTED saying so for every target', full, () => {
  for (const target of [undefined, { monitor: desktop.listMonitors()[0].id }, { region: { x: 0, y: 0, width: 8, height: 8 } }]) {
    assert.throws(() => desktop.watch(target), {
      code: 'ERR_UNSUPPORTED',
      message: 'ombrix: watching the screen for changes is not built for this desktop yet',
    });
  }
});

// Wine's PrintWindow sends WM_PRINT with the caller's device context to the
// window's own process, where that handle names nothing: another process's
// window comes back unpainted (black), so the pixels of a window capture
// are checked in the conformance program (tests/wine), over its own
// windows. Here: the frame's place and size for each of the client's
// windows, alpha 255 throughout.
test('window captures: each client window in its frame, opaque', full, async () => {
  for (const w of shown) {
    for (const frame of [desktop.captureSync({ window: w.handle }), await desktop.capture({ window: w.handle })]) {
      // Popup windows: the frame the list gives is the window rectangle.
      assert.deepEqual(frame.bounds, w.bounds, w.className);
      assert.deepEqual([frame.width, frame.height, frame.stride, frame.scale], [w.bounds.width, w.bounds.height, 4 * w.bounds.width, 1]);
      assert.equal(frame.data.length, frame.stride * frame.height);
      assert.ok(frame.data.every((v, i) => i % 4 !== 3 || v === 255), `${w.className}: alpha 255`);
      frame.release();
    }
  }
});

test('window capture errors: a handle no window has, a minimized window', full, async () => {
  assert.throws(() => desktop.captureSync({ window: 0x7ffffff0 }), { code: 'ERR_WINDOW_GONE' });
  await assert.rejects(desktop.capture({ window: 0x7ffffff0 }), { code: 'ERR_WINDOW_GONE' });
  const minimized = byClass('OmbrixMinimized');
  assert.equal(desktop.getWindow(minimized.handle).minimized, true);
  assert.throws(() => desktop.captureSync({ window: minimized.handle }), { code: 'ERR_UNSUPPORTED', message: /minimized/ });
});

test("encoding through WIC: a capture's PNG read back whole, a JPEG of its size", full, async () => {
  const red = byClass('OmbrixRed');
  const frame = desktop.captureSync({ region: { x: red.bounds.x - 3, y: red.bounds.y - 3, width: 37, height: 21 } });
  for (const compression of [0, 6]) {
    const png = decodePng(desktop.encodeSync(frame, { type: 'png', compression }));
    assert.deepEqual([png.width, png.height], [37, 21]);
    assert.ok(png.data.equals(frame.data), `compression ${compression}: the pixels read back`);
  }
  // Wine's WIC takes ImageQuality and encodes at its one quality all the
  // same, so only the JPEG's frame is checked here.
  for (const jpeg of [await desktop.encode(frame, { type: 'jpeg', quality: 10 }), desktop.encodeSync(frame, { type: 'jpeg' })]) {
    const info = jpegInfo(jpeg);
    assert.ok(info, 'a JPEG');
    assert.deepEqual([info.width, info.height, info.components], [37, 21, 3]);
    assert.equal(jpeg.subarray(-2).toString('hex'), 'ffd9');
  }
});

test('a Worker terminated with captures, encodes and lists in flight ends; this thread goes on', full, async () => {
  const { Worker } = require('node:worker_threads');
  const load = process.env.OMBRIX_DESKTOP_PACKAGE
    ? `require(${JSON.stringify(path.join(process.env.OMBRIX_DESKTOP_PACKAGE, 'desktop'))})`
    : `require(${JSON.stringify(path.resolve(__dirname, '..', '..', 'desktop', 'module.js'))}).moduleOver(require(${JSON.stringify(process.env.OMBRIX_DESKTOP_BINDING)}))`;
  // Each call that settles starts another: some are always on the pool.
  for (const call of ['d.capture()', "d.encode(d.captureSync(), { type: 'png' })", 'd.listWindows()']) {
    const worker = new Worker(
      `const { parentPort } = require('node:worker_threads'); const d = ${load};
       const again = () => ${call}.then(again, again);
       for (let i = 0; i < 4; i++) again();
       parentPort.postMessage('busy');`,
      { eval: true },
    );
    const failed = new Promise((resolve) => worker.once('error', (e) => resolve(e.message)));
    await new Promise((resolve) => worker.once('message', resolve));
    await new Promise((resolve) => setTimeout(resolve, 50));
    assert.equal(await Promise.race([worker.terminate(), failed]), 1, call);
  }
  assert.equal(desktop.captureSync().width, screenWidth);
});

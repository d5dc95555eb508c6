'use strict';
// ombrix/desktop with the macOS backend, over GNUstep and the stand-in's
// Core Graphics on a scene: displays, the window list, captures, the
// screen-recording permission and the errors.
const test = require('node:test');
const assert = require('node:assert/strict');
const { onDesktop: onDesktopOver, desktopMacosBinding, macosState } = require('./helpers');

const onDesktop = (scene, body) => onDesktopOver(scene, body, { binding: desktopMacosBinding, state: macosState });

const red = [200, 30, 30];
const green = [30, 160, 60];
const background = [16, 32, 48];

// Two displays: the main one listed second in the scene, the other left of
// and above it, leaving a part of the screen no display shows.
const scene = {
  version: 2,
  screen: { left: -40, top: -30, width: 140, height: 90, background },
  monitors: [
    { name: 'Left', left: -40, top: -30, width: 40, height: 30, scale: 2, rotation: 90 },
    { name: 'Main', left: 0, top: 0, width: 100, height: 60, primary: true, refreshRate: 60,
      workArea: { left: 0, top: 8, width: 100, height: 52 } },
  ],
  windows: [
    { handle: 0x10002, title: 'top', owner: 'Notes', ownerPid: 4242, ownerPath: '/Applications/Notes.app/Contents/MacOS/Notes',
      ownerBundleId: 'com.apple.Notes', left: 10, top: 10, width: 20, height: 10, color: red },
    { handle: 0x10004, owner: 'Finder', left: -30, top: -20, width: 60, height: 30, color: green },
    { handle: 0x10006, title: 'hidden', owner: 'Notes', ownerPid: 4242, visible: false, left: 50, top: 5,
      width: 10, height: 10 },
  ],
};

test('capabilities: macOS, nothing moved or faded, the recording permission as the preflight says', () => {
  const base = { session: 'macos', windows: 'all', move: false, opacity: false, windowCapture: true };
  assert.deepEqual(onDesktop(scene, (d, report) => report(d.capabilities())), { ...base, permission: 'granted' });
  const denied = { ...scene, faults: { fail: ['CGPreflightScreenCaptureAccess'] } };
  assert.deepEqual(onDesktop(denied, (d, report) => report(d.capabilities())), { ...base, permission: 'denied' });
  assert.deepEqual(onDesktop(undefined, (d, report) => report([d.capabilities(), d.listMonitors(), d.listWindowsSync()])), [
    { session: 'none', windows: 'none', move: false, opacity: false, windowCapture: false, permission: 'not-needed' },
    [], [],
  ]);
});

test('listMonitors: the active displays, the main one first, sizes from their modes, names, scales and work areas from their screens', () => {
  assert.deepEqual(onDesktop(scene, (d, report) => report(d.listMonitors())), [
    { id: '2', name: 'Main', bounds: { x: 0, y: 0, width: 100, height: 60 }, workArea: { x: 0, y: 8, width: 100, height: 52 },
      scale: 1, pixelWidth: 100, pixelHeight: 60, rotation: 0, refreshRate: 60, primary: true },
    // No work area known: the screen's visible frame is all of it.
    { id: '1', name: 'Left', bounds: { x: -40, y: -30, width: 40, height: 30 }, workArea: { x: -40, y: -30, width: 40, height: 30 },
      scale: 2, pixelWidth: 60, pixelHeight: 80, rotation: 90, refreshRate: null, primary: false },
  ]);
});

test('listWindowsSync, getWindow: numbers, owners, pids and on-screen state from the window list', () => {
  const [shown, all, one, none] = onDesktop(scene, (d, report) => report([
    d.listWindowsSync(), d.listWindowsSync({ includeHidden: true }), d.getWindow(0x10006), d.getWindow(0x999),
  ]));
  const later = ['contentBounds', 'minimized', 'maximized', 'fullscreen', 'focused', 'onCurrentWorkspace'];
  const notes = { name: 'Notes', pid: 4242, path: '/Applications/Notes.app/Contents/MacOS/Notes', bundleId: 'com.apple.Notes' };
  assert.deepEqual(shown.map((w) => [w.handle, w.title, w.app, w.bounds, w.monitorId, w.z, w.visible, w.missing]), [
    [0x10002, 'top', notes, { x: 10, y: 10, width: 20, height: 10 }, '2', 0, true, later],
    [0x10004, null, { name: 'Finder', pid: null, path: null, bundleId: null }, { x: -30, y: -20, width: 60, height: 30 }, '1', 1, true,
      ['title', 'app.pid', 'app.path', 'app.bundleId', ...later]],
  ]);
  assert.deepEqual(all.map((w) => [w.handle, w.z, w.visible]), [[0x10002, 0, true], [0x10004, 1, true], [0x10006, 2, false]]);
  // The pid's application, known through the first window it owns.
  assert.deepEqual([one.handle, one.title, one.visible, one.app], [0x10006, 'hidden', false, notes]);
  assert.equal(none, null);
});

test("app.bundleId: the running application's bundle identifier; null and missing for a process without a bundle, or none found", () => {
  const apps = {
    ...scene,
    windows: [
      { handle: 0x10002, owner: 'Editor', ownerPid: 10, ownerBundleId: 'com.example.Editor', left: 0, top: 0, width: 5, height: 5 },
      { handle: 0x10004, owner: 'tool', ownerPid: 11, ownerPath: '/usr/local/bin/tool', left: 0, top: 0, width: 5, height: 5 },
    ],
  };
  const fields = `(d, report) => report(d.listWindowsSync().map((w) => [w.app.bundleId, w.missing.filter((m) => m.startsWith('app.'))]))`;
  assert.deepEqual(onDesktop(apps, fields), [['com.example.Editor', ['app.path']], [null, ['app.bundleId']]]);
  const notFound = { ...apps, faults: { fail: ['NSRunningApplication'] } };
  assert.deepEqual(onDesktop(notFound, fields), [[null, ['app.path', 'app.bundleId']], [null, ['app.path', 'app.bundleId']]]);
});

test('captureSync and capture: the screen, a display, an area across displays, from the displays\' images', () => {
  const result = onDesktop(scene, async (d, report) => {
    const at = (f, x, y) => [...f.data.subarray((y - f.bounds.y) * f.stride + (x - f.bounds.x) * 4).subarray(0, 4)];
    const screen = d.captureSync();
    const main = await d.capture({ monitor: '2' });
    const region = d.captureSync({ region: { x: -5, y: -25, width: 30, height: 40 } });
    report({
      screen: [screen.bounds, at(screen, 15, 12), at(screen, -30, -20), at(screen, 5, 5), at(screen, 50, -10)],
      main: [main.bounds, main.width, main.height, at(main, 15, 12), at(main, 99, 59)],
      region: [region.bounds, at(region, -3, -20), at(region, 15, 12), at(region, 10, -10)],
    });
  });
  const opaque = (rgb) => [...rgb, 255];
  assert.deepEqual(result.screen, [{ x: -40, y: -30, width: 140, height: 90 }, opaque(red), opaque(green),
    opaque(green), [0, 0, 0, 0]]);
  assert.deepEqual(result.main, [{ x: 0, y: 0, width: 100, height: 60 }, 100, 60, opaque(red), opaque(background)]);
  assert.deepEqual(result.region, [{ x: -5, y: -25, width: 30, height: 40 }, opaque(green), opaque(red), [0, 0, 0, 0]]);
});

test('errors: an unknown display, an area no display shows, a display image the window server refuses', () => {
  const codes = onDesktop({ ...scene, faults: { fail: ['CGPreflightScreenCaptureAccess'] } }, (d, report) => {
    const tryCapture = (target) => {
      try { d.captureSync(target); return 'no error'; } catch (e) { return [e.code, e.message]; }
    };
    report([tryCapture({ monitor: '7' }), tryCapture({ region: { x: 500, y: 500, width: 5, height: 5 } })]);
  });
  assert.deepEqual(codes[0], ['ERR_OUT_OF_BOUNDS', 'ombrix: no monitor has the id "7"']);
  assert.equal(codes[1][0], 'ERR_OUT_OF_BOUNDS');
  const refused = onDesktop({ ...scene, faults: { fail: ['CGDisplayCreateImageForRect'] } },
    (d, report) => { try { d.captureSync(); report('no error'); } catch (e) { report([e.code, e.message]); } });
  assert.deepEqual(refused, ['ERR_NO_DISPLAY', 'ombrix: display 2 cannot be read']);
});

test('without the recording permission every capture is ERR_PERMISSION, never the image the window server still gives', () => {
  // Without the permission the window server's images leave other
  // applications' windows out: the stand-in's are whole, so an image
  // given back would show the windows.
  const got = onDesktop({ ...scene, faults: { fail: ['CGPreflightScreenCaptureAccess'] } }, async (d, report) => {
    const targets = [undefined, { monitor: '2' }, { region: { x: 0, y: 0, width: 5, height: 5 } }, { window: 0x10002 }];
    const out = [];
    for (const target of targets) {
      let sync;
      try { d.captureSync(target); sync = 'no error'; } catch (e) { sync = [e.code, e.message]; }
      const rejected = await d.capture(target).then(() => 'no error', (e) => [e.code, e.message]);
      out.push({ target, sync, rejected });
    }
    report({ permission: d.capabilities().permission, out });
  });
  assert.equal(got.permission, 'denied');
  const denied = ['ERR_PERMISSION', 'ombrix: the process may not record the screen (System Settings, Privacy & Security, Screen Recording)'];
  for (const { target, sync, rejected } of got.out) {
    assert.deepEqual(sync, denied, JSON.stringify(target));
    assert.deepEqual(rejected, denied, JSON.stringify(target));
  }
});

test('watch: not built on macOS yet, an ERR_UNSUPPORTED saying so for every target', () => {
  const got = onDesktop(scene, (d, report) => {
    report([undefined, { monitor: '2' }, { region: { x: 0, y: 0, width: 5, height: 5 } }].map((target) => {
      try { d.watch(target); return 'watching'; } catch (e) { return [e.code, e.message]; }
    }));
  });
  assert.deepEqual(got, Array(3).fill(['ERR_UNSUPPORTED', 'ombrix: watching the screen for changes is not built for this desktop yet']));
});

// A window under the top one: the screen shows the top window's red where
// they meet.
const blue = [40, 80, 220];
const stacked = {
  ...scene,
  windows: [scene.windows[0],
    { handle: 0x10008, title: 'under', owner: 'Notes', left: 15, top: 5, width: 30, height: 20, color: blue },
    ...scene.windows.slice(1)],
};

test('window captures: the window alone from its window image, also where another covers it, nothing left alive', () => {
  const out = onDesktop(stacked, async (d, report, state) => {
    // A frame's distinct pixels, and its place.
    const seen = (f) => [f.bounds, f.width, f.height, f.stride, f.scale,
      [...new Set([...Array(f.width * f.height).keys()].map((i) => [...f.data.subarray(4 * i, 4 * i + 4)].join()))]];
    const under = d.captureSync({ window: 0x10008 });
    const top = await d.capture({ window: 0x10002 });
    const shown = d.captureSync({ region: { x: 20, y: 12, width: 1, height: 1 } });
    report({ under: seen(under), top: seen(top), shown: [...shown.data], live: state.liveObjects() });
  });
  assert.deepEqual(out.under, [{ x: 15, y: 5, width: 30, height: 20 }, 30, 20, 120, 1, [[...blue, 255].join()]]);
  assert.deepEqual(out.top, [{ x: 10, y: 10, width: 20, height: 10 }, 20, 10, 80, 1, [[...red, 255].join()]]);
  assert.deepEqual(out.shown, [...red, 255], 'the screen shows the top window over the one under it');
  assert.deepEqual(out.live, {}, 'every image and bitmap given back');
});

test('window capture errors: a number no window has, one gone, an image refused, a bitmap not made, a window of no area', () => {
  const cases = [
    { what: 'no such window', windows: scene.windows, code: 'ERR_WINDOW_GONE', message: /no window has the number 65544/ },
    { what: 'vanished', faults: { vanishing: [0x10008] }, code: 'ERR_WINDOW_GONE' },
    { what: 'refused', faults: { fail: ['CGWindowListCreateImage'] }, code: 'ERR_NO_DISPLAY', message: /cannot be read/ },
    { what: 'refused, not permitted', faults: { fail: ['CGWindowListCreateImage', 'CGPreflightScreenCaptureAccess'] },
      code: 'ERR_PERMISSION', message: /may not record the screen/ },
    { what: 'not drawn', faults: { fail: ['-[NSBitmapImageRep initWithCGImage:]'] }, code: 'ERR_NO_DISPLAY', message: /cannot be drawn/ },
    { what: 'no area', windows: [{ handle: 0x10008, left: 0, top: 0, width: 0, height: 5 }], code: 'ERR_UNSUPPORTED', message: /no area/ },
  ];
  for (const c of cases) {
    const desk = { ...stacked, ...(c.windows ? { windows: c.windows } : {}), ...(c.faults ? { faults: c.faults } : {}) };
    const got = onDesktop(desk, async (d, report, state) => {
      const tryCapture = (f) => { try { f(); return 'no error'; } catch (e) { return [e.code, e.message]; } };
      const sync = tryCapture(() => d.captureSync({ window: 0x10008 }));
      const rejected = await d.capture({ window: 0x10008 }).then(() => 'no error', (e) => [e.code, e.message]);
      report({ sync, rejected, live: state.liveObjects() });
    });
    for (const result of [got.sync, got.rejected]) {
      assert.equal(result[0], c.code, `${c.what}: ${result}`);
      if (c.message) assert.match(result[1], c.message, c.what);
    }
    assert.deepEqual(got.live, {}, `${c.what}: nothing left alive`);
  }
});

test('encodeSync and encode through ImageIO: PNG exact with alpha, JPEG close and smaller at a lower quality', async () => {
  const sharp = require('sharp');
  const out = onDesktop(scene, async (d, report) => {
    const frame = d.captureSync({ region: { x: -8, y: -8, width: 48, height: 32 } });
    const b64 = (buffer) => Buffer.from(buffer).toString('base64');
    report({
      rgba: b64(frame.data), width: frame.width, height: frame.height,
      png: b64(d.encodeSync(frame, { type: 'png' })),
      jpeg: b64(await d.encode(frame, { type: 'jpeg', quality: 95 })),
      small: d.encodeSync(frame, { type: 'jpeg', quality: 10 }).length,
    });
  });
  const rgba = Buffer.from(out.rgba, 'base64');
  const png = await sharp(Buffer.from(out.png, 'base64')).raw().toBuffer({ resolveWithObject: true });
  assert.deepEqual([png.info.width, png.info.height, png.info.channels], [48, 32, 4]);
  assert.ok(png.data.equals(rgba), 'the PNG holds the frame\'s pixels, alpha 0 where no display shows');
  assert.ok(rgba.some((v, i) => i % 4 === 3 && v === 0), 'the area has pixels no display shows');
  const jpegBytes = Buffer.from(out.jpeg, 'base64');
  const jpeg = await sharp(jpegBytes).raw().toBuffer({ resolveWithObject: true });
  assert.deepEqual([jpeg.info.width, jpeg.info.height, jpeg.info.channels], [48, 32, 3]);
  // Inside the red window (10..30, 10..20), away from its edges.
  const at = (x, y) => (y * 48 + x);
  const i = at(20 - -8, 15 - -8);
  for (let c = 0; c < 3; c++) assert.ok(Math.abs(jpeg.data[i * 3 + c] - rgba[i * 4 + c]) <= 8, `channel ${c}`);
  assert.ok(out.small < jpegBytes.length, `${out.small} < ${jpegBytes.length}`);
});

test('encodeSync: an image ImageIO cannot encode is an ERR_ENCODE, the frame kept', () => {
  const faulty = { ...scene, faults: { fail: ['CGImageDestinationFinalize'] } };
  const [error, after] = onDesktop(faulty, (d, report) => {
    const frame = d.captureSync({ monitor: '2' });
    let caught = null;
    try { d.encodeSync(frame, { type: 'png' }); } catch (e) { caught = [e.code, e.message]; }
    report([caught, frame.data.length]);
  });
  assert.equal(error[0], 'ERR_ENCODE');
  assert.match(error[1], /ImageIO could not encode the image/);
  assert.equal(after, 100 * 60 * 4);
});

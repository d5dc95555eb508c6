'use strict';
// ombrix/desktop on scenes: capabilities, monitors and captures of the
// virtual screen, a monitor and an area, their errors, and what a frame's
// release gives back, and Workers that use it ended mid-call. Each case
// runs in a child on a scene of its own.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { onDesktop, desktopBinding } = require('./helpers');



const red = [200, 30, 30];
const green = [30, 160, 60];
const background = [16, 32, 48];

// Two monitors, the second left of and above the primary, with a part of
// the virtual screen (right of Left, above Main) that no monitor shows.
const scene = {
  version: 2,
  screen: { left: -40, top: -30, width: 140, height: 90, background },
  monitors: [
    { name: 'Main', left: 0, top: 0, width: 100, height: 60, primary: true, refreshRate: 60,
      workArea: { left: 0, top: 0, width: 100, height: 52 } },
    { name: 'Left', left: -40, top: -30, width: 40, height: 30, scale: 2, rotation: 90 },
  ],
  windows: [
    { handle: 0x10002, title: 'top', left: 10, top: 10, width: 20, height: 10, color: red },
    { handle: 0x10004, title: 'under', left: -30, top: -20, width: 60, height: 30, color: green },
  ],
};

test('capabilities: a scene, and no desktop at all', () => {
  assert.deepEqual(onDesktop(scene, (d, report) => report(d.capabilities())), {
    session: 'scene', windows: 'all', move: true, opacity: true, windowCapture: true, permission: 'not-needed',
  });
  assert.deepEqual(onDesktop(undefined, (d, report) => report([d.capabilities(), d.listMonitors()])), [
    { session: 'none', windows: 'none', move: false, opacity: false, windowCapture: false, permission: 'not-needed' },
    [],
  ]);
});

test('listMonitors: a version-2 scene as given, the built-in scene\'s two; a version-1 scene has the desktop rectangle as its one monitor', () => {
  assert.deepEqual(onDesktop(scene, (d, report) => report(d.listMonitors())), [
    { id: 'Main', name: 'Main', bounds: { x: 0, y: 0, width: 100, height: 60 },
      workArea: { x: 0, y: 0, width: 100, height: 52 }, scale: 1, pixelWidth: 100, pixelHeight: 60,
      rotation: 0, refreshRate: 60, primary: true },
    { id: 'Left', name: 'Left', bounds: { x: -40, y: -30, width: 40, height: 30 }, workArea: null,
      scale: 2, pixelWidth: 60, pixelHeight: 80, rotation: 90, refreshRate: null, primary: false },
  ]);
  const builtin = onDesktop('builtin', (d, report) => report(d.listMonitors().map((m) => [m.id, m.bounds, m.primary])));
  assert.deepEqual(builtin, [
    ['Main', { x: 0, y: 0, width: 1920, height: 1080 }, true],
    ['Left', { x: -1280, y: 0, width: 1280, height: 1024 }, false],
  ]);
  const v1 = { screen: { left: -10, width: 50, height: 20 }, desktopRect: [0, 0, 30, 20] };
  assert.deepEqual(onDesktop(v1, (d, report) => report(d.listMonitors())), [
    { id: 'primary', name: 'primary', bounds: { x: 0, y: 0, width: 30, height: 20 }, workArea: null,
      scale: 1, pixelWidth: 30, pixelHeight: 20, rotation: 0, refreshRate: null, primary: true },
  ]);
});

// Each target, the frame's geometry, and the RGBA pixels at screen points:
// a window's colour, the background, alpha 0 where no monitor shows.
const opaque = (rgb) => [...rgb, 255];
const unshown = [0, 0, 0, 0];
const captures = [
  { target: undefined, bounds: { x: -40, y: -30, width: 140, height: 90 }, scale: 2,
    points: [[15, 15, opaque(red)], [-25, -15, opaque(green)], [5, 5, opaque(green)], [50, 40, opaque(background)],
      [50, -10, unshown], [-20, 40, unshown]] },
  { target: { monitor: 'Main' }, bounds: { x: 0, y: 0, width: 100, height: 60 }, scale: 1,
    points: [[0, 0, opaque(green)], [29, 19, opaque(red)], [99, 59, opaque(background)]] },
  { target: { monitor: 'Left' }, bounds: { x: -40, y: -30, width: 40, height: 30 }, scale: 2,
    points: [[-40, -30, opaque(background)], [-30, -20, opaque(green)], [-1, -1, opaque(green)]] },
  // Partly off the virtual screen, and over the part no monitor shows.
  { target: { region: { x: 90, y: -35, width: 20, height: 50 } }, bounds: { x: 90, y: -35, width: 20, height: 50 },
    scale: 1, points: [[95, -32, unshown], [95, -1, unshown], [95, 0, opaque(background)], [105, 10, unshown]] },
];

test('captureSync and capture: each target\'s frame, RGBA top-down, alpha 0 where no monitor shows', () => {
  const results = onDesktop(scene, `async (d, report) => {
    const at = (f, x, y) => {
      const i = (y - f.bounds.y) * f.stride + (x - f.bounds.x) * 4;
      return [...f.data.subarray(i, i + 4)];
    };
    const out = [];
    for (const c of ${JSON.stringify(captures)}) {
      const sync = d.captureSync(c.target);
      const async = await d.capture(c.target);
      out.push({
        geometry: [sync.width, sync.height, sync.stride, sync.data.length, sync.bounds, sync.scale],
        same: sync.data.equals(async.data) && async.width === sync.width && async.bounds.x === sync.bounds.x,
        frame: sync instanceof d.Frame,
        points: c.points.map(([x, y]) => at(sync, x, y)),
      });
    }
    report(out);
  }`);
  captures.forEach((c, i) => {
    const { width, height } = c.bounds;
    assert.deepEqual(results[i].geometry, [width, height, width * 4, width * height * 4, c.bounds, c.scale], `target ${i}`);
    assert.ok(results[i].same, `target ${i}: capture gives what captureSync gives`);
    assert.ok(results[i].frame);
    assert.deepEqual(results[i].points, c.points.map((p) => p[2]), `target ${i}`);
  });
});

test('bad arguments are TypeErrors or RangeErrors naming the argument; the rest Errors with a code', () => {
  const cases = [
    [[42], 'TypeError', /target must be undefined, \{ monitor \}/],
    [[{}], 'TypeError', /target must name one of monitor, region and window/],
    [[{ monitor: 'Main', region: { x: 0, y: 0, width: 1, height: 1 } }], 'TypeError', /one of monitor, region/],
    [[{ monitor: 1 }], 'TypeError', /target\.monitor must be a string/],
    [[{ region: [0, 0, 1, 1] }], 'TypeError', /target\.region must be an object/],
    [[{ region: { x: '0', y: 0, width: 1, height: 1 } }], 'TypeError', /target\.region\.x must be a number/],
    [[{ region: { x: 0.5, y: 0, width: 1, height: 1 } }], 'RangeError', /target\.region\.x must be an integer/],
    [[{ region: { x: 0, y: 0, width: 0, height: 1 } }], 'RangeError', /target\.region\.width must be an integer from 1/],
    [[{ region: { x: 0, y: 2 ** 31, width: 1, height: 1 } }], 'RangeError', /target\.region\.y/],
    [[{ region: { x: 0, y: 0, width: 1, height: -1 } }], 'RangeError', /target\.region\.height/],
    [[undefined, 5], 'TypeError', /opts must be an object/],
    [[{ monitor: 'Nowhere' }], 'ERR_OUT_OF_BOUNDS', /no monitor has the id "Nowhere"/],
    [[{ region: { x: 100, y: 0, width: 10, height: 10 } }], 'ERR_OUT_OF_BOUNDS', /meets no monitor/],
    [[{ region: { x: 0, y: -30, width: 50, height: 30 } }], 'ERR_OUT_OF_BOUNDS', /meets no monitor/],
    [[{ region: { x: 0, y: 0, width: 2 ** 16, height: 2 ** 14 } }], 'ERR_OUT_OF_BOUNDS', /larger than a capture/],
    [[{ window: '0x10002' }], 'TypeError', /target\.window must be a number/],
    [[{ window: 2 ** 32 }], 'RangeError', /target\.window must be an integer/],
    [[{ window: 0x999 }], 'ERR_WINDOW_GONE', /no window has the handle 2457/],
    [[undefined, { into: {} }], 'TypeError', /opts\.into must be a Frame/],
  ];
  const results = onDesktop(scene, `async (d, report) => {
    const what = (e) => [e.code || e.constructor.name, e.message];
    const out = [];
    for (const args of ${JSON.stringify(cases.map((c) => c[0]))}.map((a) => a.map((v) => v === null ? undefined : v))) {
      let sync, rejected;
      try { d.captureSync(...args); sync = ['returned']; } catch (e) { sync = what(e); }
      try { await d.capture(...args); rejected = ['resolved']; } catch (e) { rejected = what(e); }
      out.push([sync, rejected]);
    }
    report(out);
  }`);
  cases.forEach(([args, kind, message], i) => {
    for (const [name, [got, text]] of [['captureSync', results[i][0]], ['capture', results[i][1]]]) {
      assert.equal(got, kind, `${name}(${JSON.stringify(args)}): ${text}`);
      assert.match(text, message);
    }
  });
});

test('capture options that are not an object (null, a string) are a TypeError naming opts; a caught rejection ends nothing', () => {
  // onDesktop checks that the child ends cleanly: a rejection left
  // unhandled inside the module would end it with status 1.
  const results = onDesktop(scene, `async (d, report) => {
    const out = [];
    for (const opts of [null, '']) {
      try { d.captureSync(undefined, opts); out.push('returned'); } catch (e) { out.push([e.name, e.message]); }
      out.push(await d.capture(undefined, opts).then(() => 'resolved', (e) => [e.name, e.message]));
    }
    await new Promise((resolve) => setTimeout(resolve, 50));
    report(out);
  }`);
  assert.deepEqual(results, Array(4).fill(['TypeError', 'ombrix: opts must be an object']));
});

test('with no desktop, captures fail with ERR_NO_DISPLAY saying why', () => {
  const result = onDesktop('/no/such/scene.json', `async (d, report) => {
    const out = [];
    try { d.captureSync(); } catch (e) { out.push([e.code, e.message]); }
    try { await d.capture({ monitor: 'Main' }); } catch (e) { out.push([e.code, e.message]); }
    report(out);
  }`);
  assert.equal(result.length, 2);
  for (const [code, message] of result) {
    assert.equal(code, 'ERR_NO_DISPLAY');
    assert.match(message, /scene file \/no\/such\/scene\.json: cannot be read/);
  }
});

test('a rejection made on the pool names the call that began it, so that an unhandled one says where', () => {
  const calls = {
    'no such monitor': ['builtin', `d.capture({ monitor: 'nope' })`, 'ERR_OUT_OF_BOUNDS'],
    'no desktop': ['/no/such/scene.json', `d.capture()`, 'ERR_NO_DISPLAY'],
  };
  for (const [what, [scene, call, code]] of Object.entries(calls)) {
    const r = onDesktop(scene, `async (d, report) => {
      const captureHere = () => ${call};
      const e = await captureHere().then(() => null, (error) => error);
      report({ code: e.code, first: e.stack.split('\\n').slice(0, 2) });
    }`);
    assert.equal(r.code, code, what);
    assert.match(r.first[0], /^Error: ombrix: /, what);
    assert.match(r.first[1], /^\s+at captureHere /, what);
  }
});

test('release() empties data at once, and V8 stops counting it; V8 counts every block while it is held', () => {
  const big = { version: 2, screen: { width: 1000, height: 1000 }, monitors: [{ width: 1000, height: 1000 }] };
  const r = onDesktop(big, `async (d, report) => {
    const external = async () => {
      for (let i = 0; i < 3; i++) { global.gc(); await new Promise(setImmediate); }
      return process.memoryUsage().external;
    };
    const start = await external();
    const a = d.captureSync();
    const b = await d.capture({ region: { x: 0, y: 0, width: 500, height: 1000 } });
    const held = await external();
    const first = a.data;
    a.release();
    const afterRelease = await external();
    a.release();
    const kept = [...b.data.subarray(0, 4)];
    b.release();
    report({
      size: a.width * a.height * 4,
      grew: held - start,
      fell: held - afterRelease,
      emptied: [a.data.length, first.length, b.data.length],
      others: kept,
      afterBoth: (await external()) - start,
    });
  }`);
  const half = r.size / 2;
  // Within 1%: the process's other external memory moves a little meanwhile.
  assert.ok(r.grew >= 0.99 * (r.size + half), `external memory grew by ${r.grew}, expected ${r.size + half}`);
  assert.ok(r.fell >= 0.99 * r.size, `release gave back ${r.fell} of ${r.size}`);
  assert.deepEqual(r.emptied, [0, 0, 0]);
  assert.deepEqual(r.others, [0, 0, 0, 255]);
  assert.ok(r.afterBoth < half, `${r.afterBoth} bytes still counted after both releases`);
});

// The blocks' memory itself (the process's resident size), not what V8
// counts: 150 frames of 4 MB, released or left to the collector, stay
// within a few frames' worth.
test('the blocks of released frames, and of frames left to the collector, are freed', () => {
  const big = { version: 2, screen: { width: 1024, height: 1024 }, monitors: [{ width: 1024, height: 1024 }] };
  const r = onDesktop(big, `async (d, report) => {
    const settle = async () => {
      for (let i = 0; i < 3; i++) { global.gc(); await new Promise(setImmediate); }
    };
    const grown = async (release) => {
      await settle();
      const start = process.memoryUsage().rss;
      for (let i = 0; i < 150; i++) {
        const f = d.captureSync();
        f.data.fill(i);  // every page touched
        if (release) f.release();
        if (i % 10 === 9) await settle();
      }
      await settle();
      return process.memoryUsage().rss - start;
    };
    report({ released: await grown(true), collected: await grown(false) });
  }`,
  // AddressSanitizer keeps freed memory in a quarantine (256 MB) for its
  // checks: a small one, so that the resident size tells freed from kept.
  { env: process.env.ASAN_OPTIONS ? { ASAN_OPTIONS: `${process.env.ASAN_OPTIONS}:quarantine_size_mb=8` } : {} });
  const limit = 150 * 4 * 1024 * 1024 / 4;
  assert.ok(r.released < limit, `released frames: the process grew by ${r.released} bytes`);
  assert.ok(r.collected < limit, `collected frames: the process grew by ${r.collected} bytes`);
});

test('frames left to the garbage collector are freed by it', () => {
  const big = { version: 2, screen: { width: 1000, height: 1000 }, monitors: [{ width: 1000, height: 1000 }] };
  const r = onDesktop(big, `async (d, report) => {
    const external = async () => {
      for (let i = 0; i < 3; i++) { global.gc(); await new Promise(setImmediate); }
      return process.memoryUsage().external;
    };
    const start = await external();
    for (let i = 0; i < 50; i++) d.captureSync();
    report({ left: (await external()) - start, size: 4e6 });
  }`);
  assert.ok(r.left < r.size, `${r.left} bytes still counted after 50 unreleased frames were collected`);
});

// Windows of each kind the list must take or leave: one without a title or
// owner, a hidden one, one off every monitor, one that vanishes mid-walk.
const windowScene = {
  ...scene,
  windows: [
    { handle: 0x10002, title: 'top', owner: 'Editor', className: 'Edit', left: 10, top: 10, width: 20, height: 10 },
    { handle: 0x10004, left: -30, top: -20, width: 60, height: 30 },
    { handle: 0x10006, title: 'hidden', left: 0, top: 0, width: 5, height: 5, visible: false },
    { handle: 0x10008, title: 'vanishing', left: 0, top: 0, width: 5, height: 5 },
    { handle: 0xfffffff0, title: 'off', left: 50, top: -25, width: 20, height: 10 },
  ],
  faults: { vanishing: [0x10008] },
};
const notGiven = ['app.pid', 'app.path', 'contentBounds', 'minimized', 'maximized', 'fullscreen', 'focused', 'onCurrentWorkspace'];
const unknownStates = { contentBounds: null, minimized: null, maximized: null, fullscreen: null, focused: null, onCurrentWorkspace: null };

test('listWindowsSync and listWindows: topmost first, every field or null and named in missing; one odd window never fails the list', () => {
  const r = onDesktop(windowScene, `async (d, report) => {
    report({
      sync: d.listWindowsSync(),
      async: await d.listWindows(),
      hidden: d.listWindowsSync({ includeHidden: true }).map((w) => [w.handle, w.z, w.visible]),
    });
  }`);
  assert.deepEqual(r.sync, [
    { handle: 0x10002, title: 'top', className: 'Edit', app: { name: 'Editor', pid: null, path: null, bundleId: null },
      bounds: { x: 10, y: 10, width: 20, height: 10 }, monitorId: 'Main', z: 0, visible: true, ...unknownStates, missing: notGiven },
    { handle: 0x10004, title: null, className: '', app: { name: null, pid: null, path: null, bundleId: null },
      bounds: { x: -30, y: -20, width: 60, height: 30 }, monitorId: 'Left', z: 1, visible: true, ...unknownStates,
      missing: ['title', 'app.name', ...notGiven] },
    { handle: 0xfffffff0, title: 'off', className: '', app: { name: null, pid: null, path: null, bundleId: null },
      bounds: { x: 50, y: -25, width: 20, height: 10 }, monitorId: null, z: 4, visible: true, ...unknownStates,
      missing: ['app.name', ...notGiven] },
  ].map((w) => ({ handle: w.handle, title: w.title, className: w.className, app: w.app, bounds: w.bounds,
    contentBounds: null, monitorId: w.monitorId, z: w.z, minimized: null, maximized: null, fullscreen: null, focused: null,
    visible: w.visible, onCurrentWorkspace: null, missing: w.missing })));
  assert.deepEqual(r.async, r.sync);
  assert.deepEqual(r.hidden, [[0x10002, 0, true], [0x10004, 1, true], [0x10006, 2, false], [0xfffffff0, 4, true]]);
});

test('a scene gives each window\'s process, states and workspace; allWorkspaces brings back the other workspaces\' windows', () => {
  const states = { minimized: false, maximized: false, fullscreen: false, focused: false };
  const stated = {
    ...scene,
    screen: { ...scene.screen, currentWorkspace: 2 },
    windows: [
      { handle: 0x10002, ownerPid: 4242, ownerPath: '/usr/bin/editor', ownerBundleId: 'org.example.editor', ...states, focused: true,
        workspace: 2, left: 0, top: 0, width: 10, height: 10 },
      { handle: 0x10004, ...states, maximized: true, workspace: 'all', left: 0, top: 0, width: 10, height: 10 },
      { handle: 0x10006, ...states, fullscreen: true, workspace: 0, left: 0, top: 0, width: 10, height: 10 },
      { handle: 0x10008, ...states, minimized: true, workspace: 2, left: 0, top: 0, width: 10, height: 10 },
    ],
  };
  const r = onDesktop(stated, `(d, report) => {
    const fields = (w) => [w.handle, w.app.pid, w.app.path, w.app.bundleId, w.minimized, w.maximized, w.fullscreen, w.focused, w.onCurrentWorkspace, w.missing];
    report({ current: d.listWindowsSync().map(fields), all: d.listWindowsSync({ allWorkspaces: true }).map((w) => w.handle) });
  }`);
  const missing = ['title', 'app.name', 'contentBounds'];
  // Bundle ids are macOS's: null here, scene or not, and never missing.
  assert.deepEqual(r.current, [
    [0x10002, 4242, '/usr/bin/editor', null, false, false, false, true, true, missing],
    [0x10004, null, null, null, false, true, false, false, true, [...missing.slice(0, 2), 'app.pid', 'app.path', 'contentBounds']],
    [0x10008, null, null, null, true, false, false, false, true, [...missing.slice(0, 2), 'app.pid', 'app.path', 'contentBounds']],
  ]);
  assert.deepEqual(r.all, [0x10002, 0x10004, 0x10006, 0x10008]);
});

test('getWindow: by either form of the handle, hidden windows too; null for none; bad options and handles named', () => {
  const r = onDesktop(windowScene, `(d, report) => {
    const what = (fn) => { try { return fn(); } catch (e) { return [e.name, e.message]; } };
    report({
      negative: d.getWindow(-16).title,
      unsigned: d.getWindow(0xfffffff0).title,
      hidden: d.getWindow(0x10006).visible,
      none: d.getWindow(0x1234),
      vanished: d.getWindow(0x10008),
      errors: [
        what(() => d.getWindow('0x10002')),
        what(() => d.getWindow(2 ** 32)),
        what(() => d.getWindow(1.5)),
        what(() => d.listWindowsSync(3)),
        what(() => d.listWindowsSync({ includeHidden: 1 })),
      ],
    });
  }`);
  assert.equal(r.negative, 'off');
  assert.equal(r.unsigned, 'off');
  assert.equal(r.hidden, false);
  assert.equal(r.none, null);
  assert.equal(r.vanished, null);
  assert.deepEqual(r.errors.map(([name]) => name), ['TypeError', 'RangeError', 'RangeError', 'TypeError', 'TypeError']);
  for (const [i, pattern] of [/handle must be a number/, /handle must be an integer/, /handle/, /opts must be an object/, /opts\.includeHidden must be a boolean/].entries()) {
    assert.match(r.errors[i][1], pattern);
  }
});

// A released block is the next capture's at once: a write still reading
// it may carry whatever that capture has written so far (as a Buffer
// changed under a write does), but never meets freed memory.
test('a frame released while fs.write still reads its data: the file gets all of it, never freed memory', () => {
  const big = { version: 2, screen: { width: 1024, height: 1024, background: [9, 99, 199] }, monitors: [{ width: 1024, height: 1024 }] };
  const r = onDesktop(big, `(d, report) => {
    const fs = require('fs');
    const path = require('path');
    const file = path.join(require('os').tmpdir(), 'ombrix-release-write-' + process.pid);
    const fd = fs.openSync(file, 'w');
    const frame = d.captureSync();
    // The write runs on the pool with the Buffer's address; release() and
    // captures that could take the memory follow at once.
    fs.write(fd, frame.data, 0, frame.data.length, 0, (error, written) => {
      fs.closeSync(fd);
      const got = fs.readFileSync(file);
      fs.unlinkSync(file);
      report({ error: error && error.message, written, length: got.length, emptied: frame.data.length });
    });
    frame.release();
    const others = [];
    for (let i = 0; i < 8; i++) {
      const f = d.captureSync({ region: { x: 0, y: 0, width: 1024, height: 1024 } });
      f.data.fill(i);
      others.push(f);
    }
  }`);
  assert.equal(r.error, null);
  assert.equal(r.written, 4 * 1024 * 1024);
  assert.equal(r.length, 4 * 1024 * 1024);
  assert.equal(r.emptied, 0);
});

// A write into a pipe nobody reads yet stays on the pool, reading the
// frame's memory by its address, while the event loop turns. A frame
// released is kept for the next capture, which may paint the write's
// bytes; a block let go instead (a capture of another size given it, or
// released frames past the few kept) keeps its memory, and so the frame's
// exact bytes, until the write's Buffer is collected.
test('frames released while a write into a pipe waits, the loop turning meanwhile: the pipe gets them whole, and exact where the block was let go', () => {
  const big = { version: 2, screen: { width: 1024, height: 1024, background: [9, 99, 199] }, monitors: [{ width: 1024, height: 1024 }] };
  const r = onDesktop(big, `async (d, report) => {
    const fs = require('fs');
    const path = require('path');
    const { pendingPipeWrite, takeFreedMemory } = require(${JSON.stringify(path.join(__dirname, 'pipe_write.js'))});
    const dir = fs.mkdtempSync(path.join(require('os').tmpdir(), 'ombrix-release-pipe-'));
    const out = {};
    for (const how of ['release', 'into', 'past the kept']) {
      const frame = d.captureSync();
      const expected = Buffer.from(frame.data);
      const write = pendingPipeWrite(dir, how, frame.data);
      // A capture of another size given the frame detaches it and lets go
      // of its block; frames released after it push it out of the kept.
      if (how === 'release') frame.release();
      else if (how === 'into') d.captureSync({ region: { x: 0, y: 0, width: 512, height: 512 } }, { into: frame }).release();
      else {
        const later = [d.captureSync(), d.captureSync(), d.captureSync()];
        frame.release();
        later.forEach((f) => f.release());
      }
      await takeFreedMemory(() => d.captureSync());
      const { n, got } = await write.finish();
      // Each byte the frame's, or a later capture's that took the block.
      let foreign = 0;
      for (let k = 0; k < got.length; k++) if (got[k] !== expected[k] && got[k] >= 8) foreign++;
      out[how] = { n, length: got.length, foreign, emptied: frame.data.length };
      if (how !== 'release') out[how].same = got.equals(expected);
    }
    fs.rmSync(dir, { recursive: true, force: true });
    report(out);
  }`);
  const whole = { n: 4 * 1024 * 1024, length: 4 * 1024 * 1024, foreign: 0, emptied: 0 };
  assert.deepEqual(r, { release: whole, into: { ...whole, same: true }, 'past the kept': { ...whole, same: true } });
});

test('a Worker terminated with calls in flight on the pool ends; the process and its other threads go on', () => {
  const moduleJs = path.resolve(__dirname, '../../desktop/module.js');
  // Each Worker keeps a few of the call running (each that settles starts
  // another), says it is busy, and is terminated while they run.
  const calls = {
    capture: `d.capture()`,
    encode: `d.encode(d.captureSync(), { type: 'png' })`,
    listWindows: `d.listWindows()`,
    'watch next()': `d.watch()[Symbol.asyncIterator]().next()`,
  };
  const r = onDesktop(scene, `async (d, report) => {
    const { Worker } = require('node:worker_threads');
    const calls = ${JSON.stringify(calls)};
    const out = {};
    for (const [name, call] of Object.entries(calls)) {
      const code = 'const { parentPort } = require("node:worker_threads");' +
        'const d = require(' + ${JSON.stringify(JSON.stringify(moduleJs))} + ').moduleOver(require(' + ${JSON.stringify(JSON.stringify(desktopBinding))} + '));' +
        'const again = () => ' + call + '.then(again, again);' +
        'for (let i = 0; i < 4; i++) again();' +
        'parentPort.postMessage("busy");';
      const ends = [];
      for (let round = 0; round < 3; round++) {
        const worker = new Worker(code, { eval: true });
        const error = new Promise((resolve) => worker.once('error', (e) => resolve(e.message)));
        await new Promise((resolve) => worker.once('message', resolve));
        await new Promise((resolve) => setTimeout(resolve, 20));
        ends.push(await Promise.race([worker.terminate(), error]));
      }
      out[name] = ends;
    }
    out.after = d.captureSync({ monitor: 'Main' }).width;
    report(out);
  }`);
  for (const name of ['capture', 'encode', 'listWindows', 'watch next()']) assert.deepEqual(r[name], [1, 1, 1], name);
  assert.equal(r.after, 100);
});

'use strict';
// ombrix/desktop on a live X display (an Xvfb of the test's own): its
// monitors against xrandr --listmonitors with two RandR monitors (one left
// of and above the primary), the scale Xft.dpi asks for, the manager's
// work area, and captures against xwd's pixels; with three monitors under
// openbox, i3 and twm, every field of every window against xwininfo and
// xprop, a window partly off the screen's top-left corner, and moves
// through ombrix/windows. Skipped, saying why, where Xvfb is not installed.
const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { runOnScene, desktopBinding, windowsBinding } = require('./helpers');
const { installed, missing, missingManager, startDisplay, mapWindow, numbers } = require('./x11_display');
const truth = require('./x11_truth');

const moduleJs = path.resolve(__dirname, '../../desktop/module.js');
const red = [200, 30, 30];
const green = [30, 160, 60];

function onDisplay(d, body) {
  const { status, signal, stderr, result } = runOnScene(
    'x11',
    `(native, _state, report) => {
      const desktop = require(${JSON.stringify(moduleJs)}).moduleOver(native);
      return (${body})(desktop, report);
    }`,
    { binding: desktopBinding, env: d.env },
  );
  assert.equal(signal, null, stderr);
  assert.equal(status, 0, stderr);
  return result;
}

function tool(d, program, args, input) {
  const r = spawnSync(program, args, { env: d.env, encoding: 'utf8', input });
  assert.equal(r.status, 0, `${program} ${args.join(' ')}: ${r.stderr}`);
  return r.stdout;
}

// xrandr --listmonitors: " 0: *Main 1000/260x800/200+600+400  screen"
function listedMonitors(d) {
  return [...tool(d, 'xrandr', ['--listmonitors']).matchAll(/^\s*\d+: ([+*]*)(\S+) (\d+)\/\d+x(\d+)\/\d+\+(-?\d+)\+(-?\d+)/gm)].map(
    ([, flags, name, width, height, x, y]) => ({
      name,
      primary: flags.includes('*'),
      bounds: { x: Number(x), y: Number(y), width: Number(width), height: Number(height) },
    }),
  );
}

const skip = missing() ?? (installed('xrandr') && installed('xrdb') && installed('xwd') ? false : 'xrandr, xrdb or xwd not installed');
describe('on a live X display', { skip }, () => {
  let d;
  let redId;
  before(async () => {
    d = await startDisplay({ size: '1600x1200' });
    // Left of and above the primary, which shows the server's one output.
    tool(d, 'xrandr', ['--setmonitor', 'Left', '600/160x400/120+0+0', 'none']);
    tool(d, 'xrandr', ['--setmonitor', '*Main', '1000/260x800/200+600+400', 'screen']);
    redId = await mapWindow(d.client, { cls: 'Red', x: 500, y: 300, width: 200, height: 200, rgb: red });
    await mapWindow(d.client, { cls: 'Green', x: 20, y: 20, width: 100, height: 60, rgb: green });
  });
  after(() => d?.stop());

  test('capabilities: an X11 session', () => {
    assert.deepEqual(onDisplay(d, (desktop, report) => report(desktop.capabilities())), {
      session: 'x11', windows: 'all', move: true, opacity: true, windowCapture: true, permission: 'not-needed',
    });
  });

  test('listMonitors: RandR\'s monitors, names and primary as xrandr lists them; scale 1 without Xft.dpi', () => {
    const listed = listedMonitors(d);
    assert.equal(listed.length, 2);
    const monitors = onDisplay(d, (desktop, report) => report(desktop.listMonitors()));
    assert.deepEqual(
      monitors.map(({ name, primary, bounds }) => ({ name, primary, bounds })),
      listed,
    );
    for (const m of monitors) {
      assert.equal(m.id, m.name);
      assert.equal(m.scale, 1);
      assert.deepEqual([m.pixelWidth, m.pixelHeight], [m.bounds.width, m.bounds.height]);
      assert.equal(m.rotation, 0);
      assert.equal(m.workArea, null);
    }
    // Xvfb's mode has no timings (xrandr shows 0.00 Hz): no rate to give.
    assert.equal(monitors.find((m) => m.name === 'Main').refreshRate, null);
  });

  test('listMonitors: scale from Xft.dpi, workArea from _NET_WORKAREA of the current desktop within each monitor', async () => {
    tool(d, 'xrdb', ['-merge'], 'Xft.dpi: 144\n');
    // Two desktops; the second current, with panels of 30 along its top
    // and its bottom.
    await d.client.ask('prop root _NET_WORKAREA CARDINAL 32 0 0 1600 1200 0 30 1600 1140');
    await d.client.ask('prop root _NET_CURRENT_DESKTOP CARDINAL 32 1');
    try {
      const monitors = onDisplay(d, (desktop, report) => report(desktop.listMonitors()));
      const byName = (a, b) => a.name.localeCompare(b.name);
      assert.deepEqual(monitors.map(({ name, scale, workArea }) => ({ name, scale, workArea })).sort(byName), [
        { name: 'Left', scale: 1.5, workArea: { x: 0, y: 30, width: 600, height: 370 } },
        { name: 'Main', scale: 1.5, workArea: { x: 600, y: 400, width: 1000, height: 770 } },
      ]);
    } finally {
      tool(d, 'xrdb', ['-remove']);
      tool(d, 'xprop', ['-root', '-remove', '_NET_WORKAREA']);
      tool(d, 'xprop', ['-root', '-remove', '_NET_CURRENT_DESKTOP']);
    }
  });

  test('listMonitors in one process follows Xft.dpi, the work area, the current desktop and RandR\'s monitors as each changes', () => {
    try {
      const steps = onDisplay(d, (desktop, report) => {
        const { spawnSync } = require('node:child_process');
        const run = (program, args, input) => spawnSync(program, args, { input, stdio: ['pipe', 'ignore', 'ignore'] });
        const look = () => desktop.listMonitors().map(({ name, scale, bounds, workArea }) => ({ name, scale, x: bounds.x, workArea })).sort((a, b) => a.name.localeCompare(b.name));
        const seen = [look()];
        run('xrdb', ['-merge'], 'Xft.dpi: 192\n');
        seen.push(look());
        run('xprop', ['-root', '-f', '_NET_WORKAREA', '32c', '-set', '_NET_WORKAREA', '0, 0, 1600, 1200, 0, 50, 1600, 1100']);
        seen.push(look());
        run('xprop', ['-root', '-f', '_NET_CURRENT_DESKTOP', '32c', '-set', '_NET_CURRENT_DESKTOP', '1']);
        seen.push(look());
        run('xrandr', ['--delmonitor', 'Left']);
        run('xrandr', ['--setmonitor', 'Left', '500/160x400/120+100+0', 'none']);
        seen.push(look());
        report(seen);
      });
      const left = (scale, x, workArea) => ({ name: 'Left', scale, x, workArea });
      const main = (scale, workArea) => ({ name: 'Main', scale, x: 600, workArea });
      const wholeLeft = { x: 0, y: 0, width: 600, height: 400 };
      const wholeMain = { x: 600, y: 400, width: 1000, height: 800 };
      assert.deepEqual(steps, [
        [left(1, 0, null), main(1, null)],
        [left(2, 0, null), main(2, null)],
        [left(2, 0, wholeLeft), main(2, wholeMain)],
        [left(2, 0, { x: 0, y: 50, width: 600, height: 350 }), main(2, { x: 600, y: 400, width: 1000, height: 750 })],
        [left(2, 100, { x: 100, y: 50, width: 500, height: 350 }), main(2, { x: 600, y: 400, width: 1000, height: 750 })],
      ]);
    } finally {
      tool(d, 'xrdb', ['-remove']);
      tool(d, 'xprop', ['-root', '-remove', '_NET_WORKAREA']);
      tool(d, 'xprop', ['-root', '-remove', '_NET_CURRENT_DESKTOP']);
      tool(d, 'xrandr', ['--delmonitor', 'Left']);
      tool(d, 'xrandr', ['--setmonitor', 'Left', '600/160x400/120+0+0', 'none']);
    }
  });

  test('listMonitors: an Xft.dpi no screen has (inf, 1e400, 0.001, 0) gives scale 1', () => {
    try {
      for (const dpi of ['inf', '1e400', '0.001', '0']) {
        tool(d, 'xrdb', ['-merge'], `Xft.dpi: ${dpi}\n`);
        const scales = onDisplay(d, (desktop, report) => report(desktop.listMonitors().map((m) => m.scale)));
        assert.deepEqual(scales, [1, 1], `Xft.dpi: ${dpi}`);
      }
    } finally {
      tool(d, 'xrdb', ['-remove']);
    }
  });

  test('captures of a monitor and of a region hold the pixels xwd reads there', () => {
    // The child compares every pixel with xwd's (transparent black where no
    // monitor shows: right of Left, above Main), and reports what differs.
    const frames = onDisplay(d, `async (desktop, report) => {
      const root = require(${JSON.stringify(require.resolve('./x11_truth'))}).rootPixels(process.env);
      const monitors = desktop.listMonitors().map((m) => m.bounds);
      const shown = (x, y) => monitors.some((m) => x >= m.x && x < m.x + m.width && y >= m.y && y < m.y + m.height);
      const out = [];
      for (const target of [{ monitor: 'Left' }, { monitor: 'Main' }, { region: { x: 450, y: 250, width: 300, height: 300 } }]) {
        const f = await desktop.capture(target);
        const wrong = [];
        for (let y = 0; y < f.height; y++) {
          for (let x = 0; x < f.width; x++) {
            const i = y * f.stride + x * 4;
            const [sx, sy] = [f.bounds.x + x, f.bounds.y + y];
            const want = shown(sx, sy) ? [...root.at(sx, sy), 255] : [0, 0, 0, 0];
            if (!want.every((v, c) => f.data[i + c] === v)) wrong.push([x, y, [...f.data.subarray(i, i + 4)], want]);
          }
        }
        const at = (x, y) => [...f.data.subarray(y * f.stride + x * 4, y * f.stride + x * 4 + 4)];
        out.push({ bounds: f.bounds, size: [f.data.length, f.stride], wrong: wrong.length, first: wrong[0], corners: [at(30, 30), at(150, 150)] });
        f.release();
      }
      report(out);
    }`);
    const wanted = [
      { x: 0, y: 0, width: 600, height: 400 },
      { x: 600, y: 400, width: 1000, height: 800 },
      { x: 450, y: 250, width: 300, height: 300 },
    ];
    frames.forEach((f, i) => {
      assert.deepEqual(f.bounds, wanted[i]);
      assert.deepEqual(f.size, [wanted[i].width * wanted[i].height * 4, wanted[i].width * 4]);
      assert.equal(f.wrong, 0, `${JSON.stringify(f.bounds)}: ${f.wrong} pixels differ from xwd's, first ${JSON.stringify(f.first)}`);
    });
    // The comparison meets what was drawn: Green at Left's corner, Red
    // within the region, over the root's black.
    assert.deepEqual(frames[0].corners[0], [...green, 255]);
    assert.deepEqual(frames[0].corners[1], [0, 0, 0, 255]);
    assert.deepEqual(frames[2].corners[1], [...red, 255]);
  });

  test('listWindowsSync: the client windows with their class, title, owner and monitor; a listed handle moves the window through ombrix/windows', async () => {
    const r = onDisplay(d, `(desktop, report) => {
      const windows = require(${JSON.stringify(windowsBinding)});
      const listed = desktop.listWindowsSync().map((w) => ({ handle: w.handle, title: w.title, className: w.className, app: w.app.name, bounds: w.bounds, monitorId: w.monitorId }));
      const red = listed.find((w) => w.className === 'Red');
      windows.SetWindowRect(red.handle, 650, 450, 100, 80, true);
      report({ listed, moved: desktop.getWindow(red.handle).bounds });
    }`);
    // Topmost first. Red lies as much on Left as on Main: a tie goes to the
    // monitor listed first, the primary here (RandR lists it first).
    assert.deepEqual(r.listed, [
      { handle: r.listed[0].handle, title: 'Green', className: 'Green', app: 'x11_test_client', bounds: { x: 20, y: 20, width: 100, height: 60 }, monitorId: 'Left' },
      { handle: redId, title: 'Red', className: 'Red', app: 'x11_test_client', bounds: { x: 500, y: 300, width: 200, height: 200 }, monitorId: 'Main' },
    ]);
    assert.deepEqual(r.moved, { x: 650, y: 450, width: 100, height: 80 });
    // The server has it there too.
    assert.deepEqual(await numbers(d.client, `geometry ${redId}`), [650, 450, 100, 80]);
  });

  test('captures in one process follow a RandR monitor set and then deleted by another client', () => {
    // A region on the monitor alone: out of bounds before it is set and
    // after it is deleted, read while it is there.
    const r = onDisplay(d, `(desktop, report) => {
      const { spawnSync } = require('node:child_process');
      const run = (args) => {
        const r = spawnSync('xrandr', args, { encoding: 'utf8' });
        if (r.status !== 0) throw new Error('xrandr ' + args.join(' ') + ': ' + r.stderr);
      };
      const seen = () => {
        const names = desktop.listMonitors().map((m) => m.name).sort();
        try {
          const f = desktop.captureSync({ region: { x: 1300, y: 0, width: 200, height: 200 } });
          const alphas = new Set();
          for (let i = 3; i < f.data.length; i += 4) alphas.add(f.data[i]);
          f.release();
          return { names, alphas: [...alphas] };
        } catch (e) {
          return { names, error: e.code };
        }
      };
      const out = [seen()];
      try {
        run(['--setmonitor', 'Extra', '200/50x200/50+1300+0', 'none']);
        out.push(seen());
        run(['--delmonitor', 'Extra']);
        out.push(seen());
      } finally {
        spawnSync('xrandr', ['--delmonitor', 'Extra']);
      }
      report(out);
    }`);
    assert.deepEqual(r, [
      { names: ['Left', 'Main'], error: 'ERR_OUT_OF_BOUNDS' },
      { names: ['Extra', 'Left', 'Main'], alphas: [255] },
      { names: ['Left', 'Main'], error: 'ERR_OUT_OF_BOUNDS' },
    ]);
  });

  test('a region that meets no monitor is ERR_OUT_OF_BOUNDS; one partly off them has alpha 0 there', () => {
    const r = onDisplay(d, `(desktop, report) => {
      let error;
      try { desktop.captureSync({ region: { x: 0, y: 500, width: 100, height: 100 } }); } catch (e) { error = e.code; }
      const f = desktop.captureSync({ region: { x: 590, y: 390, width: 20, height: 20 } });
      const alpha = (x, y) => f.data[(y - 390) * f.stride + (x - 590) * 4 + 3];
      report({ error, alpha: [alpha(595, 395), alpha(605, 395), alpha(595, 405), alpha(605, 405)] });
    }`);
    assert.equal(r.error, 'ERR_OUT_OF_BOUNDS');
    // Left covers x < 600, y < 400; Main x >= 600, y >= 400.
    assert.deepEqual(r.alpha, [255, 0, 0, 255]);
  });
});

// Displays whose pixels a capture turns one by one (16 bits a pixel: 5-6-5
// at depth 16, 5-5-5 at depth 15, each channel widened by repeating its
// high bits) or reads without MIT-SHM (GetImage, as on a remote display):
// every pixel of a region over a window, the black root and, past the
// root's corner, no monitor at all.
const turned = [
  { name: 'depth 16', options: { depth: 16 }, bits: [5, 6, 5] },
  { name: 'depth 15', options: { depth: 15 }, bits: [5, 5, 5] },
  { name: 'no MIT-SHM', options: { xvfbArgs: ['-extension', 'MIT-SHM'] }, bits: [8, 8, 8] },
];
for (const { name, options, bits } of turned) {
  describe(`captures on a display of ${name}`, { skip: missing() ?? false }, () => {
    let d;
    const orange = [0xff, 0x80, 0x40];
    before(async () => {
      d = await startDisplay(options);
      await mapWindow(d.client, { cls: 'Orange', x: 560, y: 400, width: 40, height: 30, rgb: orange });
    });
    after(() => d?.stop());

    test('every pixel is the server\'s, in red, green, blue, alpha; alpha 0 off the screen', () => {
      const widen = (v, n) => (n === 8 ? v : ((v >> (8 - n)) << (8 - n)) | ((v >> (8 - n)) >> (2 * n - 8)));
      const shownOrange = orange.map((v, i) => widen(v, bits[i]));
      const r = onDisplay(d, `async (desktop, report) => {
        const region = { x: 540, y: 380, width: 120, height: 120 };
        const out = [];
        for (const f of [desktop.captureSync({ region }), await desktop.capture({ region })]) {
          const counts = {};
          for (let i = 0; i < f.data.length; i += 4) {
            const key = [...f.data.subarray(i, i + 4)].join(',');
            counts[key] = (counts[key] ?? 0) + 1;
          }
          const at = (x, y) => [...f.data.subarray((y - region.y) * f.stride + (x - region.x) * 4, (y - region.y) * f.stride + (x - region.x) * 4 + 4)];
          out.push({ counts, corners: [at(545, 385), at(570, 410), at(639, 479), at(640, 479), at(639, 480)] });
          f.release();
        }
        report(out);
      }`);
      // 120x120 from (540, 380) on a 640x480 root: 100x100 on it, the
      // window's 40x30 among them.
      const want = {
        counts: { [`${shownOrange},255`]: 40 * 30, '0,0,0,255': 100 * 100 - 40 * 30, '0,0,0,0': 120 * 120 - 100 * 100 },
        corners: [[0, 0, 0, 255], [...shownOrange, 255], [0, 0, 0, 255], [0, 0, 0, 0], [0, 0, 0, 0]],
      };
      assert.deepEqual(r, [want, want]);
    });
  });
}

// Three monitors: West left of and above the primary, East beside it
// lower down (named so that i3 does not read a direction in the name), each with a window of ours on it; under each manager.
const threeMonitors = [
  ['*Main', '1000/260x800/200+600+400', 'screen'],
  ['West', '600/160x400/120+0+0', 'none'],
  ['East', '400/100x600/150+1600+400', 'none'],
];
const placed = [
  { cls: 'OnWest', monitor: 'West', x: 50, y: 50, width: 200, height: 150, rgb: red },
  { cls: 'OnMain', monitor: 'Main', x: 800, y: 600, width: 300, height: 200, rgb: green },
  { cls: 'OnEast', monitor: 'East', x: 1650, y: 500, width: 250, height: 200, rgb: [40, 60, 220] },
];
const managersTested = ['openbox', 'i3', 'twm'];
const concurrency = Math.max(1, Math.min(managersTested.length, Math.floor(os.availableParallelism() / 2)));

// Polls `check` (what the tools read) until it holds: managers act on
// their own time.
async function until(check, what) {
  for (let i = 0; i < 200; ++i) {
    if (check()) return;
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
  throw new Error(`timed out: ${what}`);
}

const inside = (r, m) => r.x >= m.x && r.y >= m.y && r.x + r.width <= m.x + m.width && r.y + r.height <= m.y + m.height;

describe('three monitors under each manager', { skip: skip || missing({ tools: ['xwininfo', 'xprop', 'i3-msg'] }) || false, concurrency }, () => {
  for (const wm of managersTested) {
    test(wm, { skip: missingManager(wm) ?? false }, async () => {
      const d = await startDisplay({ size: '2000x1200', wm, monitors: threeMonitors });
      try {
        const monitors = listedMonitors(d);
        assert.equal(monitors.length, 3);
        assert.deepEqual(
          onDisplay(d, (desktop, report) => report(desktop.listMonitors().map(({ name, primary, bounds }) => ({ name, primary, bounds })))),
          monitors,
        );
        const bounds = (id) => truth.fieldsOf(d.env, id, monitors).bounds;
        const monitor = (name) => monitors.find((m) => m.name === name).bounds;
        const ids = [];
        for (const w of placed) ids.push(await mapWindow(d.client, w));
        if (wm === 'i3') {
          // i3 tiles every new window on the focused monitor's workspace;
          // each is sent to its own, where i3 fills that monitor with it.
          for (const [i, w] of placed.entries()) {
            const moved = spawnSync('i3-msg', [`[id=${ids[i]}] move container to output ${w.monitor}`], { env: d.env, encoding: 'utf8' });
            assert.equal(moved.status, 0, moved.stderr);
          }
        }
        for (const [i, w] of placed.entries()) await until(() => inside(bounds(ids[i]), monitor(w.monitor)), `${w.cls} on ${w.monitor}`);

        // Every field of every window as the tools read it. All three are
        // shown, so the default list holds them, whatever workspace the
        // root names current.
        const check = (what) => {
          const listed = onDisplay(d, (desktop, report) => report(desktop.listWindowsSync()));
          const ours = listed.filter((w) => ids.includes(w.handle));
          assert.deepEqual(ours.map((w) => w.handle).sort(), [...ids].sort(), `${what}: our windows in the default list`);
          // z counts from the top, down the list.
          assert.ok(listed.every((w, i) => Number.isInteger(w.z) && (i === 0 || w.z > listed[i - 1].z)), JSON.stringify(listed.map((w) => w.z)));
          for (const { z, ...fields } of ours) {
            assert.deepEqual(fields, truth.fieldsOf(d.env, fields.handle, monitors), `${what}: ${fields.title}`);
          }
          return ours;
        };
        const listed = check('as mapped');
        for (const [i, w] of placed.entries()) {
          assert.equal(listed.find((l) => l.handle === ids[i]).monitorId, w.monitor);
        }

        // Moves through ombrix/windows, of handles from the list: OnWest
        // partly off the screen's top-left corner, OnMain within Main.
        // Under i3 the tiled windows stay where i3 keeps them.
        const moves = [
          [ids[0], -60, -40, 220, 160],
          [ids[1], 700, 500, 320, 240],
        ];
        onDisplay(d, `(desktop, report) => {
          const windows = require(${JSON.stringify(windowsBinding)});
          for (const [handle, ...rect] of ${JSON.stringify(moves)}) {
            if (!desktop.getWindow(handle)) throw new Error('not listed: ' + handle);
            windows.SetWindowRect(handle, ...rect, true);
          }
          report(true);
        }`);
        const after = check('after the moves');
        if (wm !== 'i3') {
          for (const [handle, x, y, width, height] of moves) {
            assert.deepEqual(bounds(handle), { x, y, width, height }, 'xwininfo: the frame where it was asked to be');
          }
          const off = after.find((w) => w.handle === ids[0]);
          assert.deepEqual([off.bounds.x, off.bounds.y, off.monitorId], [-60, -40, 'West']);
        }
      } finally {
        await d.stop();
      }
    });
  }
});

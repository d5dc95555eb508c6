'use strict';
// Both builds under each window manager Debian packages, and none: the
// list's names, owners and frames, and the captured pixels, held against
// what xwininfo, xprop and xwd report of the same server. Each manager
// runs on a display of its own; as many run at once as the machine has
// cores for. A manager that is not installed is skipped (a failure under
// CI).
const { describe, test, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { isDeepStrictEqual } = require('node:util');
const { runOnScene, macosBinding, macosState, tmp } = require('./helpers');
const { managers, missing, missingManager, notInstalled, startDisplay, mapWindow } = require('./x11_display');
const truth = require('./x11_truth');

const windows = [
  { cls: 'Alpha', x: 40, y: 60, width: 200, height: 120, rgb: [200, 30, 30] },
  { cls: 'Beta', x: 300, y: 200, width: 160, height: 100, rgb: [30, 160, 60] },
  { cls: 'Gamma', x: 120, y: 300, width: 180, height: 90, rgb: [40, 60, 220] },
];
const ours = new Set(windows.map((w) => w.cls));

// The list of one build and a capture of the other's, written to `file`.
function lists(d, file) {
  const body = `(ombrix, state, report) => {
    const fs = require('node:fs');
    const list = ombrix.GetDesktopWindowBounds();
    fs.writeFileSync(${JSON.stringify(file)}, ombrix.CaptureScreenSync());
    report(list);
  }`;
  const run = (options) => {
    const r = runOnScene('x11', body, { env: d.env, ...options });
    assert.equal(r.status, 0, r.stderr);
    return r.result;
  };
  const windowsList = run({});
  const windowsPixels = fs.readFileSync(file);
  const macosList = run({ binding: macosBinding, state: macosState });
  return { windowsList, windowsPixels, macosList, macosPixels: fs.readFileSync(file) };
}

// What the tools say of our windows, topmost first.
function expected(d, ids) {
  const env = d.env;
  const frames = new Map(ids.map((id) => [id, truth.frameOf(env, id)]));
  const stacking = truth.stackingOf(env);
  let order;
  if (stacking) {
    order = stacking.filter((id) => frames.has(id));
  } else {
    const byFrame = new Map([...frames].map(([id, frame]) => [frame, id]));
    order = truth.rootChildren(env).filter((f) => byFrame.has(f)).map((f) => byFrame.get(f));
  }
  return order.map((id) => ({
    name: truth.classOf(env, id),
    owner: truth.ownerOf(env, id),
    bounds: truth.outerOf(env, frames.get(id)),
  }));
}

// Pixels inside our frames that differ from xwd's, as [x, y, ours, xwd].
function pixelDifferences(pixels, root, frames) {
  const out = [];
  for (const f of frames) {
    for (let y = Math.max(0, f.top); y < Math.min(root.height, f.top + f.height); ++y) {
      for (let x = Math.max(0, f.left); x < Math.min(root.width, f.left + f.width); ++x) {
        const o = (y * root.width + x) * 4;
        const got = [pixels[o], pixels[o + 1], pixels[o + 2]];
        const want = root.at(x, y);
        if (got.some((v, i) => v !== want[i])) out.push([x, y, got, want]);
      }
    }
  }
  return out;
}

const table = [];
after(() => {
  if (table.length === 0) return;
  console.log('manager     | names | owners | frames | pixels (Windows build, macOS build)');
  for (const row of table.sort((a, b) => a.manager.localeCompare(b.manager))) {
    console.log(`${row.manager.padEnd(11)} | ${row.names} | ${row.owners} | ${row.frames} | ${row.pixels}`);
  }
});

// Each manager on its own, xfwm4 with its own compositor (on by default),
// icewm under picom, and no manager at all.
const setups = [
  ...Object.keys(managers).map((name) => ({ name, wm: name })),
  { name: 'icewm+picom', wm: 'icewm', compositor: ['picom', '--backend', 'xrender'] },
  { name: 'none', wm: false },
];
// Managers that tile: they place every window themselves.
const tiling = new Set(['i3']);
const concurrency = Math.max(1, Math.min(setups.length, Math.floor(os.availableParallelism() / 2)));
// The tools the answers are held against.
const truthTools = ['xwininfo', 'xprop', 'xwd'];
describe('under every window manager', { skip: missing({ tools: truthTools }) ?? false, concurrency }, () => {
  for (const { name, wm, compositor = false } of setups) {
    const absent = (wm ? missingManager(wm) : null) ?? (compositor ? notInstalled([compositor[0]]) : null);
    test(name, { skip: absent ?? false }, async () => {
      const d = await startDisplay({ wm, compositor });
      try {
        const ids = [];
        for (const w of windows) ids.push(await mapWindow(d.client, w));
        const file = path.join(fs.mkdtempSync(path.join(tmp, `wm-${name}-`)), 'capture.rgba');
        // Managers frame and draw on their own time: the answers are taken
        // again until both sides agree or a few attempts have been made.
        let got;
        let want;
        for (let attempt = 0; attempt < 20; ++attempt) {
          want = expected(d, ids);
          got = lists(d, file);
          const root = truth.rootPixels(d.env);
          got.differences = [got.windowsPixels, got.macosPixels].map((p) =>
            pixelDifferences(p, root, want.map((w) => w.bounds)).length,
          );
          const same =
            isDeepStrictEqual(
              got.windowsList.filter((w) => ours.has(w.name)),
              want.map((w) => ({ name: w.name, ...w.bounds })),
            ) && got.differences.every((n) => n === 0);
          if (same) break;
          await new Promise((resolve) => setTimeout(resolve, 100));
        }
        const windowsOurs = got.windowsList.filter((w) => ours.has(w.name));
        const macosOurs = got.macosList.filter((w) => w.name === 'x11_test_client');
        const sameBounds = (list) =>
          isDeepStrictEqual(
            list.map(({ top, left, width, height }) => ({ top, left, width, height })),
            want.map((w) => w.bounds),
          );
        table.push({
          manager: name,
          names: windowsOurs.map((w) => w.name).join(',') === want.map((w) => w.name).join(',') ? 'right' : 'WRONG',
          owners: macosOurs.length === want.length && want.every((w) => w.owner === 'x11_test_client') ? 'right ' : 'WRONG ',
          frames: sameBounds(windowsOurs) && sameBounds(macosOurs) ? 'right ' : 'WRONG ',
          pixels: got.differences.map((n) => (n === 0 ? 'right' : `${n} differ`)).join(', '),
        });
        assert.deepEqual(windowsOurs, want.map((w) => ({ name: w.name, ...w.bounds })));
        assert.deepEqual(macosOurs, want.map((w) => ({ name: w.owner, ...w.bounds })));
        assert.deepEqual(want.map((w) => w.name), want.map((w) => w.name).filter((n) => ours.has(n)));
        assert.deepEqual(got.differences, [0, 0]);

        // A move, applied or refused: once it returns, the list shows what
        // the server shows.
        const moved = runOnScene(
          'x11',
          `(ombrix, state, report) => {
            ombrix.SetWindowRect(${ids[0]}, 60, 80, 230, 150, true);
            report(ombrix.GetDesktopWindowBounds().find((w) => w.name === 'Alpha'));
          }`,
          { env: d.env },
        );
        assert.equal(moved.status, 0, moved.stderr);
        assert.deepEqual(moved.result, { name: 'Alpha', ...truth.outerOf(d.env, truth.frameOf(d.env, ids[0])) });
        // Where the manager lets windows be placed, the whole window,
        // frame included, is where it was asked to be.
        if (!tiling.has(wm)) assert.deepEqual([moved.result.left, moved.result.top], [60, 80]);
      } finally {
        await d.stop();
      }
    });
  }
});

// i3 tiles, but floats the windows it is told to: it reads a move's x and
// y as the client's place, below its title bar, and sets no frame extents.
describe('i3\'s floating windows', { skip: missing({ tools: ['xwininfo', 'i3-msg'] }) ?? missingManager('i3') ?? false }, () => {
  test('the frame lands where it was asked to, and the list shows it there', async () => {
    const d = await startDisplay({ wm: 'i3' });
    try {
      const id = await mapWindow(d.client, windows[0]);
      const floated = spawnSync('i3-msg', [`[id=${id}] floating enable`], { env: d.env, encoding: 'utf8' });
      assert.equal(floated.status, 0, floated.stderr);
      for (const [x, y] of [[0, 0], [100, 90]]) {
        const moved = runOnScene(
          'x11',
          `(ombrix, state, report) => {
            ombrix.SetWindowRect(${id}, ${x}, ${y}, 230, 150, true);
            report(ombrix.GetDesktopWindowBounds().find((w) => w.name === 'Alpha'));
          }`,
          { env: d.env },
        );
        assert.equal(moved.status, 0, moved.stderr);
        const frame = truth.outerOf(d.env, truth.frameOf(d.env, id));
        assert.deepEqual(frame, { top: y, left: x, width: 230, height: 150 });
        assert.deepEqual(moved.result, { name: 'Alpha', ...frame });
      }
    } finally {
      await d.stop();
    }
  });
});

'use strict';
// Both builds on live X11 displays that the tests start themselves (Xvfb,
// with openbox and xcompmgr where a case needs them): captures, geometry,
// the window list, moves and opacity against windows of known colours and
// classes mapped by the test client. Skipped, saying why, where Xvfb is
// not installed (failing instead under CI).
const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn, spawnSync } = require('node:child_process');
const { runOnScene, macosBinding, macosState, pixelAt } = require('./helpers');
const { missing, notInstalled, stepwise, startDisplay, ownDisplay, mapWindow, numbers } = require('./x11_display');

const red = [200, 30, 30];
const green = [30, 160, 60];

// Runs `body` in a child on the live display `d` (the Windows build unless
// `macos`), and returns what it reported.
function onDisplay(d, body, { macos = false, env = {} } = {}) {
  const options = { env: { ...d.env, ...env } };
  if (macos) Object.assign(options, { binding: macosBinding, state: macosState });
  const { status, signal, stderr, stdout, result } = runOnScene('x11', body, options);
  assert.equal(signal, null, stderr);
  assert.equal(status, 0, stderr);
  return { result, stderr, stdout };
}

// The window as the user sees it, from the server's own geometry of the
// client and the frame the window manager put around it.
async function outerBounds(client, id) {
  const [x, y, width, height] = await numbers(client, `geometry ${id}`);
  const [l, r, t, b] = (await numbers(client, `frame ${id}`)) ?? [0, 0, 0, 0];
  return { top: y - t, left: x - l, width: width + l + r, height: height + t + b };
}

// Moves the window `id` (its WM_NORMAL_HINTS asking for sizes on a grid) to
// sizes off that grid, one call at a time, and returns the window's listed
// bounds after each call. (bench/x11_moves.js times these moves.)
function offGridMoves(d, id, moves) {
  const { result } = onDisplay(
    d,
    `(ombrix, state, report) => {
      report(${JSON.stringify(moves)}.map(([x, y, w, h]) => {
        ombrix.SetWindowRect(${id}, x, y, w, h, true);
        return { bounds: ombrix.GetDesktopWindowBounds().find((b) => b.name === 'Grid') };
      }));
    }`,
  );
  return result;
}
// Each an outer place and size, none on the 6 × 13 grid from 20 × 10; the
// last below that minimum.
const offGrid = [[30, 40, 203, 121], [50, 30, 260, 150], [70, 90, 187, 99], [20, 20, 301, 203], [40, 50, 222, 111], [60, 70, 12, 14]];

// A child body that captures both ways and reports the pixels at `points`.
const captureBoth = `(ombrix, state, report) => {
  const points = POINTS;
  const at = (b, [x, y]) => [...b.subarray((y * 640 + x) * 4, (y * 640 + x) * 4 + 4)];
  const sync = ombrix.CaptureScreenSync();
  const out = { rect: ombrix.GetVirtualScreenRect(), length: sync.length, sync: points.map((p) => at(sync, p)) };
  ombrix.FreeCaptureData();
  ombrix.CaptureScreen((b) => {
    out.async = b instanceof Buffer ? points.map((p) => at(b, p)) : String(b);
    report(out);
  });
}`;

const skipManaged = missing({ wm: true });
describe('under a window manager', { skip: skipManaged ?? false }, () => {
  let d;
  let notepad;
  let finder;
  before(async () => {
    d = await startDisplay({ wm: true });
    notepad = await mapWindow(d.client, { cls: 'Notepad', title: 'notes', x: 40, y: 60, width: 200, height: 120, rgb: red });
    finder = await mapWindow(d.client, { cls: 'Finder', x: 300, y: 200, width: 160, height: 100, rgb: green, pid: false });
  });
  after(() => d?.stop());

  test('both builds capture the screen: geometry and pixels, sync and async', async () => {
    const points = [[140, 150], [380, 280], [630, 470]];
    const expected = [[...red, 255], [...green, 255], [0, 0, 0, 255]];
    const { result } = onDisplay(d, captureBoth.replace('POINTS', JSON.stringify(points)));
    assert.deepEqual(result, { rect: [0, 0, 640, 480], length: 640 * 480 * 4, sync: expected, async: expected });

    const mac = onDisplay(
      d,
      `(ombrix, state, report) => {
        const b = ombrix.CaptureScreenSync();
        report(${JSON.stringify(points)}.map(([x, y]) => [...b.subarray((y * 640 + x) * 4, (y * 640 + x) * 4 + 4)]).concat([b.length]));
      }`,
      { macos: true },
    );
    assert.deepEqual(mac.result, [...expected, 640 * 480 * 4]);
  });

  test('the list: class names, topmost first, frames included; the macOS build names the owner', async () => {
    const frames = [await outerBounds(d.client, finder), await outerBounds(d.client, notepad)];
    // The frame's corner is where the client asked to be.
    assert.deepEqual([frames[1].left, frames[1].top], [40, 60]);
    assert.ok(frames[1].width > 200 && frames[1].height > 120, 'openbox frames the window');
    const { result } = onDisplay(d, '(ombrix, state, report) => report(ombrix.GetDesktopWindowBounds())');
    assert.deepEqual(result, [
      { ...frames[0], name: 'Finder' },
      { ...frames[1], name: 'Notepad' },
    ]);
    const mac = onDisplay(d, '(ombrix, state, report) => report(ombrix.GetDesktopWindowBounds())', { macos: true });
    // Finder has no _NET_WM_PID: its owner comes through X-Resource.
    assert.deepEqual(
      mac.result.map((w) => Object.keys(w)),
      [0, 1].map(() => ['name', 'top', 'left', 'width', 'height']),
    );
    assert.deepEqual(mac.result, frames.map((f) => ({ name: 'x11_test_client', ...f })));
  });

  test('SetWindowRect moves the whole window: in the list, in the server and in the pixels', async () => {
    const { result } = onDisplay(
      d,
      `(ombrix, state, report) => {
        ombrix.SetWindowRect(${notepad}, 20, 300, 250, 150, true);
        const list = ombrix.GetDesktopWindowBounds();
        const b = ombrix.CaptureScreenSync();
        const at = (x, y) => [...b.subarray((y * 640 + x) * 4, (y * 640 + x) * 4 + 4)];
        report({ list, moved: at(140, 390), left: at(100, 100) });
      }`,
    );
    const now = await outerBounds(d.client, notepad);
    assert.deepEqual(now, { top: 300, left: 20, width: 250, height: 150 });
    assert.deepEqual(result.list.find((w) => w.name === 'Notepad'), { ...now, name: 'Notepad' });
    assert.deepEqual(result.moved, [...red, 255]);
    assert.deepEqual(result.left, [0, 0, 0, 255]);
  });

  test('SetWindowRect returns with the size the window manager allows', async () => {
    const id = await mapWindow(d.client, { cls: 'Grid', x: 100, y: 100, width: 200, height: 114, rgb: red });
    assert.equal(await d.client.ask(`size-grid ${id} 20 10 6 13`), `gridded ${id}`);
    const [l, r, t, b] = await numbers(d.client, `frame ${id}`);
    const moves = offGridMoves(d, id, offGrid);
    // Openbox rounds the client's size down onto the grid, and keeps it at
    // least the minimum; the frame's corner stays where it was asked to be.
    const onGrid = (size, side, base, step) => Math.max(base, base + Math.floor((size - side - base) / step) * step) + side;
    assert.deepEqual(
      moves.map((m) => m.bounds),
      offGrid.map(([left, top, w, h]) => ({ top, left, width: onGrid(w, l + r, 20, 6), height: onGrid(h, t + b, 10, 13), name: 'Grid' })),
    );
    // The server holds what the list showed.
    const { name, ...last } = moves.at(-1).bounds;
    assert.deepEqual(await outerBounds(d.client, id), last);
    await d.client.ask(`destroy ${id}`);
  });

  test('a size far past the screen\'s is held at the screen\'s, frame around it', async () => {
    const id = await mapWindow(d.client, { cls: 'Vast', x: 50, y: 50, width: 100, height: 80, rgb: red });
    const [l, r, t, b] = await numbers(d.client, `frame ${id}`);
    onDisplay(d, `(ombrix) => ombrix.SetWindowRect(${id}, 0, 0, 40000, 40000, true)`);
    assert.deepEqual(await outerBounds(d.client, id), { top: 0, left: 0, width: 640 + l + r, height: 480 + t + b });
    await d.client.ask(`destroy ${id}`);
  });

  test('SetWindowOpacity sets _NET_WM_WINDOW_OPACITY to alpha × 0x01010101', async () => {
    for (const [alpha, value] of [[128, 0x80808080], [255, 0xffffffff], [-1, 0xffffffff], [256, 0]]) {
      onDisplay(d, `(ombrix) => ombrix.SetWindowOpacity(${finder}, ${alpha})`);
      assert.deepEqual(await numbers(d.client, `opacity ${finder}`), [value], String(alpha));
    }
  });

  test('no window has the handle: nothing happens, nothing throws', () => {
    const { result } = onDisplay(
      d,
      `(ombrix, state, report) => {
        report([ombrix.SetWindowRect(0x7ffffff0, 1, 2, 3, 4, true), ombrix.SetWindowOpacity(0x7ffffff0, 9),
                ombrix.GetDesktopWindowBounds().length]);
      }`,
    );
    assert.deepEqual(result, [null, null, 2]);
  });

  test('windows destroyed while a loop walks, captures and moves them', async () => {
    const marker = await mapWindow(d.client, { cls: 'Marker', x: 500, y: 20, width: 30, height: 30, rgb: red });
    const churning = d.client.ask('churn 120');
    for (const macos of [false, true]) {
      const { result } = onDisplay(
        d,
        `(ombrix, state, report) => {
          const windows = ${!macos};
          const until = Date.now() + 1500;
          let calls = 0, called = 0, buffers = 0, rounds = 0;
          while (Date.now() < until) {
            ombrix.GetDesktopWindowBounds();
            if (windows) {
              ombrix.CaptureScreenSync();
              ombrix.FreeCaptureData();
              ++calls;
              ombrix.CaptureScreen((b) => { ++called; if (b instanceof Buffer) ++buffers; });
              // The churned windows take the ids after the marker's.
              const id = ${marker} + 1 + (rounds % 240);
              ombrix.SetWindowRect(id, 60, 60, 50, 40, true);
              ombrix.SetWindowOpacity(id, 100);
            } else {
              ombrix.CaptureScreenSync();
            }
            ++rounds;
          }
          const done = () => (called === calls ? report({ calls, called, buffers, rounds }) : setImmediate(done));
          done();
        }`,
        { macos },
      );
      assert.ok(result.rounds > 0);
      assert.equal(result.called, result.calls);
      assert.equal(result.buffers, result.calls);
    }
    assert.equal(await churning, 'churned 120');
  });
});

const skipBare = missing({ tools: ['xrandr'] });
// Managers that size the frame and the client inside it by separate
// requests (openbox) leave a moment in which the frame's edges, read as the
// difference of the two, are wrong; ours makes that moment 10 ms long.
describe('a manager that sizes the frame, then the client', { skip: missing() ?? false }, () => {
  let d;
  before(async () => {
    d = await startDisplay({ wm: stepwise(10) });
  });
  after(() => d?.stop());

  test('each move returns with both sized, so the next one reads the frame as it is', async () => {
    const id = await mapWindow(d.client, { cls: 'Steps', x: 50, y: 50, width: 100, height: 60, rgb: red });
    // Larger, larger, smaller, larger: each call straight after the last.
    const rects = [[30, 40, 200, 150], [60, 20, 320, 240], [10, 10, 120, 90], [40, 30, 250, 180]];
    const { result } = onDisplay(
      d,
      `(ombrix, state, report) => {
        report(${JSON.stringify(rects)}.map(([x, y, w, h]) => {
          ombrix.SetWindowRect(${id}, x, y, w, h, true);
          const { name, ...bounds } = ombrix.GetDesktopWindowBounds().find((b) => b.name === 'Steps');
          return bounds;
        }));
      }`,
    );
    assert.deepEqual(result, rects.map(([left, top, width, height]) => ({ top, left, width, height })));
    // The client inside the last frame: 3 px sides, a 20 px title bar.
    const [left, top, width, height] = rects.at(-1);
    assert.deepEqual(await numbers(d.client, `geometry ${id}`), [left + 3, top + 20, width - 6, height - 23]);
    await d.client.ask(`destroy ${id}`);
  });
});

describe('without a window manager', { skip: skipBare ?? false }, () => {
  let d;
  let a;
  let b;
  before(async () => {
    d = await startDisplay();
    a = await mapWindow(d.client, { cls: 'Alpha', x: 40, y: 60, width: 200, height: 120, rgb: red });
    b = await mapWindow(d.client, { cls: 'Beta', x: 300, y: 200, width: 160, height: 100, rgb: green });
  });
  after(() => d?.stop());

  test('the root\'s mapped children, topmost first, unframed; moves by configure requests', async () => {
    const { result } = onDisplay(
      d,
      `(ombrix, state, report) => {
        const before = ombrix.GetDesktopWindowBounds();
        ombrix.SetWindowRect(${a}, 10, 20, 30, 40, false);
        report({ before, after: ombrix.GetDesktopWindowBounds() });
      }`,
    );
    assert.deepEqual(result.before, [
      { top: 200, left: 300, width: 160, height: 100, name: 'Beta' },
      { top: 60, left: 40, width: 200, height: 120, name: 'Alpha' },
    ]);
    assert.deepEqual(result.after[1], { top: 20, left: 10, width: 30, height: 40, name: 'Alpha' });
    assert.deepEqual(await numbers(d.client, `geometry ${a}`), [10, 20, 30, 40]);
    assert.equal(b > a, true);
  });

  test('moves ignore size hints, as the server does, and return once it has them', async () => {
    const id = await mapWindow(d.client, { cls: 'Grid', x: 100, y: 100, width: 200, height: 114, rgb: red });
    assert.equal(await d.client.ask(`size-grid ${id} 20 10 6 13`), `gridded ${id}`);
    const moves = offGridMoves(d, id, offGrid);
    assert.deepEqual(
      moves.map((m) => m.bounds),
      offGrid.map(([left, top, width, height]) => ({ top, left, width, height, name: 'Grid' })),
    );
    const [left, top, width, height] = offGrid.at(-1);
    assert.deepEqual(await numbers(d.client, `geometry ${id}`), [left, top, width, height]);
    await d.client.ask(`destroy ${id}`);
  });

  test('a place beyond the protocol\'s 16 bits is held at its end; a size, at the screen\'s or what the window allows', async () => {
    const id = await mapWindow(d.client, { cls: 'Far', x: 5, y: 5, width: 20, height: 20, rgb: red });
    // [move, the window's largest size (none: no hint), the client's geometry after]
    const cases = [
      [[40000, -40000, 70000, 30], null, [32767, -32768, 640, 30]],
      [[0, 0, 40000, 40000], null, [0, 0, 640, 480]],
      [[-100, -50, 40000, 40000], null, [-100, -50, 640, 480]],
      [[0, 0, 40000, 40000], [1000, 700], [0, 0, 1000, 700]],
      [[0, 0, 40000, 40000], [200, 100], [0, 0, 640, 480]],
      [[0, 0, 40000, 90000], [65535, 65535], [0, 0, 40000, 65535]],
    ];
    for (const [[x, y, w, h], largest, expected] of cases) {
      if (largest) assert.equal(await d.client.ask(`max-size ${id} ${largest.join(' ')}`), `max-size ${id}`);
      onDisplay(d, `(ombrix) => ombrix.SetWindowRect(${id}, ${x}, ${y}, ${w}, ${h}, false)`);
      assert.deepEqual(await numbers(d.client, `geometry ${id}`), expected, JSON.stringify([x, y, w, h, largest]));
    }
    await d.client.ask(`destroy ${id}`);
  });

  test('unmapped and hidden windows are not listed as visible', async () => {
    const gone = await mapWindow(d.client, { cls: 'Gone', x: 5, y: 5, width: 20, height: 20, rgb: red });
    const hidden = await mapWindow(d.client, { cls: 'Hidden', x: 5, y: 5, width: 20, height: 20, rgb: red });
    assert.equal(await d.client.ask(`unmap ${gone}`), `unmapped ${gone}`);
    assert.equal(await d.client.ask(`hide ${hidden}`), `hidden ${hidden}`);
    const { result } = onDisplay(d, '(ombrix, state, report) => report(ombrix.GetDesktopWindowBounds().map((w) => w.name))');
    assert.deepEqual(result, ['Beta', 'Alpha']);
    await d.client.ask(`destroy ${gone}`);
    await d.client.ask(`destroy ${hidden}`);
  });

  test('two RandR monitors: the primary one bounds the walk', async () => {
    const right = await mapWindow(d.client, { cls: 'Right', x: 400, y: 10, width: 50, height: 50, rgb: green });
    const names = [];
    const xrandr = (...args) => {
      const r = spawnSync('xrandr', args, { env: d.env, encoding: 'utf8' });
      assert.equal(r.status, 0, r.stderr);
    };
    for (const primary of ['left', 'right']) {
      for (const [name, geometry] of [['left', '320/80x480/120+0+0'], ['right', '320/80x480/120+320+0']]) {
        if (primary === 'right') xrandr('--delmonitor', name);
        xrandr('--setmonitor', (name === primary ? '*' : '') + name, geometry, 'none');
      }
      const { result } = onDisplay(d, '(ombrix, state, report) => report(ombrix.GetDesktopWindowBounds().map((w) => w.name))');
      names.push(result);
    }
    assert.deepEqual(names, [['Beta', 'Alpha'], ['Right', 'Beta', 'Alpha']]);
    await d.client.ask(`destroy ${right}`);
  });

  test('the primary monitor is kept from the server\'s events: one process sees each change', async () => {
    const right = await mapWindow(d.client, { cls: 'Right', x: 400, y: 10, width: 50, height: 50, rgb: green });
    const { result } = onDisplay(
      d,
      `(ombrix, state, report) => {
        const xrandr = (...args) => {
          const r = require('node:child_process').spawnSync('xrandr', args, { encoding: 'utf8' });
          if (r.status !== 0) throw new Error(r.stderr);
        };
        const monitors = (primary) => {
          for (const name of ['left', 'right']) xrandr('--delmonitor', name);
          for (const [name, geometry] of [['left', '320/80x480/120+0+0'], ['right', '320/80x480/120+320+0']]) {
            xrandr('--setmonitor', (name === primary ? '*' : '') + name, geometry, 'none');
          }
        };
        const walk = () => ombrix.GetDesktopWindowBounds().map((w) => w.name);
        const seen = [walk()];
        monitors('left');
        seen.push(walk());
        monitors('right');
        seen.push(walk());
        for (const name of ['left', 'right']) xrandr('--delmonitor', name);
        seen.push(walk());
        report(seen);
      }`,
    );
    // The whole screen, then each monitor in turn as the primary.
    assert.deepEqual(result, [['Right', 'Beta', 'Alpha'], ['Beta', 'Alpha'], ['Right', 'Beta', 'Alpha'], ['Right', 'Beta', 'Alpha']]);
    await d.client.ask(`destroy ${right}`);
  });

  test('a title only in WM_NAME is read: the macOS build leaves out the window it names', async () => {
    const id = await mapWindow(d.client, { cls: 'Menubar', x: 600, y: 400, width: 20, height: 20, rgb: red });
    const list = () => onDisplay(d, '(ombrix, state, report) => report(ombrix.GetDesktopWindowBounds())', { macos: true }).result;
    const isMenubar = (w) => w.left === 600 && w.top === 400;
    const before = list();
    assert.deepEqual(before.filter(isMenubar), [{ name: 'x11_test_client', top: 400, left: 600, width: 20, height: 20 }]);
    assert.equal(await d.client.ask(`wm-name-only ${id} Backstop Menubar`), `titled ${id}`);
    assert.deepEqual(list(), before.filter((w) => !isMenubar(w)));
    await d.client.ask(`destroy ${id}`);
  });
});

describe('captures in flight', { skip: skipBare ?? false }, () => {
  let d;
  before(async () => {
    d = await startDisplay();
  });
  after(() => d?.stop());

  test('four in flight, again and again, keep their shared segments instead of attaching new ones', () => {
    const { result } = onDisplay(
      d,
      `async (ombrix, state, report) => {
        const fs = require('node:fs');
        // The shared segments this process has mapped, by id (the inode
        // column of /proc/self/maps).
        const segments = () => fs.readFileSync('/proc/self/maps', 'utf8').split('\\n')
          .filter((line) => line.includes('/SYSV')).map((line) => line.split(/\\s+/)[4]);
        const capture = () => new Promise((resolve) => ombrix.CaptureScreen(resolve));
        const seen = new Set();
        let most = 0;
        for (let round = 0; round < 25; ++round) {
          const buffers = await Promise.all([capture(), capture(), capture(), capture()]);
          if (buffers.some((b) => b.length !== 640 * 480 * 4)) throw new Error('a capture failed');
          const now = segments();
          most = Math.max(most, now.length);
          for (const id of now) seen.add(id);
        }
        report({ most, seen: seen.size });
      }`,
    );
    // One segment for each capture in flight: made once, used again.
    assert.ok(result.most >= 1 && result.most <= 4, JSON.stringify(result));
    assert.equal(result.seen, result.most, JSON.stringify(result));
  });
});

// A server whose root RandR can resize (Xvfb's cannot): Xephyr, nested in
// an Xvfb of the test's own.
describe('a display that changes size', { skip: skipBare ?? notInstalled(['Xephyr']) ?? false }, () => {
  let host;
  let nested;
  // Starts Xephyr and resolves once xdpyinfo is answered on its display;
  // rejects with what Xephyr said if it exits or does not answer. Without
  // -noreset it starts over each time its last client leaves (xdpyinfo
  // here, each xrandr of the storm), closing a connection made meanwhile:
  // under load, the captures' first, and the desktop never opened.
  const startNested = () =>
    new Promise((resolve, reject) => {
      const child = spawn('Xephyr', ['-displayfd', '3', '-screen', '1024x768', '-resizeable', '-nolisten', 'tcp', '-noreset'], {
        env: host.env,
        stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
      });
      let said = '';
      child.stderr.on('data', (chunk) => (said = (said + chunk).slice(-2000)));
      const fail = (why) => reject(Object.assign(new Error(why), { child }));
      child.once('exit', (code, signal) => fail(`Xephyr exited (${code ?? signal}): ${said}`));
      let text = '';
      child.stdio[3].on('data', (chunk) => {
        text += chunk;
        if (!text.includes('\n')) return;
        child.env = { ...host.env, DISPLAY: `:${Number(text.trim())}` };
        const answered = spawnSync('xdpyinfo', [], { env: child.env, stdio: 'ignore', timeout: 10000 }).status === 0;
        if (answered) resolve(child);
        else fail(`Xephyr's display ${child.env.DISPLAY} does not answer: ${said}`);
      });
    });
  before(async () => {
    host = await startDisplay({ size: '1100x800' });
    try {
      nested = await startNested();
    } catch (error) {
      // Once more, saying why the first did not start.
      console.log(`# ${error.message}`);
      if (error.child.exitCode === null) error.child.kill('SIGKILL');
      nested = await startNested();
    }
  });
  after(async () => {
    if (nested && nested.exitCode === null) {
      const gone = new Promise((resolve) => nested.once('exit', resolve));
      nested.kill('SIGTERM');
      await gone;
    }
    await host?.stop();
  });

  test('captures during a storm of resizes have only sizes the root had', () => {
    const sizes = [[640, 480], [1024, 768]];
    const { result } = onDisplay(
      { env: nested.env },
      `async (ombrix, state, report) => {
        const { spawn } = require('node:child_process');
        // Resizes back and forth while the captures run.
        const storm = spawn('sh', ['-c', 'while :; do xrandr -s 640x480; xrandr -s 1024x768; done'], { stdio: 'ignore' });
        const lengths = new Map();
        const seen = (key) => lengths.set(key, (lengths.get(key) ?? 0) + 1);
        const deadline = Date.now() + 1500;
        while (Date.now() < deadline) {
          try {
            seen(ombrix.CaptureScreenSync().length);
            ombrix.FreeCaptureData();
          } catch (e) {
            seen(e.message);
          }
          const async = await new Promise((resolve) => ombrix.CaptureScreen(resolve));
          seen(async instanceof Error ? async.message : async.length);
        }
        storm.kill();
        report([...lengths]);
      }`,
    );
    const allowed = new Set(sizes.map(([w, h]) => w * h * 4));
    const counts = new Map(result);
    const running = nested.exitCode === null ? 'Xephyr runs' : `Xephyr exited (${nested.exitCode})`;
    for (const [key] of counts) assert.ok(allowed.has(key), `${key} in ${JSON.stringify(result)}; ${running}`);
    // Both sizes were captured, many times over.
    for (const [w, h] of sizes) assert.ok((counts.get(w * h * 4) ?? 0) > 0, JSON.stringify(result));
  });
});

describe('MIT-SHM missing (as on a remote display)', { skip: skipBare ?? false }, () => {
  let d;
  before(async () => {
    d = await startDisplay({ xvfbArgs: ['-extension', 'MIT-SHM'] });
    await mapWindow(d.client, { cls: 'Alpha', x: 100, y: 100, width: 200, height: 120, rgb: red });
  });
  after(() => d?.stop());

  test('captures fall back to GetImage with the same pixels', () => {
    const points = [[150, 150], [50, 50]];
    const expected = [[...red, 255], [0, 0, 0, 255]];
    const { result } = onDisplay(d, captureBoth.replace('POINTS', JSON.stringify(points)));
    assert.deepEqual(result, { rect: [0, 0, 640, 480], length: 640 * 480 * 4, sync: expected, async: expected });
  });
});

// 16-bit displays: 5-6-5 at depth 16, 5-5-5 at depth 15. Each channel is
// kept to its bits, then widened by repeating its high bits, with one rule
// in both builds: #ff8040's green is 130 at depth 16 and 132 at depth 15.
for (const [depth, bits] of [[16, [5, 6, 5]], [15, [5, 5, 5]]]) {
  describe(`a display of depth ${depth}`, { skip: skipBare ?? false }, () => {
    let d;
    const orange = [0xff, 0x80, 0x40];
    before(async () => {
      d = await startDisplay({ depth });
      await mapWindow(d.client, { cls: 'Alpha', x: 100, y: 100, width: 200, height: 120, rgb: red });
      await mapWindow(d.client, { cls: 'Orange', x: 400, y: 100, width: 100, height: 100, rgb: orange });
    });
    after(() => d?.stop());

    test(`captures widen ${bits.join('-')} pixels by repeating their high bits, in both builds`, () => {
      const widen = (v, n) => ((v >> (8 - n)) << (8 - n)) | ((v >> (8 - n)) >> (2 * n - 8));
      const shown = (rgb) => [...rgb.map((v, i) => widen(v, bits[i])), 255];
      const points = [[150, 150], [50, 50], [450, 150]];
      const expected = [shown(red), [0, 0, 0, 255], shown(orange)];
      assert.equal(expected[2][1], depth === 16 ? 130 : 132);
      const { result } = onDisplay(d, captureBoth.replace('POINTS', JSON.stringify(points)));
      assert.deepEqual(result, { rect: [0, 0, 640, 480], length: 640 * 480 * 4, sync: expected, async: expected });
      const mac = onDisplay(
        d,
        `(ombrix, state, report) => {
          const b = ombrix.CaptureScreenSync();
          report(${JSON.stringify(points)}.map(([x, y]) => [...b.subarray((y * 640 + x) * 4, (y * 640 + x) * 4 + 4)]));
        }`,
        { macos: true },
      );
      assert.deepEqual(mac.result, expected);
    });
  });
}

// An 8-bit display holds colour-map indices, not colours: captures fail
// saying so, in both builds, and the geometry is still read.
describe('a display of depth 8', { skip: skipBare ?? false }, () => {
  let d;
  before(async () => {
    d = await startDisplay({ depth: 8 });
  });
  after(() => d?.stop());

  test('captures fail naming the depth, not a device that is not ready', () => {
    const why = `the X display "${d.display}" is of depth 8 at 8 bits a pixel, which captures cannot read (they read TrueColor pixels of 16 or 32 bits)`;
    const body = `(ombrix, state, report) => {
      const out = { rect: ombrix.GetVirtualScreenRect?.() };
      try { ombrix.CaptureScreenSync(); } catch (e) { out.sync = e.message; }
      if (!ombrix.CaptureScreen) return report(out);
      ombrix.CaptureScreen((b) => {
        out.async = b instanceof Error ? b.message : b.length;
        report(out);
      });
    }`;
    const windows = onDisplay(d, body);
    assert.deepEqual(windows.result, { rect: [0, 0, 640, 480], sync: `the screen capture failed: ${why}`, async: `the screen capture failed: ${why}` });
    assert.equal(windows.stderr, `ombrix: ${why}\n`);
    const mac = onDisplay(d, body, { macos: true });
    assert.deepEqual(mac.result, { sync: 'the screen capture failed' });
    assert.equal(mac.stderr, `ombrix: ${why}\n`);
  });
});

describe('under a compositor', { skip: missing({ wm: true, compositor: true }) ?? false }, () => {
  let d;
  let w;
  before(async () => {
    d = await startDisplay({ wm: true, compositor: true });
    w = await mapWindow(d.client, { cls: 'Glass', x: 100, y: 100, width: 200, height: 120, rgb: [200, 100, 0] });
  });
  after(() => d?.stop());

  test('a faded window is blended over what lies under it', () => {
    // The compositor repaints on its own time: the child captures until
    // the window's colour changes, for at most a few seconds. Under the
    // window lies the compositor's own background, read beside it.
    const { result } = onDisplay(
      d,
      `(ombrix, state, report) => {
        ombrix.SetWindowOpacity(${w}, 128);
        const at = (b, x, y) => [...b.subarray((y * 640 + x) * 4, (y * 640 + x) * 4 + 4)];
        const until = Date.now() + 5000;
        let window, beside;
        do {
          const b = ombrix.CaptureScreenSync();
          window = at(b, 200, 160);
          beside = at(b, 600, 450);
          ombrix.FreeCaptureData();
        } while (window[0] === 200 && Date.now() < until);
        report({ window, beside });
      }`,
    );
    const expected = [200, 100, 0].map((c, i) => Math.floor((c * 128 + result.beside[i] * 127 + 127) / 255));
    result.window.slice(0, 3).forEach((c, i) =>
      assert.ok(Math.abs(c - expected[i]) <= 2, `${result.window} against ${expected} over ${result.beside}`),
    );
  });
});

describe('how the desktop is chosen', { skip: skipBare ?? false }, () => {
  let d;
  before(async () => {
    d = await startDisplay({ size: '320x200' });
  });
  after(() => d?.stop());

  const rect = '(ombrix, state, report) => report(ombrix.GetVirtualScreenRect())';
  test('unset or empty: the display when DISPLAY opens (no Wayland session to capture); "builtin" only when named', () => {
    const cases = [
      [{ DISPLAY: d.display }, undefined, [0, 0, 320, 200]],
      [{ DISPLAY: d.display }, '', [0, 0, 320, 200]],
      [{ DISPLAY: d.display, WAYLAND_DISPLAY: 'ombrix-no-such-session' }, undefined, [0, 0, 320, 200]],
      [{ DISPLAY: d.display }, 'builtin', [-1280, 0, 3200, 1080]],
    ];
    for (const [env, desktop, expected] of cases) {
      const full = { ...d.env, ...env };
      if (desktop !== undefined) full.OMBRIX_DESKTOP = desktop;
      const r = spawnSync(process.execPath, ['-e', `(${rect})(require(${JSON.stringify(require('./helpers').windowsBinding)}), null, (v) => process.stdout.write(JSON.stringify(v)))`], {
        env: full,
        encoding: 'utf8',
      });
      assert.equal(r.status, 0, r.stderr);
      assert.deepEqual(JSON.parse(r.stdout), expected, JSON.stringify([env, desktop]));
      assert.equal(r.stderr, '');
    }
  });

  test('x11 without a display: captures fail, zeros, no windows, one line on stderr', () => {
    const body = `(ombrix, state, report) => {
      const out = { rect: ombrix.GetVirtualScreenRect(), list: ombrix.GetDesktopWindowBounds() };
      try { ombrix.CaptureScreenSync(); } catch (e) { out.sync = e.constructor.name + ': ' + e.message; }
      out.moved = String(ombrix.SetWindowRect(1, 2, 3, 4, 5, true));
      out.faded = String(ombrix.SetWindowOpacity(1, 2));
      ombrix.CaptureScreen((e) => { out.async = e.constructor.name + ': ' + e.message; report(out); });
    }`;
    const { result, stderr } = onDisplay(d, body, { env: { DISPLAY: '' } });
    assert.deepEqual(result, {
      rect: [0, 0, 0, 0],
      list: [],
      sync: 'Error: the screen capture failed: No display: cannot open the X display: DISPLAY is not set',
      moved: 'undefined',
      faded: 'undefined',
      async: 'Error: the screen capture failed: No display: cannot open the X display: DISPLAY is not set',
    });
    assert.equal(stderr, 'ombrix: cannot open the X display: DISPLAY is not set\n');

    const mac = onDisplay(
      d,
      `(ombrix, state, report) => {
        const out = { list: ombrix.GetDesktopWindowBounds() };
        try { ombrix.CaptureScreenSync(); } catch (e) { out.sync = e.message; }
        report(out);
      }`,
      { macos: true, env: { DISPLAY: 'unix:/nonexistent/ombrix-x11' } },
    );
    assert.deepEqual(mac.result, { list: [], sync: 'the screen capture failed' });
    assert.equal(mac.stderr, 'ombrix: cannot open the X display "unix:/nonexistent/ombrix-x11"\n');
  });
});

describe('a display that goes away', { skip: skipBare ?? false }, () => {
  test('calls fail as without a display, say so once, and reach a server started again', async () => {
    const { spawn } = require('node:child_process');
    const readline = require('node:readline');
    const { windowsBinding } = require('./helpers');
    // The child's display is one the test holds, in front of one server
    // and then another.
    const own = await ownDisplay();
    const d = await startDisplay();
    let again;
    let child;
    try {
      own.serve(d);
      await mapWindow(d.client, { cls: 'Alpha', x: 10, y: 10, width: 50, height: 40, rgb: red });
      // Each line on standard input asks for a look at the display.
      const script = `
        const ombrix = require(${JSON.stringify(windowsBinding)});
        const look = () => {
          const out = { rect: ombrix.GetVirtualScreenRect(), list: ombrix.GetDesktopWindowBounds().map((w) => w.name) };
          try { out.sync = ombrix.CaptureScreenSync().length; ombrix.FreeCaptureData(); } catch (e) { out.sync = e.message; }
          ombrix.SetWindowRect(1, 2, 3, 4, 5, true);
          ombrix.SetWindowOpacity(1, 2);
          return out;
        };
        console.log(JSON.stringify(look()));
        require('node:readline').createInterface({ input: process.stdin }).on('line', () => {
          look();
          const out = look();
          ombrix.CaptureScreen((r) => {
            out.async = r instanceof Error ? r.message : r.length;
            console.log(JSON.stringify(out));
          });
        });`;
      child = spawn(process.execPath, ['-e', script], { env: { ...d.env, DISPLAY: own.display, OMBRIX_DESKTOP: 'x11' }, stdio: ['pipe', 'pipe', 'pipe'] });
      let stderr = '';
      child.stderr.on('data', (s) => (stderr += s));
      const lines = readline.createInterface({ input: child.stdout })[Symbol.asyncIterator]();
      const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve(signal ?? code)));
      const look = async (ask = true) => {
        if (ask) child.stdin.write('\n');
        return JSON.parse((await lines.next()).value);
      };
      assert.deepEqual(await look(false), { rect: [0, 0, 640, 480], list: ['Alpha'], sync: 640 * 480 * 4 });
      await d.stop();
      own.serve(null);
      assert.deepEqual(await look(), {
        rect: [0, 0, 0, 0],
        list: [],
        // The device is not ready; its text says why.
        sync: `the screen capture failed: cannot open the X display "${own.display}"`,
        async: `the screen capture failed: cannot open the X display "${own.display}"`,
      });

      // A new server behind the same number, of another size and with
      // another window.
      again = await startDisplay({ size: '320x200' });
      own.serve(again);
      await mapWindow(again.client, { cls: 'Beta', x: 20, y: 20, width: 60, height: 30, rgb: green });
      assert.deepEqual(await look(), {
        rect: [0, 0, 320, 200],
        list: ['Beta'],
        sync: 320 * 200 * 4,
        async: 320 * 200 * 4,
      });
      child.stdin.end();
      assert.equal(await exited, 0, stderr);
      assert.equal(stderr, 'ombrix: the X display closed the connection\n');
    } finally {
      child?.kill();
      await d.stop();
      await again?.stop();
      own.close();
    }
  });
  test('a server replaced between two calls: the first capture has the new one\'s size and pixels', async () => {
    const { spawn } = require('node:child_process');
    const readline = require('node:readline');
    const { windowsBinding } = require('./helpers');
    const own = await ownDisplay();
    const d = await startDisplay();
    let again;
    let child;
    try {
      own.serve(d);
      await mapWindow(d.client, { cls: 'Alpha', x: 10, y: 10, width: 50, height: 40, rgb: red });
      // Each line on standard input: a capture first, then the geometry.
      const script = `
        const ombrix = require(${JSON.stringify(windowsBinding)});
        const at = (b, w, x, y) => [...b.subarray((y * w + x) * 4, (y * w + x) * 4 + 4)];
        const look = () => {
          const out = {};
          try {
            const b = ombrix.CaptureScreenSync();
            out.sync = [b.length, at(b, 320, 25, 25)];
            ombrix.FreeCaptureData();
          } catch (e) { out.sync = e.message; }
          out.rect = ombrix.GetVirtualScreenRect();
          console.log(JSON.stringify(out));
        };
        require('node:readline').createInterface({ input: process.stdin }).on('line', look);`;
      child = spawn(process.execPath, ['-e', script], { env: { ...d.env, DISPLAY: own.display, OMBRIX_DESKTOP: 'x11' }, stdio: ['pipe', 'pipe', 'pipe'] });
      let stderr = '';
      child.stderr.on('data', (s) => (stderr += s));
      const lines = readline.createInterface({ input: child.stdout })[Symbol.asyncIterator]();
      const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve(signal ?? code)));
      const look = async () => {
        child.stdin.write('\n');
        return JSON.parse((await lines.next()).value);
      };
      assert.deepEqual((await look()).rect, [0, 0, 640, 480]);
      await d.stop();
      // No call between the old server's end and the new one's start.
      again = await startDisplay({ size: '320x200' });
      own.serve(again);
      await mapWindow(again.client, { cls: 'Beta', x: 20, y: 20, width: 60, height: 30, rgb: green });
      assert.deepEqual(await look(), { sync: [320 * 200 * 4, [...green, 255]], rect: [0, 0, 320, 200] });
      child.stdin.end();
      assert.equal(await exited, 0, stderr);
    } finally {
      child?.kill();
      await d.stop();
      await again?.stop();
      own.close();
    }
  });
});

describe('a root that changes size', { skip: skipBare ?? false }, () => {
  test('captures follow it, in a process that captured before', async () => {
    const { spawn } = require('node:child_process');
    const readline = require('node:readline');
    const { windowsBinding } = require('./helpers');
    const d = await startDisplay();
    let child;
    try {
      await mapWindow(d.client, { cls: 'Alpha', x: 10, y: 10, width: 50, height: 40, rgb: red });
      const script = `
        const ombrix = require(${JSON.stringify(windowsBinding)});
        const at = (b, w, x, y) => [...b.subarray((y * w + x) * 4, (y * w + x) * 4 + 4)];
        const look = (done) => {
          const [, , w] = ombrix.GetVirtualScreenRect();
          const sync = ombrix.CaptureScreenSync();
          const out = { rect: ombrix.GetVirtualScreenRect(), sync: [sync.length, at(sync, w, 30, 30), at(sync, w, 100, 100)] };
          ombrix.FreeCaptureData();
          ombrix.CaptureScreen((b) => {
            out.async = [b.length, at(b, w, 30, 30)];
            console.log(JSON.stringify(out));
            done();
          });
        };
        look(() => process.stdin.once('data', () => look(() => process.exit(0))));`;
      child = spawn(process.execPath, ['-e', script], { env: { ...d.env, OMBRIX_DESKTOP: 'x11' }, stdio: ['pipe', 'pipe', 'inherit'] });
      const lines = readline.createInterface({ input: child.stdout })[Symbol.asyncIterator]();
      const exited = new Promise((resolve) => child.once('exit', resolve));
      const shown = [...red, 255];
      const black = [0, 0, 0, 255];
      assert.deepEqual(JSON.parse((await lines.next()).value), {
        rect: [0, 0, 640, 480],
        sync: [640 * 480 * 4, shown, black],
        async: [640 * 480 * 4, shown],
      });
      // Xvfb shrinks its root but refuses to fit its one output to it, so
      // xrandr fails; the root's own size says whether it changed.
      spawnSync('xrandr', ['--fb', '320x200'], { env: d.env, stdio: 'ignore' });
      assert.equal(await d.client.ask('root-size'), 'root 320 200');
      child.stdin.write('again\n');
      assert.deepEqual(JSON.parse((await lines.next()).value), {
        rect: [0, 0, 320, 200],
        sync: [320 * 200 * 4, shown, black],
        async: [320 * 200 * 4, shown],
      });
      assert.equal(await exited, 0);
    } finally {
      child?.kill();
      await d.stop();
    }
  });
});

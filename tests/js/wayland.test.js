'use strict';
// Both builds on headless sway sessions the tests start themselves: the
// virtual screen from the outputs' places, captures through screencopy
// byte for byte against grim (sync and async), outputs added, resized,
// turned and scaled while one process keeps capturing, a compositor that
// stops answering or goes away, the session's X clients as the window
// list; captures through the ScreenCast portal (a stand-in portal of the
// tests' on a private session bus with PipeWire, and Debian's wlroots
// portal); and a compositor with no capture path (weston). Skipped, saying
// why, where a program they need is not installed (failing instead under
// CI).
const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { createHash } = require('node:crypto');
const { spawnSync } = require('node:child_process');
const path = require('node:path');
const { runOnScene, macosBinding, macosState, tmp } = require('./helpers');
const { missingTools, startSession, startWeston, startProbe, startPortal, until, writePng, shared } = require('./wayland_session');
const { mapWindow, numbers, installed, startClient, startDisplay } = require('./x11_display');

const blue = [30, 40, 200];
const green = [30, 160, 60];

// A pattern no two nearby pixels share, so a row or column out of place
// shows.
const pattern = (x, y) => [(x * 7 + y) & 255, (y * 5) & 255, (x ^ y) & 255];

// grim's image of the session as the builds' captures hold it: red, green,
// blue, 255 per pixel.
function grimRgba(session, args) {
  const { width, height, rgb } = session.grim(args);
  const out = Buffer.alloc(width * height * 4, 255);
  for (let i = 0, j = 0; i < rgb.length; i += 3, j += 4) {
    out[j] = rgb[i];
    out[j + 1] = rgb[i + 1];
    out[j + 2] = rgb[i + 2];
  }
  return { width, height, rgba: out };
}

// Asserts two captures equal, naming the first pixel that differs.
function assertSameImage(actual, expected, width) {
  assert.equal(actual.length, expected.length, 'capture size');
  if (actual.equals(expected)) return;
  for (let i = 0; i < actual.length; i += 4) {
    if (actual.readUInt32BE(i) !== expected.readUInt32BE(i)) {
      const p = i / 4;
      assert.fail(`pixel ${p % width},${Math.floor(p / width)}: ${[...actual.subarray(i, i + 4)]}, grim has ${[...expected.subarray(i, i + 4)]}`);
    }
  }
}

// Captures in a child of each build on the session (OMBRIX_DESKTOP unset
// unless `desktop`), writing the images to files; returns what it saw.
function captureIn(session, { macos = false, desktop, env = {} } = {}) {
  const file = path.join(tmp, `capture-${process.hrtime.bigint()}`);
  const options = { env: { ...session.env, ...env } };
  if (macos) Object.assign(options, { binding: macosBinding, state: macosState });
  const body = `(ombrix, state, report) => {
    const fs = require('node:fs');
    const out = { rect: ombrix.GetVirtualScreenRect ? ombrix.GetVirtualScreenRect() : null };
    fs.writeFileSync(${JSON.stringify(file)} + '.sync', ombrix.CaptureScreenSync());
    if (!ombrix.CaptureScreen) return report(out);
    ombrix.FreeCaptureData();
    ombrix.CaptureScreen((b) => {
      if (b instanceof Buffer) fs.writeFileSync(${JSON.stringify(file)} + '.async', b);
      else out.asyncError = String(b);
      report(out);
    });
  }`;
  const { status, stderr, result } = runOnScene(desktop, body, options);
  assert.equal(status, 0, stderr);
  const read = (suffix) => (fs.existsSync(file + suffix) ? fs.readFileSync(file + suffix) : null);
  return { ...result, sync: read('.sync'), async: read('.async'), stderr };
}

const skip = missingTools();

// Runs `check` until it passes, at most 20 times 50 ms apart, throwing its
// last failure.
async function settled(check) {
  for (let attempt = 1; ; attempt++) {
    try {
      return await check();
    } catch (error) {
      if (attempt === 20) throw error;
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
  }
}

describe('on headless sway', { skip: skip ?? false }, () => {
  let session;
  let image;
  before(async () => {
    image = writePng(path.join(shared, 'pattern.png'), 640, 480, pattern);
    session = await startSession({ bg: image, shows: pattern(0, 0) });
  });
  after(() => session?.stop());

  test('one output: both builds capture what grim reads, sync and async, with OMBRIX_DESKTOP unset', () => {
    const expected = grimRgba(session);
    assert.deepEqual([expected.width, expected.height], [640, 480]);
    const win = captureIn(session);
    assert.deepEqual(win.rect, [0, 0, 640, 480]);
    assertSameImage(win.sync, expected.rgba, 640);
    assertSameImage(win.async, expected.rgba, 640);
    const mac = captureIn(session, { macos: true });
    assertSameImage(mac.sync, expected.rgba, 640);
  });

  test('OMBRIX_DESKTOP=wayland names the session; DISPLAY is not needed', () => {
    const win = captureIn(session, { desktop: 'wayland', env: { DISPLAY: '' } });
    assertSameImage(win.sync, grimRgba(session).rgba, 640);
  });

  // WAYLAND_SOCKET names a descriptor a parent handed over; in this
  // process 1 is standard output and 3 libuv's own (its epoll): neither is
  // the compositor, whose socket WAYLAND_DISPLAY names.
  test('WAYLAND_SOCKET naming a descriptor of node\'s own is left alone', () => {
    const { windowsBinding } = require('./helpers');
    const script = `
      const ombrix = require(${JSON.stringify(windowsBinding)});
      const sync = [...ombrix.CaptureScreenSync().subarray(0, 4)];
      ombrix.FreeCaptureData();
      ombrix.CaptureScreen((b) => setTimeout(() => process.stdout.write(JSON.stringify({
        sync, async: b instanceof Buffer ? [...b.subarray(0, 4)] : String(b),
      }) + '\\n'), 10));`;
    const expected = [...grimRgba(session, ['-g', '0,0 1x1']).rgba];
    for (const fd of ['1', '3']) {
      const r = spawnSync(process.execPath, ['-e', script], {
        env: { ...session.env, WAYLAND_SOCKET: fd },
        encoding: 'utf8',
        stdio: ['ignore', 'pipe', 'pipe'],
        timeout: 30000,
      });
      assert.equal(r.status, 0, `WAYLAND_SOCKET=${fd}: ${r.signal ?? ''} ${r.stderr}`);
      // The module's own log lines come before the answer.
      const answer = r.stdout.split('\n').find((line) => line.startsWith('{"sync"'));
      assert.ok(answer, `WAYLAND_SOCKET=${fd}: standard output holds ${JSON.stringify(r.stdout)}`);
      assert.deepEqual(JSON.parse(answer), { sync: expected, async: expected }, `WAYLAND_SOCKET=${fd}`);
      assert.equal(r.stderr, '', `WAYLAND_SOCKET=${fd}`);
    }
  });

  test('an X server of its own named by DISPLAY: the desktop unset is that server; the Wayland desktop leaves its windows out', async () => {
    const x = await startDisplay({ size: '320x200' });
    try {
      await mapWindow(x.client, { cls: 'Elsewhere', x: 10, y: 10, width: 50, height: 40, rgb: green });
      const body = `(ombrix, state, report) => report({
        rect: ombrix.GetVirtualScreenRect(),
        names: ombrix.GetDesktopWindowBounds().map((w) => w.name),
      })`;
      const env = { ...session.env, DISPLAY: x.display };
      const unset = runOnScene(undefined, body, { env });
      assert.equal(unset.status, 0, unset.stderr);
      assert.deepEqual(unset.result, { rect: [0, 0, 320, 200], names: ['Elsewhere'] });
      const wayland = runOnScene('wayland', body, { env });
      assert.equal(wayland.status, 0, wayland.stderr);
      assert.deepEqual(wayland.result, { rect: [0, 0, 640, 480], names: [] });
    } finally {
      await x.stop();
    }
  });

  describe('outputs added, placed, resized, turned and removed under one process', () => {
    let probe;
    before(() => {
      probe = startProbe(session.env);
    });
    after(() => probe?.stop());

    // Asks the probe for the geometry and a capture of each kind, and
    // checks them against grim and `rect`. swaybg may still be painting an
    // output just made or changed: a capture that differs from grim's image
    // is compared again with fresh ones a few times, so only a difference
    // that stays fails.
    async function checkAgainstGrim(rect) {
      const geometry = await probe.ask('[ombrix.GetVirtualScreenRect(), ombrix.GetVirtualScreenSize()]');
      assert.deepEqual(geometry.value, [rect, [rect[2], rect[3]]]);
      for (const ask of ['capture()', 'captureAsync()']) {
        await settled(async () => {
          const expected = grimRgba(session);
          assert.deepEqual([expected.width, expected.height], [rect[2], rect[3]]);
          const { buffer, error } = await probe.ask(ask);
          assert.equal(error, undefined);
          assertSameImage(buffer, expected.rgba, rect[2]);
        });
      }
    }

    // The shared-memory buffers the probe has mapped for captures, by size
    // (each a whole number of pages).
    const pages = (bytes) => Math.ceil(bytes / 4096) * 4096;
    const keptBuffers = async () =>
      (
        await probe.ask(
          `require('fs').readFileSync('/proc/self/maps', 'utf8').split('\\n').filter((l) => l.includes('/memfd:ombrix-capture')).map((l) => l.split(' ')[0].split('-').map((a) => parseInt(a, 16))).map(([from, to]) => to - from).sort((a, b) => a - b)`,
        )
      ).value;

    test('a second output right of the first: the bounding rectangle, black where neither is', async () => {
      await checkAgainstGrim([0, 0, 640, 480]);
      // One buffer, kept from capture to capture.
      assert.deepEqual(await keptBuffers(), [pages(640 * 480 * 4)]);
      await session.addOutput({ size: '320x240', x: 640, y: 0, bg: blue });
      await checkAgainstGrim([0, 0, 960, 480]);
      assert.deepEqual(await keptBuffers(), [pages(320 * 240 * 4), pages(640 * 480 * 4)]);
      // Under the second output nothing shows.
      const { buffer } = await probe.ask('capture()');
      assert.deepEqual([...buffer.subarray((400 * 960 + 800) * 4, (400 * 960 + 800) * 4 + 4)], [0, 0, 0, 255]);
    });

    test('an output left of and above the origin: the virtual screen starts there', async () => {
      const name = session.outputs().find((o) => o.name !== 'HEADLESS-1').name;
      await session.configure(name, { size: '320x240', x: -320, y: -100 });
      await checkAgainstGrim([-320, -100, 960, 580]);
    });

    test('an output resized between captures: its new size in the geometry and the pixels', async () => {
      const name = session.outputs().find((o) => o.name !== 'HEADLESS-1').name;
      await session.configure(name, { size: '800x600', x: 640, y: 0, bg: green });
      await checkAgainstGrim([0, 0, 1440, 600]);
      // The resized output's buffer made anew at its size, the old one gone.
      assert.deepEqual(await keptBuffers(), [pages(640 * 480 * 4), pages(800 * 600 * 4)]);
    });

    test('an output turned a quarter and a half: the pixels as grim turns them', async () => {
      const name = session.outputs().find((o) => o.name !== 'HEADLESS-1').name;
      const turned = path.join(shared, 'turned.png');
      writePng(turned, 200, 120, (x, y) => pattern(x + 11, y + 3));
      for (const [transform, rect] of [
        ['90', [0, 0, 760, 480]],
        ['180', [0, 0, 840, 480]],
        ['270', [0, 0, 760, 480]],
        ['flipped-90', [0, 0, 760, 480]],
        ['normal', [0, 0, 840, 480]],
      ]) {
        await session.configure(name, { size: '200x120', x: 640, y: 0, bg: turned, shows: null, more: ['transform', transform] });
        await until(() => grimRgba(session).width === rect[2], `transform ${transform}`);
        await checkAgainstGrim(rect);
      }
    });

    test('an output at scale 2: its logical size in the geometry, every other pixel of its frame in the capture', async () => {
      const name = session.outputs().find((o) => o.name !== 'HEADLESS-1').name;
      const scaled = writePng(path.join(shared, 'scaled.png'), 400, 240, (x, y) => pattern(x + 5, y + 9));
      await session.configure(name, { size: '400x240', x: 640, y: 0, bg: scaled, shows: null, more: ['transform', 'normal', 'scale', '2'], logical: [200, 120] });
      try {
        const geometry = await probe.ask('ombrix.GetVirtualScreenRect()');
        assert.deepEqual(geometry.value, [0, 0, 840, 480]);
        await settled(async () => {
          // grim shows the whole session at the highest scale, 2 frame
          // pixels to each logical one (filtering the scale-1 output as it
          // grows it); and the scale-1 output alone as it is.
          const doubled = grimRgba(session);
          assert.deepEqual([doubled.width, doubled.height], [1680, 960]);
          const first = grimRgba(session, ['-o', 'HEADLESS-1']);
          const expected = Buffer.alloc(840 * 480 * 4);
          for (let y = 0; y < 480; y++) {
            first.rgba.copy(expected, y * 840 * 4, y * 640 * 4, (y + 1) * 640 * 4);
            for (let x = 640; x < 840; x++) {
              if (y >= 120) expected.set([0, 0, 0, 255], (y * 840 + x) * 4);
              else doubled.rgba.copy(expected, (y * 840 + x) * 4, (2 * y * 1680 + 2 * x) * 4, (2 * y * 1680 + 2 * x) * 4 + 4);
            }
          }
          const { buffer } = await probe.ask('capture()');
          assertSameImage(buffer, expected, 840);
        });
      } finally {
        await session.configure(name, { size: '400x240', x: 640, y: 0, more: ['scale', '1'] });
      }
    });

    test('an output removed between captures: the geometry and the capture shrink to the first', async (t) => {
      const name = session.outputs().find((o) => o.name !== 'HEADLESS-1').name;
      session.swaymsg('output', name, 'disable');
      try {
        await until(() => session.outputs().filter((o) => o.active).length === 1, 'output disabled');
      } catch {
        // wlroots 0.15's headless backend fails the commit that turns an
        // output off (sway 1.7, Debian 12): there is nothing to remove.
        t.skip(`${spawnSync('sway', ['--version'], { encoding: 'utf8' }).stdout.trim()} cannot turn a headless output off`);
        return;
      }
      await checkAgainstGrim([0, 0, 640, 480]);
    });

    test('a compositor that stops answering fails the capture within the bound, then answers again', async () => {
      process.kill(session.pid, 'SIGSTOP');
      let stopped;
      let geometry;
      try {
        stopped = await probe.ask('capture()');
        geometry = await probe.ask('ombrix.GetVirtualScreenRect()');
      } finally {
        process.kill(session.pid, 'SIGCONT');
      }
      assert.match(stopped.error, /^the screen capture failed: the Wayland compositor "wayland-\d+" does not answer$/);
      assert.deepEqual(geometry.value, [0, 0, 0, 0]);
      assert.match(probe.stderr(), /ombrix: the Wayland compositor "wayland-\d+" does not answer/);
      await settled(async () => {
        const again = await probe.ask('capture()');
        assert.equal(again.error, undefined);
        assertSameImage(again.buffer, grimRgba(session).rgba, 640);
      });
    });
  });
});

describe('a compositor that goes away and one that starts after it', { skip: skip ?? false }, () => {
  test('calls fail as without a display, then reach the new compositor', async () => {
    const first = await startSession({ bg: blue });
    const probe = startProbe(first.env);
    try {
      const before = await probe.ask('[ombrix.GetVirtualScreenRect(), [...capture().subarray(0, 4)]]');
      assert.deepEqual(before.value, [[0, 0, 640, 480], [...blue, 255]]);
      await first.stop();
      const gone = await probe.ask('[ombrix.GetVirtualScreenRect()]');
      assert.deepEqual(gone.value, [[0, 0, 0, 0]]);
      assert.match((await probe.ask('capture()')).error, /the screen capture failed/);
      // The next session in the same runtime directory, on the socket name
      // the probe knows.
      const second = await startSession({ size: '320x200', bg: green, runtime: first.runtime });
      try {
        assert.equal(second.env.WAYLAND_DISPLAY, first.env.WAYLAND_DISPLAY);
        const after = await probe.ask('[ombrix.GetVirtualScreenRect(), [...capture().subarray(0, 4)]]');
        assert.deepEqual(after.value, [[0, 0, 320, 200], [...green, 255]]);
        assert.match(probe.stderr(), /ombrix: the Wayland compositor "wayland-\d+" closed the connection/);
      } finally {
        await second.stop();
      }
    } finally {
      await probe.stop();
      await first.stop();
    }
  });
});

describe('a desktop that cannot be had', () => {
  for (const [env, message] of [
    [{ WAYLAND_DISPLAY: '' }, 'cannot connect to the Wayland display: WAYLAND_DISPLAY is not set'],
    [{ WAYLAND_DISPLAY: 'wayland-none', XDG_RUNTIME_DIR: tmp }, 'cannot connect to the Wayland display "wayland-none": No such file or directory'],
    // libwayland would say this itself, on a line of its own.
    [{ WAYLAND_DISPLAY: 'wayland-9', XDG_RUNTIME_DIR: '' }, 'cannot connect to the Wayland display "wayland-9": XDG_RUNTIME_DIR is not set'],
  ]) {
    test(`OMBRIX_DESKTOP=wayland with ${JSON.stringify(env)}: an Error naming why`, () => {
      const { status, stderr, result } = runOnScene(
        'wayland',
        `(ombrix, state, report) => {
          try { ombrix.CaptureScreenSync(); report('captured'); } catch (e) { report(e.message); }
        }`,
        { env },
      );
      assert.equal(status, 0, stderr);
      assert.ok(result.includes(message), result);
      assert.equal(stderr, `ombrix: ${message}\n`);
    });
  }
});

describe('a compositor with no capture path (weston)', { skip: missingTools(['weston']) ?? false }, () => {
  test('OMBRIX_DESKTOP=wayland: an Error naming what is missing', async () => {
    const weston = await startWeston();
    try {
      const { status, stderr, result } = runOnScene(
        'wayland',
        `(ombrix, state, report) => { try { ombrix.CaptureScreenSync(); report('captured'); } catch (e) { report(e.message); } }`,
        // No session bus, so no portal either.
        { env: { ...weston.env, DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/bus' } },
      );
      assert.equal(status, 0, stderr);
      const message = 'the Wayland display "wayland-1" offers no screen capture (no wlr-screencopy, and no ScreenCast portal on the session bus)';
      assert.ok(result.includes(message), result);
      assert.ok(stderr.includes(`ombrix: ${message}`), stderr);
    } finally {
      await weston.stop();
    }
  });
});

const skipX = skip ?? (installed('Xwayland') ? null : missingTools(['Xwayland']));
describe('the X clients of a sway session', { skip: skipX ?? false }, () => {
  let session;
  let client;
  before(async () => {
    session = await startSession({ bg: blue, xwayland: true, extraConfig: 'for_window [class="Notepad"] floating enable' });
    client = startClient(session.env);
    assert.equal(await client.ready, 'ready');
  });
  after(async () => {
    client?.child.kill();
    await session?.stop();
  });

  test('are the window list, with their bounds; moves act on them', async () => {
    const id = await mapWindow(client, { cls: 'Notepad', title: 'notes', x: 40, y: 60, width: 200, height: 120, rgb: green });
    const probe = startProbe(session.env);
    try {
      const listed = async () => (await probe.ask('ombrix.GetDesktopWindowBounds()')).value;
      // sway maps the window on its own time.
      let list = await listed();
      for (let i = 0; i < 200 && !list.some((w) => w.name === 'Notepad'); i++) {
        await new Promise((resolve) => setTimeout(resolve, 20));
        list = await listed();
      }
      const [x, y, width, height] = await numbers(client, `geometry ${id}`);
      assert.deepEqual(
        list.filter((w) => w.name === 'Notepad'),
        [{ name: 'Notepad', left: x, top: y, width, height }],
      );
      // sway takes the size a floating X window asks for and centres it
      // on its output itself.
      await probe.ask(`ombrix.SetWindowRect(${id}, 100, 90, 240, 160, true)`);
      const [x2, y2, w2, h2] = await numbers(client, `geometry ${id}`);
      assert.deepEqual([w2, h2], [240, 160]);
      const moved = (await listed()).filter((w) => w.name === 'Notepad');
      assert.deepEqual(moved, [{ name: 'Notepad', left: x2, top: y2, width: 240, height: 160 }]);
    } finally {
      await probe.stop();
    }
  });

  test('the Windows build lists those on the primary output: the one at 0,0', async () => {
    // A second output right of the first, announced after it; a window
    // mapped while it has the focus goes there.
    await session.addOutput({ size: '320x240', x: 640, y: 0, bg: green });
    session.swaymsg('focus', 'output', 'HEADLESS-2');
    const id = await mapWindow(client, { cls: 'Notepad', title: 'beyond', x: 0, y: 0, width: 100, height: 60, rgb: blue });
    let geometry;
    for (let i = 0; i < 200; i++) {
      geometry = await numbers(client, `geometry ${id}`);
      if (geometry && geometry[0] >= 640) break;
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
    assert.ok(geometry[0] >= 640, `sway placed the window at ${geometry}`);
    const probe = startProbe(session.env);
    try {
      const names = (await probe.ask('ombrix.GetDesktopWindowBounds()')).value.map((w) => [w.name, w.left]);
      // The desktop window is HEADLESS-1 (0,0 to 640,480): a window left of
      // its right edge is listed, one beyond it is not.
      assert.ok(names.some(([name, left]) => name === 'Notepad' && left < 640), JSON.stringify(names));
      assert.ok(!names.some(([, left]) => left >= 640), JSON.stringify(names));
    } finally {
      await probe.stop();
    }
  });

  // sway draws floating windows above tiled ones, while the X server
  // stacks the last focused on top: the list goes by what the screen shows.
  test('a floating window drawn over a tiled one is listed above it', async () => {
    session.swaymsg('focus', 'output', 'HEADLESS-1');
    const floating = await mapWindow(client, { cls: 'Notepad', title: 'above', x: 0, y: 0, width: 120, height: 80, rgb: green });
    const tiled = await mapWindow(client, { cls: 'Tiled', title: 'below', x: 0, y: 0, width: 50, height: 50, rgb: [200, 30, 30] });
    // Mapped after it, the tiled window has the focus, and fills the output.
    for (let i = 0; i < 200; i++) {
      const g = await numbers(client, `geometry ${tiled}`);
      if (g && g[2] > 120) break;
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
    const [x, y, width, height] = await numbers(client, `geometry ${floating}`);
    const centre = session.grim(['-g', `${x + (width >> 1)},${y + (height >> 1)} 1x1`]);
    assert.deepEqual([...centre.rgb], green, 'the floating window shows on top');
    const probe = startProbe(session.env);
    try {
      const list = (await probe.ask('ombrix.GetDesktopWindowBounds()')).value;
      const above = list.findIndex((w) => w.name === 'Notepad' && w.left === x && w.top === y && w.width === width);
      const below = list.findIndex((w) => w.name === 'Tiled');
      assert.ok(above >= 0 && below >= 0, JSON.stringify(list));
      assert.ok(above < below, `listed topmost first: ${JSON.stringify(list)}`);
    } finally {
      await probe.stop();
    }
  });
});

// The stand-in portal's pattern as the builds' captures hold it: `monitors`
// of `width` × `height` side by side, as wide as `total` (black beyond).
function portalPattern(width, height, monitors = 1, total = width * monitors) {
  const out = Buffer.alloc(total * height * 4);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < total; x++) {
      const i = Math.floor(x / width);
      const mx = x % width;
      out.set(i < monitors ? [(mx ^ y) & 255, y & 255, (mx + 50 * i) & 255, 255] : [0, 0, 0, 255], (y * total + x) * 4);
    }
  }
  return out;
}

const skipPortal = skip ?? missingTools(['dbus-daemon', 'pipewire', 'wireplumber']);
describe('captures through the ScreenCast portal', { skip: skipPortal ?? false }, () => {
  let session;
  before(async () => {
    session = await startSession({ bg: blue });
  });
  after(() => session?.stop());
  const portalEnv = (portal) => ({ ...portal.env, OMBRIX_WAYLAND_CAPTURE: 'portal' });
  const tokenFile = (portal) => path.join(portal.stateDir, 'ombrix', 'screencast-restore-token');
  // The stand-in's restore tokens: UUIDs counted from 1.
  const fakeToken = (n) => `00000000-0000-4000-8000-${String(n).padStart(12, '0')}`;

  test('both builds capture the stream, sync and async; the restore token is kept and handed back', async () => {
    const portal = await startPortal(session, { fake: { width: 640, height: 480 } });
    try {
      const expected = portalPattern(640, 480);
      const win = captureIn(session, { env: portalEnv(portal) });
      assert.deepEqual(win.rect, [0, 0, 640, 480]);
      assertSameImage(win.sync, expected, 640);
      assertSameImage(win.async, expected, 640);
      assert.deepEqual(portal.requests().filter((r) => r.startsWith('select')), ['select types=1 persist_mode=2 restore_token=']);
      assert.equal(fs.readFileSync(tokenFile(portal), 'utf8'), `${fakeToken(1)}\n`);
      assert.equal(fs.statSync(tokenFile(portal)).mode & 0o777, 0o600);
      // The next process asks with the token the last one was given.
      const mac = captureIn(session, { macos: true, env: portalEnv(portal) });
      assertSameImage(mac.sync, expected, 640);
      assert.equal(portal.requests().filter((r) => r.startsWith('select'))[1], `select types=1 persist_mode=2 restore_token=${fakeToken(1)}`);
      assert.equal(fs.readFileSync(tokenFile(portal), 'utf8'), `${fakeToken(2)}\n`);
    } finally {
      await portal.stop();
    }
  });

  test('one session per process: later captures reuse its stream', async () => {
    const portal = await startPortal(session, { fake: { width: 640, height: 480 } });
    const probe = startProbe(portalEnv(portal));
    try {
      for (let i = 0; i < 3; i++) assert.equal((await probe.ask('capture()')).error, undefined);
      assert.equal((await probe.ask('captureAsync()')).error, undefined);
      assert.equal(portal.requests().filter((r) => r.startsWith('start')).length, 1);
    } finally {
      await probe.stop();
      await portal.stop();
    }
  });

  test('a refused dialog is an Error, said once on standard error and not asked again', async () => {
    const portal = await startPortal(session, { fake: { width: 640, height: 480, refuse: true } });
    try {
      const { status, stderr, result } = runOnScene(
        undefined,
        `(ombrix, state, report) => {
          const errors = [];
          for (let i = 0; i < 2; i++) try { ombrix.CaptureScreenSync(); } catch (e) { errors.push(e.message); }
          report(errors);
        }`,
        { env: portalEnv(portal) },
      );
      assert.equal(status, 0, stderr);
      assert.equal(result.length, 2);
      for (const message of result) {
        assert.equal(message, "the screen capture failed: the screen-sharing request was refused (the user cancelled the portal's dialog)");
      }
      const said = stderr.split('\n').filter((l) => l.includes('refused'));
      assert.deepEqual(said, ["ombrix: the screen-sharing request was refused (the user cancelled the portal's dialog)"]);
      // Asked once: the second capture does not show the dialog again.
      assert.deepEqual(portal.requests().filter((r) => r.startsWith('start')), ['start refused']);
    } finally {
      await portal.stop();
    }
  });

  test('no portal on the session bus: the desktop cannot be had, saying why', async () => {
    const portal = await startPortal(session, { fake: { width: 64, height: 64 } });
    await portal.stop();
    const { stderr, result } = runOnScene(
      'wayland',
      `(ombrix, state, report) => { try { ombrix.CaptureScreenSync(); report('captured'); } catch (e) { report(e.message); } }`,
      { env: { ...portalEnv(portal), DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/bus' } },
    );
    assert.match(result, /OMBRIX_WAYLAND_CAPTURE=portal, and no ScreenCast portal on the session bus/);
    assert.match(stderr, /ombrix: OMBRIX_WAYLAND_CAPTURE=portal, and no ScreenCast portal/);
  });

  test("Debian's xdg-desktop-portal-wlr: the capture matches grim", async (t) => {
    const portal = await startPortal(session);
    try {
      const { status, stderr, result } = runOnScene(
        undefined,
        `(ombrix, state, report) => { try { report({ bytes: [...ombrix.CaptureScreenSync().subarray(0, 8)] }); } catch (e) { report({ error: e.message }); } }`,
        { env: portalEnv(portal) },
      );
      assert.equal(status, 0, stderr);
      if (result.error && portal.logs().includes('unable to receive a valid format from wlr_screencopy')) {
        // xdg-desktop-portal-wlr 0.7 starts no cast unless screencopy
        // offers a DMA-BUF format, which headless sway offers only with a
        // render node (/dev/dri): none here.
        assert.match(stderr, /ombrix: the ScreenCast portal ended its Start request/);
        t.skip('xdg-desktop-portal-wlr cannot cast from headless sway without a DRM render node');
        return;
      }
      assert.deepEqual(result, { bytes: [...blue, 255, ...blue, 255] });
    } finally {
      await portal.stop();
    }
  });

  test('a monitor whose mode keeps changing: every capture is a whole frame of one mode or the other', async () => {
    // Each change renegotiates the stream, and PipeWire frees the buffers
    // of the old format while a capture may still hold one.
    const portal = await startPortal(session, { fake: { width: 640, height: 480, resize: 100 } });
    try {
      const { status, signal, stderr, result } = runOnScene(
        undefined,
        `(ombrix, state, report) => {
          const { createHash } = require('node:crypto');
          const seen = {};
          const end = Date.now() + 2000;
          while (Date.now() < end) {
            let key;
            try { key = createHash('sha1').update(ombrix.CaptureScreenSync()).digest('hex'); } catch (e) { key = e.message; }
            seen[key] = (seen[key] || 0) + 1;
          }
          report(seen);
        }`,
        { env: portalEnv(portal) },
      );
      assert.equal(status, 0, `${signal ?? ''} ${stderr}`);
      const sha1 = (b) => createHash('sha1').update(b).digest('hex');
      // The half-size mode is scaled up to the monitor's place.
      const half = Buffer.alloc(640 * 480 * 4);
      for (let y = 0; y < 480; y++) {
        for (let x = 0; x < 640; x++) {
          const [mx, my] = [x >> 1, y >> 1];
          half.set([(mx ^ my) & 255, my & 255, mx & 255, 255], (y * 640 + x) * 4);
        }
      }
      const full = sha1(portalPattern(640, 480));
      assert.deepEqual(Object.keys(result).sort(), [full, sha1(half)].sort(), JSON.stringify(result));
    } finally {
      await portal.stop();
    }
  });

  test('each process its own session and stream, however many capture at once or one after another', async () => {
    const portal = await startPortal(session, { fake: { width: 640, height: 480 } });
    const probes = Array.from({ length: 8 }, () => startProbe(portalEnv(portal)));
    try {
      const answers = await Promise.all(probes.map((probe) => probe.ask('capture()')));
      const expected = portalPattern(640, 480);
      for (const answer of answers) {
        assert.equal(answer.error, undefined);
        assertSameImage(answer.buffer, expected, 640);
      }
      // Every session still open, each with a node of its own.
      const nodes = portal.requests().filter((r) => r.startsWith('start')).map((r) => r.replace('start nodes=', ''));
      assert.equal(nodes.length, 8);
      assert.equal(new Set(nodes).size, 8, nodes.join(' '));
      await Promise.all(probes.map((probe) => probe.stop()));
      // And one process after another, as many as come.
      for (let i = 0; i < 6; i++) {
        const probe = startProbe(portalEnv(portal));
        probes.push(probe);
        const answer = await probe.ask('capture()');
        assert.equal(answer.error, undefined, `process ${9 + i}`);
        assertSameImage(answer.buffer, expected, 640);
        await probe.stop();
      }
    } finally {
      await Promise.all(probes.map((probe) => probe.stop()));
      await portal.stop();
    }
  });

  test("buffers that bring no frame (an empty chunk, as a cursor's move alone sends) are not taken for the frame", async () => {
    // The stand-in sends them every 20 ms between its frames, each holding
    // in its memory an older frame (or nothing yet).
    const side = 24;
    const portal = await startPortal(session, { fake: { width: 640, height: 480, square: side, cursor: true } });
    const probe = startProbe(portalEnv(portal));
    try {
      for (const step of [0, 1, 2]) {
        if (step > 0) process.kill(portal.pid, 'SIGUSR1');
        // Its frame, then a few empty buffers.
        await new Promise((resolve) => setTimeout(resolve, 300));
        const expected = portalPattern(640, 480);
        const [sx, sy] = [(37 * step) % (640 - side), (23 * step) % (480 - side)];
        for (let y = sy; y < sy + side; y++) expected.fill(255, (y * 640 + sx) * 4, (y * 640 + sx + side) * 4);
        const answer = await probe.ask('capture()');
        assert.equal(answer.error, undefined);
        assertSameImage(answer.buffer, expected, 640);
      }
    } finally {
      await probe.stop();
      await portal.stop();
    }
  });

  test('what stands at the restore token\'s name: the capture works, nothing outside is read or written, a new token is kept', async () => {
    const portal = await startPortal(session, { fake: { width: 640, height: 480 } });
    const dir = path.dirname(tokenFile(portal));
    const victim = path.join(portal.stateDir, 'victim');
    const cases = [
      { what: 'a first line that is not UTF-8', make: () => fs.writeFileSync(tokenFile(portal), Buffer.from([0xff, 0xfe, 0x41, 0x0a])), sent: [''] },
      // Asked once again, without it.
      { what: 'a token the portal refuses', make: () => fs.writeFileSync(tokenFile(portal), 'not-a-uuid\n'), sent: ['not-a-uuid invalid', ''] },
      { what: 'a link at its name', make: () => fs.symlinkSync(victim, tokenFile(portal)), sent: [''] },
      { what: 'a link at its old temporary name', make: () => fs.symlinkSync(victim, `${tokenFile(portal)}.new`), sent: [''], left: ['screencast-restore-token.new'] },
      { what: 'a FIFO', make: () => spawnSync('mkfifo', [tokenFile(portal)]), sent: [''] },
    ];
    try {
      for (const c of cases) {
        fs.rmSync(dir, { recursive: true, force: true });
        fs.mkdirSync(dir, { recursive: true, mode: 0o700 });
        fs.writeFileSync(victim, `${fakeToken(999)}\n`);
        c.make();
        const before = portal.requests().length;
        const { status, stderr, result } = runOnScene(
          undefined,
          `(ombrix, state, report) => { try { report(ombrix.CaptureScreenSync().length); } catch (e) { report(e.message); } }`,
          { env: portalEnv(portal) },
        );
        const requests = portal.requests().slice(before);
        assert.equal(status, 0, `${c.what}: ${stderr}`);
        assert.equal(result, 640 * 480 * 4, `${c.what}: ${result}`);
        const sent = requests.filter((r) => r.startsWith('select')).map((r) => r.replace('select types=1 persist_mode=2 restore_token=', ''));
        assert.deepEqual(sent, c.sent, c.what);
        assert.equal(requests.filter((r) => r.startsWith('start')).length, 1, c.what);
        assert.equal(fs.readFileSync(victim, 'utf8'), `${fakeToken(999)}\n`, c.what);
        assert.ok(fs.lstatSync(tokenFile(portal)).isFile(), c.what);
        assert.match(fs.readFileSync(tokenFile(portal), 'utf8'), /^00000000-0000-4000-8000-\d{12}\n$/, c.what);
        assert.deepEqual(fs.readdirSync(dir).sort(), ['screencast-restore-token', ...(c.left ?? [])], c.what);
      }
    } finally {
      await portal.stop();
    }
  });

  test('a kept token the portal cannot restore ends Start: the user is asked once again, without it', async () => {
    const portal = await startPortal(session, { fake: { width: 640, height: 480, endRestored: true } });
    try {
      fs.mkdirSync(path.dirname(tokenFile(portal)), { recursive: true, mode: 0o700 });
      fs.writeFileSync(tokenFile(portal), `${fakeToken(999)}\n`);
      const { status, stderr, result } = runOnScene(
        undefined,
        `(ombrix, state, report) => { try { report(ombrix.CaptureScreenSync().length); } catch (e) { report(e.message); } }`,
        { env: portalEnv(portal) },
      );
      assert.equal(status, 0, stderr);
      assert.equal(result, 640 * 480 * 4);
      const asked = portal.requests().filter((r) => /^(select|start)/.test(r)).map((r) => r.replace(/ nodes=.*/, ''));
      assert.deepEqual(asked, [`select types=1 persist_mode=2 restore_token=${fakeToken(999)}`, 'start ended', 'select types=1 persist_mode=2 restore_token=', 'start']);
      assert.equal(fs.readFileSync(tokenFile(portal), 'utf8'), `${fakeToken(1)}\n`);
    } finally {
      await portal.stop();
    }
  });

  test('a portal that answers SelectSources too late: the capture fails, the kept token stays and no second session is asked', async () => {
    const portal = await startPortal(session, { fake: { width: 640, height: 480, lateSelect: true } });
    try {
      fs.mkdirSync(path.dirname(tokenFile(portal)), { recursive: true, mode: 0o700 });
      fs.writeFileSync(tokenFile(portal), `${fakeToken(7)}\n`);
      const { status, stderr, result } = runOnScene(
        undefined,
        `(ombrix, state, report) => { try { report(ombrix.CaptureScreenSync().length); } catch (e) { report(e.message); } }`,
        { env: portalEnv(portal) },
      );
      assert.equal(status, 0, stderr);
      assert.match(String(result), /did not answer its SelectSources request/);
      assert.deepEqual(portal.requests().filter((r) => r.startsWith('select')), [`select types=1 persist_mode=2 restore_token=${fakeToken(7)}`]);
      assert.equal(fs.readFileSync(tokenFile(portal), 'utf8'), `${fakeToken(7)}\n`);
    } finally {
      await portal.stop();
    }
  });

  test('two shared monitors: each stream in its place, black where neither is', async () => {
    // The session's screen: two outputs, 640 × 480 and 400 × 480 right of
    // it (last in this group: headless sway cannot take an output away
    // again); the portal shares two 320 × 480 monitors from the left edge.
    await session.addOutput({ size: '400x480', x: 640, y: 0, bg: green });
    const portal = await startPortal(session, { fake: { width: 320, height: 480, monitors: 2 } });
    try {
      const win = captureIn(session, { env: portalEnv(portal) });
      assert.deepEqual(win.rect, [0, 0, 1040, 480]);
      const expected = portalPattern(320, 480, 2, 1040);
      assertSameImage(win.sync, expected, 1040);
      assertSameImage(win.async, expected, 1040);
    } finally {
      await portal.stop();
    }
  });
});

'use strict';
// ombrix/desktop's watch() on headless sway, over screencopy's frames with
// damage: two outputs, the second at scale 2 (and turned, in one case), an
// X client's window moved and resized across them and an output
// repainted. Once quiet, each watch's frame equals a whole capture of its
// target; every pixel that changed from one frame to the next lies in the
// later frame's damage; an output nothing changes on gives no frames; the
// compositor going away ends the watch with an Error saying so. Skipped,
// saying why, where sway, grim or XWayland is not installed.
const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { runOnScene, desktopBinding } = require('./helpers');
const { missingTools, startSession } = require('./wayland_session');
const { startClient, mapWindow } = require('./x11_display');

const moduleJs = path.resolve(__dirname, '../../desktop/module.js');
const red = [200, 30, 30];
const blue = [30, 40, 200];
const green = [30, 160, 60];

// Runs `body(desktop, { place, paint, swaymsg }, watching)` in a child on
// the session, where place(x, y, width, height) has sway put the X client's
// window there (sway keeps a floating X window where it placed it whatever
// the client asks), paint(output, hex, x, y) repaints an output's
// background until the capture shows it at (x, y), and watching(target)
// starts a watch whose settle() takes frames (the first within 10 s,
// unless none is expected) until none comes for 400 ms and says of them:
// { frames, area
// (their damage's, overlaps counted), firstArea (the first frame's
// damage's: a compositor still drawing what came before may send more
// frames after it on a loaded machine), uncovered (pixels changed from the
// frame before outside the later one's damage), wrong (pixels of the last
// frame unlike a whole capture now) }.
function onSession(session, body) {
  const { status, signal, stderr, result } = runOnScene(
    'wayland',
    `async (native, _state, report) => {
      const desktop = require(${JSON.stringify(moduleJs)}).moduleOver(native);
      const { spawnSync } = require('node:child_process');
      const swaymsg = (...words) => {
        const r = spawnSync('swaymsg', words, { encoding: 'utf8' });
        if (r.status !== 0) throw new Error('swaymsg ' + words.join(' ') + ': ' + r.stdout + r.stderr);
      };
      const place = (x, y, width, height) =>
        swaymsg('[class="Painter"] resize set ' + width + ' ' + height + ', move absolute position ' + x + ' ' + y);
      // swaybg starts anew for a background: until the capture shows it.
      const paint = async (output, hex, x, y) => {
        swaymsg('output', output, 'bg', hex, 'solid_color');
        const want = [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16));
        for (let i = 0; i < 500; i++) {
          const f = desktop.captureSync({ region: { x, y, width: 1, height: 1 } });
          const shown = [...f.data.subarray(0, 3)];
          f.release();
          if (shown.every((c, j) => c === want[j])) return;
          await new Promise((r) => setTimeout(r, 20));
        }
        throw new Error(output + ' never showed ' + hex);
      };
      const watching = (target) => {
        const it = desktop.watch(target, { maxFps: 200, maxPending: 2 });
        let waiting = null;
        let previous = null; // { bounds, data } of the frame before
        const settle = async ({ expect = true } = {}) => {
          const out = { frames: 0, area: 0, firstArea: 0, uncovered: 0, wrong: null };
          for (;;) {
            waiting = waiting || it.next();
            let timer;
            // A change may take the compositor a while on a loaded machine.
            const quiet = expect && out.frames === 0 ? 10000 : 400;
            const got = await Promise.race([waiting, new Promise((r) => { timer = setTimeout(r, quiet, null); })]);
            clearTimeout(timer);
            if (got === null) break;
            waiting = null;
            const f = got.value;
            out.frames++;
            out.area += f.damage.reduce((a, r) => a + r.width * r.height, 0);
            if (out.frames === 1) out.firstArea = out.area;
            if (previous && JSON.stringify(previous.bounds) === JSON.stringify(f.bounds)) {
              const inDamage = (x, y) => f.damage.some((r) => x >= r.x && y >= r.y && x < r.x + r.width && y < r.y + r.height);
              for (let i = 0; i < f.data.length; i += 4) {
                if (f.data.readUInt32LE(i) === previous.data.readUInt32LE(i)) continue;
                const p = i / 4;
                if (!inDamage(f.bounds.x + (p % f.width), f.bounds.y + Math.floor(p / f.width))) out.uncovered++;
              }
            }
            previous = { bounds: f.bounds, data: Buffer.from(f.data) };
            f.release();
          }
          if (previous) {
            const whole = desktop.captureSync(target);
            let n = 0;
            for (let i = 0; i < whole.data.length; i += 4) if (whole.data.readUInt32LE(i) !== previous.data.readUInt32LE(i)) n++;
            out.wrong = whole.data.length === previous.data.length ? n : 'another size';
          }
          return out;
        };
        return { it, settle, next: () => (waiting = waiting || it.next()), close: () => it.close() };
      };
      report(await (${body})(desktop, { place, paint, swaymsg }, watching));
    }`,
    { binding: desktopBinding, env: { ...session.env, OMBRIX_QUIET: '1' } },
  );
  assert.equal(signal, null, stderr);
  assert.equal(status, 0, stderr);
  return result;
}

const skip = missingTools(['Xwayland']);

describe('watch on headless sway', { skip: skip ?? false }, () => {
  let session;
  let client;
  before(async () => {
    session = await startSession({ size: '640x480', bg: red, xwayland: true, extraConfig: 'for_window [class="Painter"] floating enable' });
    await session.addOutput({ size: '400x300', x: 640, y: 0, bg: blue });
    client = startClient(session.env);
    assert.equal(await client.ready, 'ready');
    await mapWindow(client, { cls: 'Painter', x: 100, y: 100, width: 80, height: 60, rgb: green });
  });
  after(async () => {
    client?.child.kill();
    await session?.stop();
  });

  const second = [
    { what: 'at scale 2', more: ['scale', '2', 'transform', 'normal'], logical: [200, 150], paint: '#336699' },
    { what: 'at scale 2, turned 90', more: ['scale', '2', 'transform', '90'], logical: [150, 200], paint: '#996633' },
  ];
  for (const { what, more, logical, paint } of second) {
    test(`the virtual screen, the second output ${what}: frames follow moves, resizes and a repainted output; damage covers every change; idle, no frames`, async () => {
      await session.configure('HEADLESS-2', { size: '400x300', x: 640, y: 0, bg: blue, more, logical });
      const result = onSession(
        session,
        `async (desktop, { place, paint, swaymsg }, watching) => {
          place(100, 100, 80, 60);
          const w = watching(undefined);
          const out = [{ step: 'first', ...(await w.settle()) }];
          const steps = [
            ['move', () => place(120, 110, 80, 60)],
            ['resize', () => place(200, 150, 160, 40)],
            ['repaint HEADLESS-1', () => paint('HEADLESS-1', '${paint}', 0, 0)],
            ['onto the second output', () => place(700, 40, 60, 50)],
            ['half on each', () => place(600, 60, 90, 50)],
            ['idle', () => {}],
          ];
          for (const [step, change] of steps) {
            await change();
            out.push({ step, ...(await w.settle({ expect: step !== 'idle' })) });
          }
          w.close();
          return out;
        }`,
      );
      const byStep = Object.fromEntries(result.map((s) => [s.step, s]));
      const screen = (640 + logical[0]) * 480;
      const { frames, firstArea, uncovered, wrong } = byStep.first;
      assert.deepEqual({ firstArea, uncovered, wrong }, { firstArea: screen, uncovered: 0, wrong: 0 });
      assert.ok(frames >= 1);
      for (const step of ['move', 'resize', 'repaint HEADLESS-1', 'onto the second output', 'half on each']) {
        const s = byStep[step];
        assert.ok(s.frames >= 1, `${step}: no frame`);
        assert.deepEqual({ uncovered: s.uncovered, wrong: s.wrong }, { uncovered: 0, wrong: 0 }, step);
      }
      // The old and the new place of an 80 × 60 window, and what sway
      // redraws around them: a small part of the screen.
      assert.ok(byStep.move.area <= screen / 8, `a small move damaged ${byStep.move.area} pixels`);
      assert.ok(byStep['repaint HEADLESS-1'].area >= 640 * 480, `a repainted output damaged ${byStep['repaint HEADLESS-1'].area} pixels`);
      assert.deepEqual(byStep.idle, { step: 'idle', frames: 0, area: 0, firstArea: 0, uncovered: 0, wrong: 0 });
    });
  }

  test('a monitor and a region as targets: frames of their own area; changes elsewhere give none', async () => {
    await session.configure('HEADLESS-2', { size: '400x300', x: 640, y: 0, bg: blue, more: ['scale', '2', 'transform', 'normal'], logical: [200, 150] });
    const result = onSession(
      session,
      `async (desktop, { place, paint, swaymsg }, watching) => {
        place(100, 100, 80, 60);
        const targets = { scaled: { monitor: 'HEADLESS-2' }, first: { monitor: 'HEADLESS-1' }, across: { region: { x: 600, y: 20, width: 160, height: 200 } } };
        const w = Object.fromEntries(Object.entries(targets).map(([name, target]) => [name, watching(target)]));
        // The watches that should see the change first, then the others:
        // theirs is a quiet time after the change showed.
        const settleAll = async (changed) => {
          const all = await Promise.all(changed.map(async (name) => [name, await w[name].settle()]));
          for (const name of Object.keys(w).filter((n) => !changed.includes(n))) all.push([name, await w[name].settle({ expect: false })]);
          return Object.fromEntries(all);
        };
        const out = [{ step: 'first', ...(await settleAll(Object.keys(w))) }];
        const steps = [
          ['within HEADLESS-1, away from the region', () => place(140, 300, 80, 60), ['first']],
          ['into the region, on both outputs', () => place(610, 40, 80, 60), ['first', 'scaled', 'across']],
          ['within HEADLESS-2', () => place(720, 50, 40, 30), ['scaled']],
        ];
        for (const [step, change, changed] of steps) {
          change();
          out.push({ step, ...(await settleAll(changed)) });
        }
        for (const v of Object.values(w)) v.close();
        return out;
      }`,
    );
    const [first, away, into, within] = result;
    for (const name of ['scaled', 'first', 'across']) {
      assert.deepEqual([first[name].frames >= 1, first[name].wrong], [true, 0], `${name}: first frame`);
    }
    assert.equal(first.scaled.firstArea, 200 * 150);
    assert.equal(first.across.firstArea, 160 * 200);
    // A change on HEADLESS-1 outside the region: a frame of HEADLESS-1
    // alone.
    assert.deepEqual([away.first.frames > 0, away.first.wrong, away.first.uncovered], [true, 0, 0]);
    assert.deepEqual([away.scaled.frames, away.across.frames], [0, 0]);
    for (const name of ['first', 'scaled', 'across']) {
      assert.ok(into[name].frames > 0, `${name}: no frame for a move into it`);
      assert.deepEqual([into[name].wrong, into[name].uncovered], [0, 0], name);
    }
    assert.ok(within.scaled.frames > 0, 'no frame of HEADLESS-2 for a change on it');
    assert.deepEqual([within.scaled.wrong, within.scaled.uncovered], [0, 0]);
  });

  test('the virtual screen while the second output moves, changes scale and turns: once quiet, each frame equals a whole capture of the new layout', async () => {
    await session.configure('HEADLESS-2', { size: '400x300', x: 640, y: 0, bg: blue, more: ['scale', '2', 'transform', 'normal'], logical: [200, 150] });
    const result = onSession(
      session,
      `async (desktop, { place, swaymsg }, watching) => {
        place(100, 100, 80, 60);
        const w = watching(undefined);
        const out = [{ step: 'first', ...(await w.settle()) }];
        // Each change, and the second output's logical rectangle after it.
        const steps = [
          ['moved down', ['pos', '640', '120'], { x: 640, y: 120, width: 200, height: 150 }],
          ['scale 1', ['scale', '1'], { x: 640, y: 120, width: 400, height: 300 }],
          ['turned 90', ['transform', '90'], { x: 640, y: 120, width: 300, height: 400 }],
          ['as before', ['pos', '640', '0', 'scale', '2', 'transform', 'normal'], { x: 640, y: 0, width: 200, height: 150 }],
        ];
        for (const [step, words, want] of steps) {
          swaymsg('output', 'HEADLESS-2', ...words);
          const shown = () => JSON.stringify(desktop.listMonitors().find((m) => m.name === 'HEADLESS-2')?.bounds) === JSON.stringify(want);
          for (let i = 0; i < 200 && !shown(); i++) await new Promise((r) => setTimeout(r, 25));
          out.push({ step, shown: shown(), ...(await w.settle()) });
        }
        w.close();
        return out;
      }`,
    );
    for (const s of result) {
      assert.ok(s.frames >= 1, `${s.step}: no frame`);
      assert.deepEqual({ shown: s.shown ?? true, wrong: s.wrong }, { shown: true, wrong: 0 }, s.step);
    }
  });

  // Last: it ends the session. (sway 1.7's headless outputs cannot be
  // turned off; an output removed is the test compositor's case.)
  test('a compositor that goes away mid-watch ends the watch with an Error saying so', () => {
    const result = onSession(
      session,
      `async (desktop, sway, watching) => {
        const w = watching(undefined);
        const first = await w.settle();
        const waiting = w.next();
        process.kill(${session.pid}, 'SIGTERM');
        let error = null;
        try {
          const got = await waiting;
          error = { resolved: got.done ? 'done' : 'a frame' };
        } catch (e) {
          error = { name: e.constructor.name, code: e.code, message: e.message };
        }
        return { first: first.frames, error, after: await w.it.next() };
      }`,
    );
    assert.ok(result.first >= 1);
    assert.deepEqual(result.error, {
      name: 'Error',
      code: 'ERR_NO_DISPLAY',
      message: `ombrix: the screen can no longer be watched: the Wayland compositor "${session.env.WAYLAND_DISPLAY}" closed the connection`,
    });
    assert.deepEqual(result.after, { done: true });
  });
});

'use strict';
// ombrix/desktop's watch() through the ScreenCast portal (the tests'
// stand-in portal, on a private session bus with PipeWire, beside headless
// sway): frames come only when the stream sends a frame, their damage is
// what the stream's damage metadata names (all of the target without it),
// and the pixels once the stream is quiet equal both a whole capture and
// the stand-in's own picture, through moves of its square and mode
// changes. Skipped, saying why, where a program it needs is not installed
// (failing instead under CI).
const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { onDesktop } = require('./helpers');
const { missingTools, startSession, startPortal } = require('./wayland_session');

const side = 24; // the stand-in's square
const [width, height] = [640, 480];

// What the child does with the watch: the frames that come, the first
// within `firstMs`, until none comes for `quietMs` (or for `firstMs`, while
// the last one does not yet show what `shows` wants), and the checks of
// the last one against a whole capture of the same moment and against the
// stand-in's picture (of `monitors` side by side).
const childHelpers = (monitors = 1) => `
  const quietMs = 300;
  const monitors = ${monitors};
  const inside = (rects, x, y) => rects.some((r) => x >= r.x && y >= r.y && x < r.x + r.width && y < r.y + r.height);
  // The stand-in's picture at logical pixel (x, y), red, green, blue,
  // alpha: monitor i's pattern, or its white square, in a frame of fw x fh
  // (a half mode is scaled up: each logical pixel shows the frame pixel
  // under it).
  const truth = (x, y, step, fw, fh) => {
    const i = Math.floor(x / ${width});
    const [px, py] = [Math.floor((x - i * ${width}) * fw / ${width}), Math.floor(y * fh / ${height})];
    const [sx, sy] = [(37 * step) % (fw - ${side}), (23 * step) % (fh - ${side})];
    if (px >= sx && py >= sy && px < sx + ${side} && py < sy + ${side}) return 0xffffffff;
    return ((((px ^ py) & 255) | ((py & 255) << 8) | (((px + 50 * i) & 255) << 16)) + 0xff000000) >>> 0;
  };
  let pendingNext = null;
  const settle = async (it, firstMs = 5000, shows = () => true) => {
    const frames = [];
    for (;;) {
      pendingNext = pendingNext || it.next();
      let timer;
      const waitMs = frames.length > 0 && shows(frames[frames.length - 1]) ? quietMs : firstMs;
      const got = await Promise.race([pendingNext, new Promise((r) => { timer = setTimeout(r, waitMs, null); })]);
      clearTimeout(timer);
      if (got === null) return frames;
      pendingNext = null;
      if (got.done) return frames;
      // A stream that never goes quiet ends the wait all the same.
      if (frames.length >= 100) return frames;
      frames.push({ data: Buffer.from(got.value.data), damage: got.value.damage, bounds: got.value.bounds, stride: got.value.stride });
      got.value.release();
    }
  };
  // Whether a frame shows the stand-in's picture at \`step\`.
  const showsTruth = (step, fw, fh) => (f) => {
    for (let y = 0; y < f.bounds.height; y++) {
      for (let x = 0; x < f.bounds.width; x++) {
        if (f.data.readUInt32LE(y * f.stride + x * 4) !== truth(f.bounds.x + x, f.bounds.y + y, step, fw, fh)) return false;
      }
    }
    return true;
  };
  // How the frames after \`before\` (the pixels of the frame before) fare:
  // pixels unlike a whole capture, unlike the stand-in's picture, changed
  // but outside every damage since \`before\`; the damaged area (counted
  // with overlaps), and whether the damage covers all of the target.
  const check = (before, frames, target, step, fw, fh) => {
    if (frames.length === 0) return { result: 'no frame' };
    const last = frames[frames.length - 1];
    const whole = desktop.captureSync(target);
    const damage = frames.flatMap((f) => f.damage);
    let wrong = 0, untrue = 0, outside = 0, uncovered = 0;
    for (let y = 0; y < last.bounds.height; y++) {
      for (let x = 0; x < last.bounds.width; x++) {
        const i = y * last.stride + x * 4;
        const v = last.data.readUInt32LE(i);
        const [sx, sy] = [last.bounds.x + x, last.bounds.y + y];
        if (v !== whole.data.readUInt32LE(i)) wrong++;
        if (v !== truth(sx, sy, step, fw, fh)) untrue++;
        const damaged = inside(damage, sx, sy);
        if (!damaged) uncovered++;
        if (before && v !== before.readUInt32LE(i) && !damaged) outside++;
      }
    }
    const area = damage.reduce((a, r) => a + r.width * r.height, 0);
    return { wrong, untrue, outside, area, whole: uncovered === 0 };
  };
`;

const skip = missingTools() ?? missingTools(['dbus-daemon', 'pipewire', 'wireplumber']);
describe('watch through the ScreenCast portal', { skip: skip ?? false }, () => {
  let session;
  before(async () => {
    session = await startSession({ size: `${width}x${height}` });
  });
  after(() => session?.stop());
  const portalEnv = (portal) => ({ ...portal.env, OMBRIX_WAYLAND_CAPTURE: 'portal', OMBRIX_QUIET: '1' });

  // The stand-in's events, in order: its square's steps (SIGUSR1) and mode
  // changes (SIGUSR2, between 640 x 480 and 320 x 240).
  const events = ['step', 'step', 'step', 'mode', 'step', 'step', 'mode', 'step'];

  // Runs the events against a watch of each target; returns, for each
  // target, the first frame's check and each event's.
  function watchThrough(portal, targets, { monitors = 1, steps = events } = {}) {
    return onDesktop(
      undefined,
      `async (desktop, report) => {
        ${childHelpers(monitors)}
        const pid = ${portal.pid};
        const out = [];
        // The stand-in's state, which carries over from one target to the
        // next.
        const now = { step: 0, half: false, fw: ${width}, fh: ${height} };
        for (const target of ${JSON.stringify(targets)}) {
          const it = desktop.watch(target === null ? undefined : target, { maxFps: 200 });
          const firstFrames = await settle(it, 5000, showsTruth(now.step, now.fw, now.fh));
          const r = { target, first: check(null, firstFrames, target === null ? undefined : target, now.step, now.fw, now.fh), firstDamage: firstFrames[0].damage, events: [] };
          let before = firstFrames[firstFrames.length - 1].data;
          for (const event of ${JSON.stringify(steps)}) {
            if (event === 'step') { now.step++; process.kill(pid, 'SIGUSR1'); }
            else { now.half = !now.half; process.kill(pid, 'SIGUSR2'); }
            [now.fw, now.fh] = now.half ? [${width / 2}, ${height / 2}] : [${width}, ${height}];
            // A step whose squares, old and new, lie outside the target
            // brings no frame.
            const k = 2 * ${width} / now.fw;
            const meets = event === 'mode' || [now.step - 1, now.step].some((step) => [...Array(monitors).keys()].some((i) => {
              const [sx, sy] = [i * ${width} + ((37 * step) % (now.fw - ${side})) * k / 2, ((23 * step) % (now.fh - ${side})) * k / 2];
              const a = target === null ? { x: 0, y: 0, width: monitors * ${width}, height: ${height} } : target.region;
              return sx < a.x + a.width && sy < a.y + a.height && sx + ${side} * k / 2 > a.x && sy + ${side} * k / 2 > a.y;
            }));
            const frames = await settle(it, meets ? 5000 : 1000, showsTruth(now.step, now.fw, now.fh));
            r.events.push({ event, half: now.half, meets, ...check(before, frames, target === null ? undefined : target, now.step, now.fw, now.fh) });
            if (frames.length > 0) before = frames[frames.length - 1].data;
          }
          it.close();
          pendingNext = null;
          out.push(r);
        }
        report(out);
      }`,
      { env: portalEnv(portal) },
    );
  }

  // Asserts what watchThrough saw of `monitors` side by side: each frame
  // right, a step's damage its squares' places, a mode change's all.
  function assertFollows(result, monitors = 1) {
    for (const r of result) {
      // The first frame is the whole target (and the stream's first
      // frames, all new, may bring more of it).
      assert.deepEqual([r.first.wrong, r.first.untrue, r.first.whole], [0, 0, true], JSON.stringify(r.target));
      assert.deepEqual(r.firstDamage, [r.target?.region ?? { x: 0, y: 0, width: monitors * width, height }]);
      for (const e of r.events) {
        const what = `${JSON.stringify(r.target)} ${JSON.stringify(e)}`;
        if (!e.meets) {
          assert.equal(e.result, 'no frame', what);
          continue;
        }
        assert.deepEqual([e.wrong, e.untrue, e.outside], [0, 0, 0], what);
        if (e.event === 'mode') {
          assert.ok(e.whole, what);
        } else {
          // Two squares on each monitor, each scaled up (and rounded
          // outwards) in the half mode.
          const scaled = e.half ? 2 * side + 2 : side;
          assert.ok(e.area > 0 && e.area <= monitors * 2 * scaled * scaled, what);
        }
      }
    }
  }

  // A producer that names the whole frame after a mode change, and one
  // that names only what it drew (a new format is all new all the same).
  for (const damage of [undefined, 'square-only']) {
    test(`the stream's damage${damage ? ` (${damage})` : ''}: a moving square damages its old and new places; a mode change, all; the pixels equal a whole capture and the stand-in's picture`, async () => {
      const portal = await startPortal(session, { fake: { width, height, square: side, damage } });
      try {
        const region = { x: 20, y: 10, width: 300, height: 200 };
        assertFollows(watchThrough(portal, [null, { region }]));
      } finally {
        await portal.stop();
      }
    });
  }

  test("two monitors side by side, a stream each: each stream's damage lands in its monitor's place", async () => {
    const wide = await startSession({ size: `${2 * width}x${height}` });
    const portal = await startPortal(wide, { fake: { width, height, square: side, monitors: 2 } });
    try {
      // The screen, and a region across the two monitors' edge.
      const region = { x: width - 200, y: 0, width: 400, height: 300 };
      // Steps only: with two streams the stand-in's first stream takes one
      // mode change, and no later one.
      assertFollows(watchThrough(portal, [null, { region }], { monitors: 2, steps: ['step', 'step', 'step', 'step', 'step'] }), 2);
    } finally {
      await portal.stop();
      await wide.stop();
    }
  });

  test("a producer whose first frame of each format reaches nobody, and that sends frames only on change: the watch asks it for a frame, through the stream's start and its mode changes", async () => {
    // As when the frame goes out as the link (re)starts, before the
    // consumer runs: the producer takes it as sent and sends no other
    // until something changes, or it is asked.
    const portal = await startPortal(session, { fake: { width, height, square: side, loseFirst: true } });
    try {
      assertFollows(watchThrough(portal, [null], { steps: ['mode', 'step', 'mode', 'step'] }));
    } finally {
      await portal.stop();
    }
  });

  for (const damage of ['none', 'empty']) {
    test(`a stream whose frames name no damage (damage metadata ${damage === 'none' ? 'not offered' : 'empty'}): each frame's damage is the whole target`, async () => {
      const portal = await startPortal(session, { fake: { width, height, square: side, damage } });
      try {
        const [r] = watchThrough(portal, [null]);
        assert.deepEqual([r.first.wrong, r.first.untrue, r.first.whole], [0, 0, true]);
        for (const e of r.events) {
          assert.deepEqual([e.wrong, e.untrue, e.outside, e.whole], [0, 0, 0, true], JSON.stringify(e));
        }
      } finally {
        await portal.stop();
      }
    });
  }

  test('a quiet stream gives no frame (its buffers that bring none are skipped); close() ends the watch, and watches opened and closed leave no thread or descriptor behind', async () => {
    // Between frames the stand-in sends empty buffers, as for a cursor's
    // move: they bring no frame, no damage, and hold an older frame.
    const portal = await startPortal(session, { fake: { width, height, square: side, cursor: true } });
    try {
      const result = onDesktop(
        undefined,
        `async (desktop, report) => {
          ${childHelpers()}
          const fs = require('node:fs');
          const counts = () => ({ threads: fs.readdirSync('/proc/self/task').length, fds: fs.readdirSync('/proc/self/fd').length });
          const out = { rounds: [] };
          for (let round = 0; round < 3; round++) {
            const it = desktop.watch(undefined, { maxFps: 200 });
            pendingNext = null;
            const first = await settle(it);
            // Quiet: nothing comes for a second more.
            pendingNext = it.next();
            let timer;
            const idle = await Promise.race([pendingNext, new Promise((r) => { timer = setTimeout(r, 1000, 'none'); })]);
            clearTimeout(timer);
            it.close();
            const ended = await pendingNext;
            out.rounds.push({ frames: first.length, idle: idle === 'none' ? 'none' : 'a frame', ended: ended.done, after: await it.next(), ...counts() });
          }
          // A step after every watch closed: captures still see it.
          process.kill(${portal.pid}, 'SIGUSR1');
          await new Promise((r) => setTimeout(r, quietMs));
          out.capture = check(null, [{ ...desktop.captureSync(), damage: [] }], undefined, 1, ${width}, ${height});
          report(out);
        }`,
        { env: portalEnv(portal) },
      );
      for (const r of result.rounds) {
        assert.ok(r.frames >= 1, JSON.stringify(r));
        assert.equal(r.idle, 'none');
        assert.equal(r.ended, true);
        assert.deepEqual(r.after, { done: true });
      }
      const [first, ...later] = result.rounds;
      for (const r of later) assert.deepEqual({ threads: r.threads, fds: r.fds }, { threads: first.threads, fds: first.fds });
      assert.deepEqual([result.capture.wrong, result.capture.untrue], [0, 0]);
    } finally {
      await portal.stop();
    }
  });

  test('a monitor whose mode keeps changing under a watch: every frame is whole, of one mode or the other', async () => {
    // The stream renegotiates every 100 ms and frees its buffers while the
    // watch reads them.
    const portal = await startPortal(session, { fake: { width, height, resize: 100 } });
    try {
      const result = onDesktop(
        undefined,
        `async (desktop, report) => {
          const { createHash } = require('node:crypto');
          const seen = {};
          const it = desktop.watch(undefined, { maxFps: 1000, maxPending: 1 });
          const end = Date.now() + 2000;
          while (Date.now() < end) {
            const { value } = await it.next();
            const key = createHash('sha1').update(value.data).digest('hex');
            seen[key] = (seen[key] || 0) + 1;
            value.release();
          }
          it.close();
          report(seen);
        }`,
        { env: portalEnv(portal) },
      );
      const { createHash } = require('node:crypto');
      const sha1 = (b) => createHash('sha1').update(b).digest('hex');
      const picture = (fw, fh) => {
        const out = Buffer.alloc(width * height * 4);
        for (let y = 0; y < height; y++) {
          for (let x = 0; x < width; x++) {
            const [px, py] = [Math.floor((x * fw) / width), Math.floor((y * fh) / height)];
            out.set([(px ^ py) & 255, py & 255, px & 255, 255], (y * width + x) * 4);
          }
        }
        return out;
      };
      const modes = [sha1(picture(width, height)), sha1(picture(width / 2, height / 2))];
      assert.ok(Object.keys(result).length > 0);
      for (const key of Object.keys(result)) assert.ok(modes.includes(key), JSON.stringify(result));
    } finally {
      await portal.stop();
    }
  });
});

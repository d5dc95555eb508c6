'use strict';
// ombrix/desktop's watch() on a live X display (an Xvfb of the test's
// own), over DAMAGE: while windows move and resize and the root is
// painted, the frame once the display is quiet equals a whole capture, and
// the damage of a small move is a small part of the screen. Skipped,
// saying why, where Xvfb is not installed.
const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { runOnScene, desktopBinding, windowsBinding } = require('./helpers');
const { installed, missing, startDisplay, mapWindow } = require('./x11_display');

const moduleJs = path.resolve(__dirname, '../../desktop/module.js');
const x11DisplayJs = path.resolve(__dirname, 'x11_display.js');

const skip = missing() ?? (installed('xsetroot') ? false : 'xsetroot not installed');
describe('watch on a live X display', { skip }, () => {
  let d;
  let redId;
  before(async () => {
    d = await startDisplay({ size: '640x480' });
    redId = await mapWindow(d.client, { cls: 'Red', x: 100, y: 100, width: 80, height: 60, rgb: [200, 30, 30] });
    await mapWindow(d.client, { cls: 'Green', x: 300, y: 200, width: 120, height: 90, rgb: [30, 160, 60] });
  });
  after(() => d?.stop());

  test('frames follow moves, resizes and a painted root; once quiet the frame equals a whole capture; a small move damages a small area', () => {
    const { status, signal, stderr, result } = runOnScene(
      'x11',
      `async (native, _state, report) => {
        const desktop = require(${JSON.stringify(moduleJs)}).moduleOver(native);
        const windows = require(${JSON.stringify(windowsBinding)});
        const { spawnSync } = require('node:child_process');
        const it = desktop.watch(undefined, { maxFps: 200, maxPending: 2 });
        let pendingNext = null;
        // Frames until none comes for 250 ms: the last one, and the area
        // the damage of all of them covers (counted with overlaps).
        const settle = async () => {
          let last = null, area = 0;
          for (;;) {
            pendingNext = pendingNext || it.next();
            let timer;
            const got = await Promise.race([pendingNext, new Promise((r) => { timer = setTimeout(r, 250, null); })]);
            clearTimeout(timer);
            if (got === null) return { last, area };
            pendingNext = null;
            if (last) last.release();
            last = got.value;
            area += last.damage.reduce((a, r) => a + r.width * r.height, 0);
          }
        };
        const differing = (frame) => {
          const whole = desktop.captureSync();
          let n = 0;
          for (let i = 0; i < whole.data.length; i += 4) if (whole.data.readUInt32LE(i) !== frame.data.readUInt32LE(i)) n++;
          return n;
        };
        const out = [];
        const first = await settle();
        out.push({ step: 'first', wrong: differing(first.last), area: first.area });
        first.last.release();
        const steps = [
          ['move', () => windows.SetWindowRect(${redId}, 110, 104, 80, 60, true)],
          ['resize', () => windows.SetWindowRect(${redId}, 200, 150, 160, 40, true)],
          ['paint the root', () => spawnSync('xsetroot', ['-solid', '#336699'])],
          ['move over the other', () => windows.SetWindowRect(${redId}, 320, 220, 160, 40, true)],
        ];
        for (const [step, change] of steps) {
          change();
          const s = await settle();
          out.push({ step, wrong: s.last ? differing(s.last) : 'no frame', area: s.area });
          if (s.last) s.last.release();
        }
        it.close();
        report(out);
      }`,
      { binding: desktopBinding, env: { ...d.env, OMBRIX_QUIET: '1' } },
    );
    assert.equal(signal, null, stderr);
    assert.equal(status, 0, stderr);
    const screen = 640 * 480;
    assert.deepEqual(result.map(({ step, wrong }) => ({ step, wrong })), [
      'first', 'move', 'resize', 'paint the root', 'move over the other',
    ].map((step) => ({ step, wrong: 0 })));
    assert.equal(result[0].area, screen);
    // The old and the new place of an 80 × 60 window, give or take.
    assert.ok(result[1].area <= 4 * 80 * 60, `a small move damaged ${result[1].area} pixels`);
    assert.ok(result[3].area >= screen * 0.9, `a painted root damaged only ${result[3].area} pixels`);
  });

  test('changes made while maxPending frames are held merge into the next frame: no damage lost, the frame equals a whole capture', () => {
    const { status, signal, stderr, result } = runOnScene(
      'x11',
      `async (native, _state, report) => {
        const desktop = require(${JSON.stringify(moduleJs)}).moduleOver(native);
        const windows = require(${JSON.stringify(windowsBinding)});
        const it = desktop.watch(undefined, { maxFps: 200, maxPending: 1 });
        const inside = (rects, x, y) => rects.some((r) => x >= r.x && y >= r.y && x < r.x + r.width && y < r.y + r.height);
        const out = [];
        let seed = 11;
        const random = (n) => { seed = (seed * 1103515245 + 12345) % 2147483648; return seed % n; };
        let held = (await it.next()).value;
        // A next() that did not settle in time is awaited by the next look.
        let pendingNext = null;
        for (let round = 0; round < 8; round++) {
          const before = Buffer.from(held.data);
          // Moves while the one frame maxPending allows is held.
          for (let k = 0; k < 3; k++) windows.SetWindowRect(${redId}, random(560), random(420), 20 + random(60), 20 + random(40), true);
          await new Promise((r) => setTimeout(r, 30));
          held.release();
          // The frames that follow until the display is quiet, their damage
          // together; the last checked against the held one and a whole
          // capture.
          const damage = [];
          let last = null;
          for (;;) {
            pendingNext = pendingNext || it.next();
            let timer;
            const got = await Promise.race([pendingNext, new Promise((r) => { timer = setTimeout(r, last ? 250 : 5000, null); })]);
            clearTimeout(timer);
            if (got === null) break;
            pendingNext = null;
            if (last) last.release();
            last = got.value;
            damage.push(...last.damage);
          }
          if (!last) { out.push('no frame'); break; }
          const whole = desktop.captureSync();
          let wrong = 0, lost = 0;
          for (let i = 0; i < whole.data.length; i += 4) {
            const p = i / 4, x = p % 640, y = Math.floor(p / 640);
            if (whole.data.readUInt32LE(i) !== last.data.readUInt32LE(i)) wrong++;
            if (before.readUInt32LE(i) !== last.data.readUInt32LE(i) && !inside(damage, x, y)) lost++;
          }
          whole.release();
          out.push({ wrong, lost });
          held = last;
        }
        held.release();
        it.close();
        report(out);
      }`,
      { binding: desktopBinding, env: { ...d.env, OMBRIX_QUIET: '1' } },
    );
    assert.equal(signal, null, stderr);
    assert.equal(status, 0, stderr);
    assert.deepEqual(result, Array(8).fill({ wrong: 0, lost: 0 }));
  });

  test('an idle watch makes no call for frames; another client\'s paint wakes it; the thread that reads the display\'s events runs only until close()', () => {
    const { status, signal, stderr, result } = runOnScene(
      'x11',
      `async (native, _state, report) => {
        const fs = require('node:fs');
        const { spawnSync } = require('node:child_process');
        // The module over a binding that counts the calls that look for frames.
        let calls = 0;
        const counted = { ...native };
        for (const name of ['watchPoll', 'watchNext']) counted[name] = (...args) => (calls++, native[name](...args));
        const desktop = require(${JSON.stringify(moduleJs)}).moduleOver(counted);
        const threads = () => fs.readdirSync('/proc/self/task').map((t) => {
          try { return fs.readFileSync('/proc/self/task/' + t + '/comm', 'utf8').trim(); } catch { return ''; }
        }).filter((name) => name === 'ombrix-x11-read').length;
        const eventfds = () => fs.readdirSync('/proc/self/fd').filter((fd) => {
          try { return fs.readlinkSync('/proc/self/fd/' + fd) === 'anon_inode:[eventfd]'; } catch { return false; }
        }).length;
        desktop.captureSync().release();
        const before = { threads: threads(), eventfds: eventfds() };
        const it = desktop.watch(undefined, { maxFps: 200 });
        (await it.next()).value.release();
        const during = { threads: threads(), eventfds: eventfds() };
        const next = it.next();
        const within = (ms) => {
          let timer;
          return Promise.race([next.then(() => 'a frame'), new Promise((r) => { timer = setTimeout(r, ms, 'none'); })])
            .finally(() => clearTimeout(timer));
        };
        // The server's first events (RandR's answer to being listened to)
        // may still wake it once; then nothing does.
        const quiet = await within(200);
        const idleFrom = calls;
        const idle = quiet === 'none' ? await within(300) : quiet;
        const idleCalls = calls - idleFrom;
        spawnSync('xsetroot', ['-solid', '#663399']);
        const painted = (await next).value;
        const whole = desktop.captureSync();
        const same = whole.data.equals(painted.data);
        painted.release();
        it.close();
        const after = { threads: threads(), eventfds: eventfds() };
        // A watch dropped unclosed, no next() waiting, is collected and
        // closed: its thread goes too.
        await (async () => {
          const dropped = desktop.watch(undefined, { maxFps: 200 });
          (await dropped.next()).value.release();
        })();
        const whileDropped = threads();
        for (let i = 0; i < 10 && threads() > 0; i++) {
          global.gc();
          await new Promise((r) => setTimeout(r, 20));
        }
        report({ before, during, after, idle, idleCalls, same, collected: [whileDropped, threads()] });
      }`,
      { binding: desktopBinding, env: { ...d.env, OMBRIX_QUIET: '1' } },
    );
    assert.equal(signal, null, stderr);
    assert.equal(status, 0, stderr);
    assert.equal(result.idle, 'none');
    assert.equal(result.idleCalls, 0, 'an idle watch looked for frames: ' + JSON.stringify(result));
    assert.equal(result.same, true, 'the frame after the paint differs from a whole capture');
    assert.deepEqual(result.before.threads, 0);
    assert.equal(result.during.threads, 1);
    assert.ok(result.during.eventfds > result.before.eventfds, JSON.stringify(result));
    assert.deepEqual(result.after, result.before);
    assert.deepEqual(result.collected, [1, 0]);
  });
  test('a drawing reported in many rectangles reaches a frame whole: each frame right after a paint or a move and resize equals a whole capture', () => {
    const { status, signal, stderr, result } = runOnScene(
      'x11',
      `async (native, _state, report) => {
        const { startClient, mapWindow } = require(${JSON.stringify(x11DisplayJs)});
        const desktop = require(${JSON.stringify(moduleJs)}).moduleOver(native);
        const client = startClient(process.env);
        await client.ready;
        // A window under a grid of small ones, and one over the grid:
        // painting the first damages the screen around every window of
        // the grid, hundreds of rectangles, more than the server sends in
        // one write; moving and resizing the other repaints each window
        // it uncovers, one report of the server's each, copies what it
        // shows and paints what it grew by.
        const under = await mapWindow(client, { cls: 'Under', x: 0, y: 0, width: 640, height: 480, rgb: [30, 160, 60] });
        await client.ask('many 300 Grid');
        const over = await mapWindow(client, { cls: 'Over', x: 40, y: 40, width: 200, height: 120, rgb: [200, 50, 50] });
        const drawings = {
          paint: (n) => 'paint ' + under + ' ' + (n % 2 ? '2850dc' : 'e6e6e6'),
          move: (n) => 'move ' + over + ' ' + (n % 2 ? '40 40 200 120' : '300 250 260 90'),
        };
        const it = desktop.watch(undefined, { maxFps: 1000 });
        (await it.next()).value.release();
        const differing = [];
        for (let i = 0; i < 80; i++) {
          const kind = i % 2 ? 'move' : 'paint';
          await client.ask(drawings[kind](i >> 1));
          const frame = (await it.next()).value;
          const whole = desktop.captureSync();
          if (!whole.data.equals(frame.data)) differing.push({ step: i, kind, damage: frame.damage.length });
          whole.release();
          frame.release();
        }
        it.close();
        const gone = new Promise((r) => client.child.once('exit', r));
        client.child.stdin.end('quit\\n');
        await gone;
        report(differing);
      }`,
      { binding: desktopBinding, env: { ...d.env, OMBRIX_QUIET: '1' } },
    );
    assert.equal(signal, null, stderr);
    assert.equal(status, 0, stderr);
    assert.deepEqual(result, [], 'frames made of part of a drawing: ' + JSON.stringify(result));
  });
});

describe('watches opened and closed on several threads at once', { skip }, () => {
  let d;
  before(async () => {
    d = await startDisplay({ size: '320x240' });
  });
  after(() => d?.stop());

  // Each open starts the display's damage reports unless another watch
  // has them; each close stops them unless another is left.
  test('the watches still open afterwards hear the next paint; none crashes', () => {
    const { status, signal, stderr, result } = runOnScene(
      'x11',
      `async (native, _state, report) => {
        const { spawnSync } = require('node:child_process');
        const { Worker } = require('node:worker_threads');
        const desktop = require(${JSON.stringify(moduleJs)}).moduleOver(native);
        const rounds = 600;
        // Each Worker churns, then opens a watch it keeps and reports
        // whether the paint reached it.
        const keeper = \`
          const { parentPort, workerData } = require('node:worker_threads');
          const desktop = require(${JSON.stringify(moduleJs)}).moduleOver(require(${JSON.stringify(desktopBinding)}));
          (async () => {
            for (let i = 0; i < workerData; i++) desktop.watch().close();
            const it = desktop.watch(undefined, { maxFps: 1000 });
            (await it.next()).value.release();
            parentPort.postMessage('watching');
            const painted = await it.next();
            parentPort.postMessage(painted.value.damage.length > 0 ? 'painted' : 'no damage');
            it.close();
          })();
        \`;
        const workers = [0, 1, 2].map(() => new Worker(keeper, { eval: true, workerData: rounds }));
        const said = workers.map((w) => {
          const messages = [];
          const watching = new Promise((resolve, reject) => {
            w.on('message', (m) => { messages.push(m); if (m === 'watching') resolve(); });
            w.once('error', reject);
          });
          return { watching, messages, ended: new Promise((resolve) => w.once('exit', resolve)) };
        });
        for (let i = 0; i < rounds; i++) desktop.watch().close();
        const it = desktop.watch(undefined, { maxFps: 1000 });
        (await it.next()).value.release();
        await Promise.all(said.map((s) => s.watching));
        spawnSync('xsetroot', ['-solid', '#225588']);
        let timer;
        const main = await Promise.race([
          it.next().then((r) => (r.value.damage.length > 0 ? 'painted' : 'no damage')),
          new Promise((resolve) => { timer = setTimeout(resolve, 5000, 'no frame within 5 s'); }),
        ]);
        clearTimeout(timer);
        it.close();
        const deadline = setTimeout(() => workers.forEach((w) => w.terminate()), 5000);
        await Promise.all(said.map((s) => s.ended));
        clearTimeout(deadline);
        report({ main, workers: said.map((s) => s.messages[1] || 'no frame within 5 s') });
      }`,
      { binding: desktopBinding, env: { ...d.env, OMBRIX_QUIET: '1' } },
    );
    assert.equal(signal, null, stderr);
    assert.equal(status, 0, stderr);
    assert.deepEqual(result, { main: 'painted', workers: ['painted', 'painted', 'painted'] });
  });
});

describe('watch on a live X display that goes away', { skip }, () => {
  test('a waiting next() rejects with ERR_NO_DISPLAY as the server ends, and the watch is then done', async () => {
    const d = await startDisplay({ size: '320x240' });
    try {
      const { status, signal, stderr, result } = runOnScene(
        'x11',
        `async (native, _state, report) => {
          const desktop = require(${JSON.stringify(moduleJs)}).moduleOver(native);
          const it = desktop.watch(undefined, { maxFps: 200 });
          (await it.next()).value.release();
          const waiting = it.next();
          process.kill(${d.serverPid}, 'SIGTERM');
          const got = await waiting.then((r) => ({ resolved: r.done }), (e) => ({ code: e.code }));
          report({ got, after: await it.next() });
        }`,
        { binding: desktopBinding, env: { ...d.env, OMBRIX_QUIET: '1' } },
      );
      assert.equal(signal, null, stderr);
      assert.equal(status, 0, stderr);
      assert.deepEqual(result, { got: { code: 'ERR_NO_DISPLAY' }, after: { done: true } });
    } finally {
      await d.stop();
    }
  });
});

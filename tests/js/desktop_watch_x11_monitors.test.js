'use strict';
// ombrix/desktop's watch() on a live X display (an Xvfb of the test's own)
// while RandR's monitors and the screen's size change under it: a watch of
// the virtual screen and one of a monitor, while windows move and resize
// and the root is painted. After every change the newest frame of each
// equals a whole capture of its target (a monitor partly off a shrunk
// screen shows nothing there); a monitor deleted ends its watch with
// ERR_MONITOR_GONE, and a screen that shrinks or grows gives a frame of its
// new size, all of it damaged. Skipped, saying why, where Xvfb or xrandr is not installed.
const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const { runOnScene, desktopBinding, windowsBinding } = require('./helpers');
const { missing, startDisplay, mapWindow } = require('./x11_display');

const moduleJs = require('node:path').resolve(__dirname, '../../desktop/module.js');

const skip = missing({ tools: ['xrandr', 'xsetroot'] }) ?? false;
describe('watch while monitors and the screen size change', { skip }, () => {
  let d;
  let redId;
  before(async () => {
    d = await startDisplay({ size: '640x480' });
    for (const args of [
      ['--setmonitor', 'Left', '320/100x480/100+0+0', 'none'],
      ['--setmonitor', 'Right', '320/100x480/100+320+0', 'none'],
    ]) {
      const r = spawnSync('xrandr', args, { env: d.env, encoding: 'utf8' });
      assert.equal(r.status, 0, r.stderr);
    }
    redId = await mapWindow(d.client, { cls: 'Red', x: 360, y: 60, width: 80, height: 60, rgb: [200, 30, 30] });
    await mapWindow(d.client, { cls: 'Green', x: 100, y: 100, width: 120, height: 90, rgb: [30, 160, 60] });
  });
  after(() => d?.stop());

  test('each watch\'s newest frame equals a whole capture after every change; a deleted monitor ends its watch; a resized screen gives a whole frame of its size', () => {
    const { status, signal, stderr, result } = runOnScene(
      'x11',
      `async (native, _state, report) => {
        const desktop = require(${JSON.stringify(moduleJs)}).moduleOver(native);
        const windows = require(${JSON.stringify(windowsBinding)});
        const { spawnSync } = require('node:child_process');
        const run = (program, ...args) => spawnSync(program, args, { stdio: 'ignore' });
        // A watch and its newest frame. settle() takes frames until none
        // comes for 250 ms (the first may take longer: a loaded machine),
        // and says what each was; an error ends the watch.
        const watcher = (target) => {
          const it = desktop.watch(target, { maxFps: 200, maxPending: 2 });
          const w = { target, latest: null, error: null, pendingNext: null };
          w.settle = async (firstWait) => {
            const frames = [];
            while (w.error === null) {
              w.pendingNext = w.pendingNext || it.next().catch((e) => ({ error: e }));
              let timer;
              const wait = frames.length === 0 ? firstWait : 250;
              const got = await Promise.race([w.pendingNext, new Promise((r) => { timer = setTimeout(r, wait, null); })]);
              clearTimeout(timer);
              if (got === null) break;
              w.pendingNext = null;
              if (got.error) {
                w.error = { code: got.error.code, message: got.error.message };
                break;
              }
              if (got.done) break;
              if (w.latest) w.latest.release();
              w.latest = got.value;
              frames.push({ bounds: got.value.bounds, damage: got.value.damage });
            }
            return frames;
          };
          w.close = () => it.close();
          return w;
        };
        // How many pixels of the watch's newest frame differ from a whole
        // capture of its target now.
        const look = (w, frames) => {
          if (w.error) return { error: w.error };
          let whole;
          try {
            whole = desktop.captureSync(w.target);
          } catch (e) {
            return { wrong: 'the target cannot be captured (' + e.code + ') and the watch goes on', frames };
          }
          const f = w.latest;
          let wrong = whole.width === f.width && whole.height === f.height ? 0 : 'another size';
          if (wrong === 0) {
            for (let i = 0; i < whole.data.length; i += 4) if (whole.data.readUInt32LE(i) !== f.data.readUInt32LE(i)) wrong++;
          }
          whole.release();
          return { wrong, bounds: f.bounds, frames };
        };
        const screen = watcher(undefined);
        const right = watcher({ monitor: 'Right' });
        const out = [];
        const step = async (name, change, firstWait = 250) => {
          change();
          const [s, r] = await Promise.all([screen.settle(firstWait), right.settle(firstWait)]);
          out.push({ step: name, screen: look(screen, s), right: look(right, r) });
        };
        await step('first', () => {}, 10000);
        await step('move a window on Right', () => windows.SetWindowRect(${redId}, 400, 80, 80, 60, true));
        await step('set Left anew', () => {
          run('xrandr', '--delmonitor', 'Left');
          run('xrandr', '--setmonitor', 'Left', '200/100x240/100+0+0', 'none');
        });
        await step('resize into Right', () => windows.SetWindowRect(${redId}, 300, 200, 200, 120, true));
        await step('paint the root', () => run('xsetroot', '-solid', '#336699'));
        // Right then lies partly off the screen: that part shows nothing.
        await step('shrink the screen', () => run('xrandr', '--fb', '480x360'), 10000);
        await step('move a window', () => windows.SetWindowRect(${redId}, 20, 20, 200, 120, true));
        await step('grow the screen', () => run('xrandr', '--fb', '640x480'), 10000);
        await step('delete Right', () => run('xrandr', '--delmonitor', 'Right'), 10000);
        await step('paint the root again', () => run('xsetroot', '-solid', '#996633'));
        screen.close();
        right.close();
        report(out);
      }`,
      { binding: desktopBinding, env: { ...d.env, OMBRIX_QUIET: '1' } },
    );
    assert.equal(signal, null, stderr);
    assert.equal(status, 0, stderr);
    const byStep = Object.fromEntries(result.map((r) => [r.step, r]));
    const rect = (x, y, width, height) => ({ x, y, width, height });
    // Every newest frame equals a whole capture of its target.
    for (const { step, screen, right } of result) {
      assert.equal(screen.wrong, 0, `${step}: the screen's frame differs: ${JSON.stringify(screen)}`);
      if (!right.error) assert.equal(right.wrong, 0, `${step}: Right's frame differs: ${JSON.stringify(right)}`);
    }
    // Deleted, the monitor ends its watch with a clear error; not before.
    for (const { step, right } of result.slice(0, -2)) assert.equal(right.error, undefined, step);
    assert.equal(byStep['delete Right'].right.error.code, 'ERR_MONITOR_GONE');
    assert.match(byStep['delete Right'].right.error.message, /"Right"/);
    // The screen's watch: a frame of each new size, all of it damaged. On a
    // loaded machine the step before may still bring a late frame of the
    // old size first: only frames of the old size may come before it.
    const firstOfSize = (step, before, size) => {
      const frames = byStep[step].screen.frames;
      const at = frames.findIndex((f) => f.bounds.width === size.width && f.bounds.height === size.height);
      assert.ok(at >= 0, `${step}: no frame of the new size: ${JSON.stringify(frames)}`);
      for (const f of frames.slice(0, at)) assert.deepEqual(f.bounds, before, `${step}: ${JSON.stringify(frames)}`);
      return frames[at];
    };
    assert.deepEqual(firstOfSize('shrink the screen', rect(0, 0, 640, 480), rect(0, 0, 480, 360)), { bounds: rect(0, 0, 480, 360), damage: [rect(0, 0, 480, 360)] });
    assert.deepEqual(firstOfSize('grow the screen', rect(0, 0, 480, 360), rect(0, 0, 640, 480)), { bounds: rect(0, 0, 640, 480), damage: [rect(0, 0, 640, 480)] });
    assert.deepEqual(byStep['paint the root again'].screen.bounds, rect(0, 0, 640, 480));
  });
});

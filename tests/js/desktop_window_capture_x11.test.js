'use strict';
// ombrix/desktop's window captures on a live X display (an Xvfb of the
// test's own, without a manager and under openbox): the window's frame
// through Composite, also where another window covers it, against xwd's
// pixels of that frame; a window destroyed or unmapped. Skipped, saying
// why, where Xvfb or xwd is not installed.
const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { runOnScene, desktopBinding } = require('./helpers');
const { installed, missing, startDisplay, mapWindow } = require('./x11_display');

const moduleJs = path.resolve(__dirname, '../../desktop/module.js');
const truthJs = require.resolve('./x11_truth');
const red = [200, 30, 30];
const blue = [20, 40, 220];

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

for (const wm of [false, 'openbox']) {
  const skip = missing({ wm: !!wm }) ?? (installed('xwd') ? false : 'xwd not installed');
  describe(`window captures on a live X display${wm ? ` under ${wm}` : ''}`, { skip }, () => {
    let d;
    let redId;
    before(async () => {
      d = await startDisplay({ size: '800x600', wm });
      redId = await mapWindow(d.client, { cls: 'Red', x: 100, y: 100, width: 200, height: 150, rgb: red });
      // Mapped later, so above: covers the red window's middle.
      await mapWindow(d.client, { cls: 'Blue', x: 150, y: 130, width: 100, height: 60, rgb: blue });
    });
    after(() => d?.stop());

    test('capabilities: window capture through Composite', () => {
      assert.equal(onDisplay(d, (desktop, report) => report(desktop.capabilities().windowCapture)), true);
    });

    test('a covered window\'s frame holds its own pixels, as xwd reads its frame; the screen shows the cover', () => {
      const r = onDisplay(d, `async (desktop, report) => {
        const truth = require(${JSON.stringify(truthJs)});
        const frame = truth.frameOf(process.env, ${redId});
        const w = desktop.getWindow(${redId});
        const sync = desktop.captureSync({ window: ${redId} });
        const f = await desktop.capture({ window: ${redId} });
        const xwd = truth.windowPixels(process.env, frame);
        let wrong = 0, first, reds = 0;
        for (let y = 0; y < f.height; y++) {
          for (let x = 0; x < f.width; x++) {
            const i = y * f.stride + x * 4;
            const got = [...f.data.subarray(i, i + 4)];
            const want = [...xwd.at(x, y), 255];
            if (got.join() === ${JSON.stringify([...red, 255].join())}) reds++;
            if (got.join() !== want.join()) { wrong++; first = first || [x, y, got, want]; }
          }
        }
        const screen = desktop.captureSync({ region: { x: 200, y: 160, width: 1, height: 1 } });
        report({
          bounds: f.bounds, windowBounds: w.bounds, size: [f.width, f.height, f.stride], xwdSize: [xwd.width, xwd.height],
          same: sync.data.equals(f.data), wrong, first, reds,
          // The window's client area at the covered point, and the screen there.
          covered: [...f.data.subarray((160 - f.bounds.y) * f.stride + (200 - f.bounds.x) * 4, (160 - f.bounds.y) * f.stride + (200 - f.bounds.x) * 4 + 4)],
          screen: [...screen.data.subarray(0, 4)],
        });
      }`);
      assert.deepEqual(r.bounds, r.windowBounds);
      assert.deepEqual(r.size.slice(0, 2), r.xwdSize);
      assert.equal(r.size[2], r.size[0] * 4);
      assert.ok(r.same, 'capture gives what captureSync gives');
      assert.equal(r.wrong, 0, `${r.wrong} pixels differ from xwd's, first ${JSON.stringify(r.first)}`);
      assert.ok(r.reds >= 200 * 150, `${r.reds} red pixels, the client has ${200 * 150}`);
      assert.deepEqual(r.covered, [...red, 255]);
      assert.deepEqual(r.screen, [...blue, 255]);
    });

    test('an unmapped window is ERR_UNSUPPORTED, a destroyed one ERR_WINDOW_GONE', async () => {
      const gone = await mapWindow(d.client, { cls: 'Gone', x: 400, y: 300, width: 50, height: 50, rgb: red });
      const hidden = await mapWindow(d.client, { cls: 'Hidden', x: 500, y: 300, width: 50, height: 50, rgb: red });
      assert.match(await d.client.ask(`unmap ${hidden}`), /^unmapped/);
      assert.match(await d.client.ask(`destroy ${gone}`), /^destroyed/);
      const r = onDisplay(d, `async (desktop, report) => {
        const out = [];
        for (const handle of [${hidden}, ${gone}]) {
          try { desktop.captureSync({ window: handle }); out.push('returned'); } catch (e) { out.push([e.code, e.message]); }
          try { await desktop.capture({ window: handle }); out.push('resolved'); } catch (e) { out.push([e.code, e.message]); }
        }
        report(out);
      }`);
      assert.equal(r[0][0], 'ERR_UNSUPPORTED');
      assert.match(r[0][1], /not shown \(minimized or unmapped\)/);
      assert.deepEqual(r[1], r[0]);
      assert.equal(r[2][0], 'ERR_WINDOW_GONE');
      assert.equal(r[3][0], 'ERR_WINDOW_GONE');
    });
  });
}

describe('window captures on an X display without Composite', { skip: missing() ?? false }, () => {
  let d;
  let id;
  before(async () => {
    d = await startDisplay({ xvfbArgs: ['-extension', 'Composite'] });
    id = await mapWindow(d.client, { cls: 'Red', x: 10, y: 10, width: 40, height: 30, rgb: red });
  });
  after(() => d?.stop());

  test('capabilities say so, and a capture is ERR_UNSUPPORTED naming Composite', () => {
    const r = onDisplay(d, `async (desktop, report) => {
      const out = [desktop.capabilities().windowCapture];
      try { desktop.captureSync({ window: ${id} }); out.push('returned'); } catch (e) { out.push([e.code, e.message]); }
      try { await desktop.capture({ window: ${id} }); out.push('resolved'); } catch (e) { out.push([e.code, e.message]); }
      report(out);
    }`);
    assert.equal(r[0], false);
    for (const [code, message] of r.slice(1)) {
      assert.equal(code, 'ERR_UNSUPPORTED');
      assert.match(message, /Composite extension/);
    }
  });
});

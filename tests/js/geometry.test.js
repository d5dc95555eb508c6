'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { runOnScene, macosBinding, macosState } = require('./helpers');

test('the geometry arrays follow the system metrics, sign included', () => {
  const cases = [
    [{ left: -1280, top: -300, width: 3200, height: 1380 }, [3200, 1380], [-1280, -300, 3200, 1380]],
    [{ width: 640, height: 480 }, [640, 480], [0, 0, 640, 480]],
  ];
  for (const [screen, size, rect] of cases) {
    const { status, stderr, result } = runOnScene({ screen }, (ombrix, _state, report) => {
      const s = ombrix.GetVirtualScreenSize();
      s[0] = 1; // each call returns a new array
      const capture = ombrix.CaptureScreenSync();
      report({
        size: ombrix.GetVirtualScreenSize(),
        sizeWithArgs: ombrix.GetVirtualScreenSize(1, 'x', {}),
        rect: ombrix.GetVirtualScreenRect(),
        rectWithArgs: ombrix.GetVirtualScreenRect(null),
        integers: ombrix.GetVirtualScreenRect().every(Number.isInteger),
        captureMatches: capture.length === 4 * ombrix.GetVirtualScreenSize()[0] * ombrix.GetVirtualScreenSize()[1],
      });
    });
    assert.equal(status, 0, stderr);
    assert.deepEqual(result, {
      size,
      sizeWithArgs: size,
      rect,
      rectWithArgs: rect,
      integers: true,
      captureMatches: true,
    });
  }
});

test('the built-in scene, when named, has two monitors, one left of the primary', () => {
  const { status, stderr, result } = runOnScene('builtin', (ombrix, _state, report) =>
    report(ombrix.GetVirtualScreenRect()),
  );
  assert.equal(status, 0, stderr);
  assert.deepEqual(result, [-1280, 0, 3200, 1080]);
});

test('no desktop named and none to be had: no made-up one, both builds, and why said once', () => {
  const body = (ombrix, _state, report) => {
    const out = { list: ombrix.GetDesktopWindowBounds() };
    if (ombrix.GetVirtualScreenRect) out.rect = ombrix.GetVirtualScreenRect();
    try {
      ombrix.CaptureScreenSync();
    } catch (e) {
      out.sync = e.message;
    }
    report(out);
  };
  // Each environment and why it has no desktop: the X display's reason,
  // after the Wayland session's where one is named (whatever it is).
  const cases = [
    [{}, /^cannot open the X display: DISPLAY is not set$/],
    [{ DISPLAY: '' }, /^cannot open the X display: DISPLAY is not set$/],
    [{ DISPLAY: 'unix:/nonexistent/ombrix-x11' }, /^cannot open the X display "unix:\/nonexistent\/ombrix-x11"$/],
    [{ WAYLAND_DISPLAY: 'ombrix-none' }, /^[^\n]*ombrix-none[^\n]*; cannot open the X display: DISPLAY is not set$/],
  ];
  for (const [env, pattern] of cases) {
    const win = runOnScene(undefined, body, { env });
    assert.equal(win.status, 0, win.stderr);
    const why = win.stderr.replace(/^ombrix: /, '').replace(/\n$/, '');
    assert.match(why, pattern);
    assert.equal(win.stderr, `ombrix: ${why}\n`);
    assert.deepEqual(win.result, { list: [], rect: [0, 0, 0, 0], sync: `the screen capture failed: No display: ${why}` });
    const mac = runOnScene(undefined, body, { env, binding: macosBinding, state: macosState });
    assert.equal(mac.status, 0, mac.stderr);
    assert.deepEqual(mac.result, { list: [], sync: 'the screen capture failed' });
    assert.equal(mac.stderr, `ombrix: ${why}\n`);
  }
});

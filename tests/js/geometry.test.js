'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { runOnScene } = require('./helpers');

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

test('the built-in scene has two monitors, one left of the primary', () => {
  const { status, stderr, result } = runOnScene(undefined, (ombrix, _state, report) =>
    report(ombrix.GetVirtualScreenRect()),
  );
  assert.equal(status, 0, stderr);
  assert.deepEqual(result, [-1280, 0, 3200, 1080]);
});

test('a DISPLAY that does not open, with the desktop unset, gives the built-in scene and says so once', () => {
  const { status, stderr, result } = runOnScene(
    undefined,
    (ombrix, _state, report) => report([ombrix.GetVirtualScreenRect(), ombrix.GetDesktopWindowBounds().length]),
    { env: { DISPLAY: 'unix:/nonexistent/ombrix-x11' } },
  );
  assert.equal(status, 0, stderr);
  assert.deepEqual(result, [[-1280, 0, 3200, 1080], 3]);
  assert.equal(
    stderr,
    'ombrix: cannot open the X display "unix:/nonexistent/ombrix-x11"; showing the built-in scene instead ' +
      '(OMBRIX_DESKTOP=x11 makes this an error)\n',
  );
});

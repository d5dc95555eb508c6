'use strict';
// GetDesktopWindowBounds, SetWindowRect and SetWindowOpacity through the
// module's exports. Each scene runs in a child process, which checks what it
// sees with node:assert; the parent checks that the child passed.
const test = require('node:test');
const assert = require('node:assert/strict');
const { runOnScene } = require('./helpers');

function passes(scene, body) {
  const { status, signal, stderr } = runOnScene(scene, body);
  assert.equal(signal, null, stderr);
  assert.equal(status, 0, stderr);
}

test('GetDesktopWindowBounds lists enabled, visible, overlapping windows topmost first', () => {
  const long = 'L'.repeat(250) + '0123456789';
  const scene = {
    screen: { left: -300, top: 0, width: 2220, height: 1080 },
    desktopRect: [0, 0, 1920, 1080],
    windows: [
      { className: 'Top', left: 100, top: 80, width: 640, height: 480 },
      { className: 'Hidden', visible: false, left: 0, top: 0, width: 9, height: 9 },
      { className: 'Disabled', enabled: false, left: 0, top: 0, width: 9, height: 9 },
      { className: 'Gone', handle: 0x5000, left: 0, top: 0, width: 9, height: 9 },
      { className: 'E'.repeat(255), left: 1, top: 2, width: 3, height: 4 },
      { className: long, left: 1, top: 2, width: 3, height: 4 },
      { className: 'Fenêtre✓🪟窗口', left: 1, top: 2, width: 3, height: 4 },
      { className: 'OffLeft', left: -250, top: 10, width: 250, height: 20 },
      { className: 'Left', left: -250, top: -5, width: 251, height: 6 },
      { className: 'Bottom', left: 1919, top: 1079, width: 5, height: 5 },
    ],
    faults: { vanishing: [0x5000] },
  };
  passes(scene, (ombrix) => {
    const assert = require('node:assert/strict');
    const long = 'L'.repeat(250) + '0123456789';
    const expected = [
      { top: 80, left: 100, width: 640, height: 480, name: 'Top' },
      { top: 2, left: 1, width: 3, height: 4, name: 'E'.repeat(255) },
      { top: 2, left: 1, width: 3, height: 4, name: long.slice(0, 255) },
      { top: 2, left: 1, width: 3, height: 4, name: 'Fenêtre✓🪟窗口' },
      { top: -5, left: -250, width: 251, height: 6, name: 'Left' },
      { top: 1079, left: 1919, width: 5, height: 5, name: 'Bottom' },
    ];
    const listed = ombrix.GetDesktopWindowBounds();
    assert.ok(Array.isArray(listed));
    assert.deepEqual(listed, expected);
    assert.deepEqual(Object.keys(listed), ['0', '1', '2', '3', '4', '5']);
    for (const w of listed) {
      assert.deepEqual(Object.keys(w), ['top', 'left', 'width', 'height', 'name']);
    }
    // A new array each call; arguments are ignored.
    listed.length = 0;
    assert.deepEqual(ombrix.GetDesktopWindowBounds(1, 'x', {}), expected);
  });
});

test('GetDesktopWindowBounds on a desktop without windows returns an empty array', () => {
  passes({ screen: { width: 10, height: 10 } }, (ombrix) => {
    require('node:assert/strict').deepEqual(ombrix.GetDesktopWindowBounds(), []);
  });
});

// A target window with its top bit set, and a neighbour that must not move.
// The virtual screen starts at (-100, -100), so negative positions show.
const placementScene = {
  screen: { left: -100, top: -100, width: 300, height: 200, background: [0, 0, 0] },
  desktopRect: [0, 0, 200, 100],
  windows: [
    { handle: 0x80000010, className: 'Target', left: 50, top: 50, width: 20, height: 10,
      color: [200, 100, 50] },
    { handle: 0x20, className: 'Other', left: 150, top: 60, width: 10, height: 10,
      color: [10, 20, 30] },
  ],
};

// Source of helpers the child bodies share: where the target is listed and
// what the capture shows at a screen point.
function placementBody(fn) {
  return `(ombrix, state, report) => {
    const assert = require('node:assert/strict');
    const H = 0x80000010;
    const target = () => ombrix.GetDesktopWindowBounds().find((w) => w.name === 'Target');
    const capture = () => {
      const [left, top, width] = ombrix.GetVirtualScreenRect();
      const pixels = Buffer.from(ombrix.CaptureScreenSync());
      ombrix.FreeCaptureData();
      return {
        pixels,
        at: (x, y) => [...pixels.subarray(((y - top) * width + (x - left)) * 4).subarray(0, 4)],
      };
    };
    const COLOR = [200, 100, 50, 255];
    const BACKGROUND = [0, 0, 0, 255];
    // The target is listed at (x, y), w x h, and drawn exactly there.
    const seenAt = (x, y, w, h, label) => {
      assert.deepEqual(target(), { top: y, left: x, width: w, height: h, name: 'Target' }, label);
      const c = capture();
      assert.deepEqual(c.at(x, y), COLOR, label);
      assert.deepEqual(c.at(x + w - 1, y + h - 1), COLOR, label);
      assert.deepEqual(c.at(x - 1, y), BACKGROUND, label);
      assert.deepEqual(c.at(x + w, y + h - 1), BACKGROUND, label);
      assert.deepEqual(c.at(x, y + h), BACKGROUND, label);
    };
    (${fn})();
  }`;
}

test('SetWindowRect converts its integers by ToInt32', () => {
  passes(placementScene, placementBody(() => {
    const cases = [
      [2 ** 32 + 1, 1],
      [-1.5, -1],
      ['0x10', 16],
      [true, 1],
      [NaN, 0],
      [10.9, 10],
      [-10.9, -10],
      [null, 0],
      [undefined, 0],
      ['abc', 0],
      [Infinity, 0],
      [{ valueOf: () => 33 }, 33],
    ];
    for (const [value, expected] of cases) {
      assert.equal(ombrix.SetWindowRect(H, value, value, 20, 20, true), undefined);
      seenAt(expected, expected, 20, 20, String(value));
    }
    for (const [value, expected] of [[2 ** 32 + 21, 21], ['12', 12], [true, 1]]) {
      ombrix.SetWindowRect(H, 5, 6, value, value, true);
      seenAt(5, 6, expected, expected, `size ${value}`);
    }
    // The other window never moved.
    assert.deepEqual(ombrix.GetDesktopWindowBounds()[1],
      { top: 60, left: 150, width: 10, height: 10, name: 'Other' });
  }));
});

test('SetWindowRect with missing arguments moves to (x, y) with size 0 and no repaint', () => {
  passes(placementScene, placementBody(() => {
    ombrix.SetWindowRect(H, 5, 6, 20, 10, true);
    assert.equal(ombrix.SetWindowRect(H, 7, 8), undefined);
    const s = state.windowState(H);
    assert.deepEqual([s.left, s.top, s.width, s.height, s.lastMoveRepaint], [7, 8, 0, 0, 0]);
    assert.equal(target(), undefined);
    assert.deepEqual(capture().at(7, 8), BACKGROUND);
    // No arguments at all: handle 0 names no window.
    assert.equal(ombrix.SetWindowRect(), undefined);
    assert.equal(state.windowState(H).left, 7);
  }));
});

test('SetWindowRect reads repaint by ToBoolean', () => {
  passes(placementScene, placementBody(() => {
    const cases = [
      ['false', 1], ['0', 1], [{}, 1], [1, 1], [true, 1],
      ['', 0], [0, 0], [NaN, 0], [null, 0], [undefined, 0], [false, 0],
    ];
    for (const [value, expected] of cases) {
      ombrix.SetWindowRect(H, 1, 2, 3, 4, !expected);  // start from the other value
      ombrix.SetWindowRect(H, 1, 2, 3, 4, value);
      assert.equal(state.windowState(H).lastMoveRepaint, expected, String(value));
    }
  }));
});

test('a handle at or above 2^31 and its negative twin name the same window', () => {
  passes(placementScene, placementBody(() => {
    const twins = [[0x80000010, 11], [-0x7ffffff0, 12], [0x80000010 + 2 ** 32, 13]];
    for (const [handle, x] of twins) {
      ombrix.SetWindowRect(handle, x, x, 20, 10, true);
      seenAt(x, x, 20, 10, String(handle));
    }
    ombrix.SetWindowOpacity(-0x7ffffff0, 128);
    assert.equal(state.windowState(H).exStyle, 0x80080);
    assert.equal(state.windowState(H).layeredAlpha, 128);
  }));
});

test('a handle that names no window changes nothing', () => {
  passes(placementScene, placementBody(() => {
    const listed = ombrix.GetDesktopWindowBounds();
    const before = capture().pixels;
    assert.equal(ombrix.SetWindowRect(0x12345, 1, 2, 3, 4, true), undefined);
    assert.equal(ombrix.SetWindowOpacity(0x12345, 128), undefined);
    // All 32 bits name a window: 0x10 is not 0x80000010.
    assert.equal(ombrix.SetWindowRect(0x10, 1, 2, 3, 4, true), undefined);
    assert.deepEqual(ombrix.GetDesktopWindowBounds(), listed);
    assert.ok(capture().pixels.equals(before));
    assert.equal(state.windowState(H).exStyle, 0);
  }));
});

test('a conversion that throws reaches the caller and touches no window', () => {
  passes(placementScene, placementBody(() => {
    for (let position = 0; position < 5; position++) {
      const read = [];
      const args = [H, 1, 2, 3, 4, true].map((value, i) => ({
        valueOf() {
          read.push(i);
          if (i === position) throw new Error(`boom ${i}`);
          return value;
        },
      }));
      assert.throws(() => ombrix.SetWindowRect(...args), { message: `boom ${position}` });
      // In index order, and nothing after the one that threw.
      assert.deepEqual(read, [...Array(position + 1).keys()]);
      seenAt(50, 50, 20, 10, `throw at ${position}`);
    }
    assert.throws(() => ombrix.SetWindowRect(H, 1, Symbol('y'), 3, 4, true), TypeError);
    seenAt(50, 50, 20, 10, 'symbol');

    assert.throws(() => ombrix.SetWindowOpacity(H, Symbol('alpha')), TypeError);
    assert.throws(() => ombrix.SetWindowOpacity({ valueOf() { throw new Error('h'); } }, 1),
      { message: 'h' });
    assert.deepEqual(state.windowState(H),
      { exStyle: 0, layeredAlpha: null, left: 50, top: 50, width: 20, height: 10,
        lastMoveRepaint: null });
  }));
});

// One window with a style bit of its own, over a grey background.
const fadedScene = {
  screen: { width: 40, height: 20, background: [100, 100, 100] },
  windows: [
    { handle: 0x30, className: 'Faded', left: 0, top: 0, width: 10, height: 10,
      color: [200, 0, 50], exStyle: 0x8 },
  ],
};

test('SetWindowOpacity blends the window by the low byte of alpha in the next capture', () => {
  passes(fadedScene, (ombrix, state) => {
    const assert = require('node:assert/strict');
    const pixel = () => {
      const pixels = Buffer.from(ombrix.CaptureScreenSync());
      ombrix.FreeCaptureData();
      return [...pixels.subarray((5 * 40 + 5) * 4, (5 * 40 + 5) * 4 + 4)];
    };
    const OPAQUE = [200, 0, 50, 255];
    const CLEAR = [100, 100, 100, 255];
    // (src * 128 + dst * 127 + 127) / 255 per channel.
    const HALF = [150, 50, 75, 255];
    assert.deepEqual(pixel(), OPAQUE);
    // Each case differs from the one before, so a stale frame fails.
    const cases = [[[128], HALF], [[255], OPAQUE], [[256], CLEAR], [[-1], OPAQUE],
      [[], CLEAR], [[511], OPAQUE], [[128, 'extra'], HALF]];
    for (const [args, expected] of cases) {
      assert.equal(ombrix.SetWindowOpacity(0x30, ...args), undefined);
      assert.deepEqual(pixel(), expected, JSON.stringify(args));
      // Both bits added, the window's own bit kept.
      assert.equal(state.windowState(0x30).exStyle, 0x80088, JSON.stringify(args));
    }
  });
});

test('SetWindowOpacity adds both style bits on every call and never clears them', () => {
  passes(fadedScene, (ombrix, state) => {
    const assert = require('node:assert/strict');
    const pixel = () => {
      const pixels = Buffer.from(ombrix.CaptureScreenSync());
      ombrix.FreeCaptureData();
      return [...pixels.subarray(0, 4)];
    };
    ombrix.SetWindowOpacity(0x30, 0);
    assert.equal(state.windowState(0x30).exStyle, 0x80088);
    assert.deepEqual(pixel(), [100, 100, 100, 255]);

    // Cleared behind the module's back, the window is opaque again until the
    // next call adds both bits before setting the opacity.
    state.setWindowExStyle(0x30, 0x8);
    assert.deepEqual(pixel(), [200, 0, 50, 255]);
    ombrix.SetWindowOpacity(0x30, 0);
    assert.equal(state.windowState(0x30).exStyle, 0x80088);
    assert.deepEqual(pixel(), [100, 100, 100, 255]);

    // Nothing the module does takes them away again.
    ombrix.SetWindowRect(0x30, 1, 1, 10, 10, true);
    ombrix.SetWindowOpacity(0x30, 255);
    ombrix.SetWindowOpacity(0x30, 255);
    assert.equal(state.windowState(0x30).exStyle, 0x80088);
    assert.equal(state.windowState(0x30).layeredAlpha, 255);
  });
});

'use strict';
// Both builds on a display where a client writes what it likes: a
// WM_CLASS without its terminating bytes, a stacking list naming the root
// and one window twice, frame extents past 32 bits of arithmetic, a
// process name beginning with a newline. The test client poses as a
// window manager that reparents nothing (it claims the EWMH check window
// and writes the lists itself).
const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { runOnScene, macosBinding, macosState } = require('./helpers');
const { missing, startDisplay, mapWindow, numbers } = require('./x11_display');

function onDisplay(d, body, { macos = false } = {}) {
  const options = { env: d.env };
  if (macos) Object.assign(options, { binding: macosBinding, state: macosState });
  const { status, signal, stderr, result } = runOnScene('x11', body, options);
  assert.equal(signal, null, stderr);
  assert.equal(status, 0, stderr);
  return result;
}
const list = '(ombrix, state, report) => report(ombrix.GetDesktopWindowBounds())';

describe('a hostile client', { skip: missing() ?? false }, () => {
  let d;
  let root;
  const ids = {};
  before(async () => {
    d = await startDisplay();
    root = (await numbers(d.client, 'root-id'))[0];
    ids.unterminated = await mapWindow(d.client, { cls: 'Unterminated', x: 10, y: 10, width: 40, height: 30, rgb: [1, 2, 3] });
    ids.bee = await mapWindow(d.client, { cls: 'Bee', x: 100, y: 20, width: 50, height: 40, rgb: [4, 5, 6] });
    ids.huge = await mapWindow(d.client, { cls: 'Huge', x: 40, y: 60, width: 20, height: 10, rgb: [7, 8, 9] });
    ids.noClass = await mapWindow(d.client, { cls: 'NoClass', x: 200, y: 200, width: 20, height: 10, rgb: [7, 8, 9] });
    // One string filling the property: no NUL after it, no class part.
    await d.client.ask(`prop ${ids.unterminated} WM_CLASS STRING 8 abcd`);
    // Instance and class, the class without its NUL.
    await d.client.ask(`prop ${ids.noClass} WM_CLASS STRING 8 inst\\0Cls`);
    await d.client.ask(`prop ${ids.huge} _NET_FRAME_EXTENTS CARDINAL 32 2147483648 0 2147483648 0`);
    await d.client.ask('fake-wm');
    // Bottom of the stack first: the root and a repeated window among them.
    const stack = [ids.huge, ids.unterminated, root, ids.bee, ids.noClass, ids.unterminated];
    await d.client.ask(`prop root _NET_CLIENT_LIST_STACKING WINDOW 32 ${stack.join(' ')}`);
  });
  after(() => d?.stop());

  test('the list: names read within their bytes, the root and repeats left out, extents saturated', () => {
    const huge = { top: 60 - 2147483648, left: 40 - 2147483648, width: 2147483647, height: 2147483647 };
    assert.deepEqual(onDisplay(d, list), [
      { name: '', top: 10, left: 10, width: 40, height: 30 },
      { name: 'Cls', top: 200, left: 200, width: 20, height: 10 },
      { name: 'Bee', top: 20, left: 100, width: 50, height: 40 },
      { name: 'Huge', ...huge },
    ]);
    assert.deepEqual(
      onDisplay(d, list, { macos: true }),
      [
        { top: 10, left: 10, width: 40, height: 30 },
        { top: 200, left: 200, width: 20, height: 10 },
        { top: 20, left: 100, width: 50, height: 40 },
        huge,
      ].map((b) => ({ name: 'x11_test_client', ...b })),
    );
  });

  test('an owner whose name begins with a newline keeps it', async () => {
    await d.client.ask('comm \\nhostile');
    try {
      const names = onDisplay(d, list, { macos: true }).map((w) => w.name);
      assert.deepEqual(names, ['\nhostile', '\nhostile', '\nhostile', '\nhostile']);
    } finally {
      await d.client.ask('comm x11_test_client');
    }
  });

  test('a _NET_WM_PID that names no process: the owner is asked of X-Resource', async () => {
    try {
      for (const pid of [0, 0xffffffff, 2 ** 31]) {
        await d.client.ask(`prop ${ids.bee} _NET_WM_PID CARDINAL 32 ${pid}`);
        const bee = onDisplay(d, list, { macos: true }).find((w) => w.left === 100 && w.top === 20);
        assert.equal(bee?.name, 'x11_test_client', `_NET_WM_PID ${pid}`);
      }
    } finally {
      await d.client.ask(`prop ${ids.bee} _NET_WM_PID CARDINAL 32 ${d.client.child.pid}`);
    }
  });

  test('the root is no window: moving or fading it changes nothing', async () => {
    onDisplay(
      d,
      `(ombrix, state, report) => {
        ombrix.SetWindowRect(${root}, 5, 5, 100, 100, true);
        ombrix.SetWindowOpacity(${root}, 128);
        report(true);
      }`,
    );
    assert.deepEqual(await numbers(d.client, `geometry ${root}`), [0, 0, 640, 480]);
    assert.equal(await d.client.ask(`opacity ${root}`), 'opacity none');
  });
});

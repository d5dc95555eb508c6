'use strict';
// A Wayland session's X server (XWayland, under weston and sway run
// headless) is not the screen: captures through it fail with an Error
// naming Wayland, never black reported as success; the list holds the X
// clients it can see, found by WM_STATE (weston's X window manager sets no
// client list), with their frames as xwininfo reports them. Skipped, saying
// why, where a program they need is not installed (failing instead under
// CI).
const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { isDeepStrictEqual } = require('node:util');
const { runOnScene, macosBinding, macosState } = require('./helpers');
const { startSession, mapWindow } = require('./x11_display');
const { absentTools } = require('./wayland_session');
const truth = require('./x11_truth');

const body = `(ombrix, state, report) => {
  const out = { list: ombrix.GetDesktopWindowBounds() };
  try { ombrix.CaptureScreenSync(); out.sync = 'captured'; } catch (e) { out.sync = e.message; }
  if (!ombrix.CaptureScreen) return report(out);
  ombrix.CaptureScreen((r) => { out.async = r instanceof Error ? r.message : 'captured'; report(out); });
}`;

for (const compositor of ['weston', 'sway']) {
  const needed = [compositor, 'Xwayland', 'xwininfo', ...(compositor === 'sway' ? ['xhost', 'setpriv'] : [])];
  const skip = absentTools(needed);
  describe(`XWayland under ${compositor}`, { skip: skip ?? false }, () => {
    let s;
    let id;
    before(async () => {
      s = await startSession(compositor);
      id = await mapWindow(s.client, { cls: 'Alpha', x: 40, y: 60, width: 200, height: 120, rgb: [200, 30, 30] });
    });
    after(() => s?.stop());

    test('captures fail naming Wayland, said once; the list holds the X client in its frame', () => {
      const frame = truth.outerOf(s.env, truth.frameOf(s.env, id));
      const why = `the X display "${s.display}" is a Wayland session's (XWayland), whose screen X clients cannot read; capture it through Wayland`;
      // Named, and chosen as the user's own desktop where only DISPLAY is set.
      for (const [desktop, env] of [['x11', s.env], [undefined, { ...s.env, WAYLAND_DISPLAY: '' }]]) {
        const win = runOnScene(desktop, body, { env });
        assert.equal(win.status, 0, win.stderr);
        assert.deepEqual(win.result, {
          list: [{ name: 'Alpha', ...frame }],
          sync: `the screen capture failed: ${why}`,
          async: `the screen capture failed: ${why}`,
        });
        assert.equal(win.stderr, `ombrix: ${why}\n`);
        const mac = runOnScene(desktop, body, { env, binding: macosBinding, state: macosState });
        assert.equal(mac.status, 0, mac.stderr);
        assert.deepEqual(mac.result, { list: [{ name: 'x11_test_client', ...frame }], sync: 'the screen capture failed' });
        assert.equal(mac.stderr, `ombrix: ${why}\n`);
      }
    });

    if (compositor === 'weston') {
      // The user's own desktop in a real session (both names set): weston
      // offers no capture path, and that is what a capture says, while the
      // list still holds its X clients.
      test('the session chosen as the user\'s own desktop fails captures with its own reason', () => {
        const env = { ...s.env, DBUS_SESSION_BUS_ADDRESS: '' };
        const why = `the Wayland display "${s.env.WAYLAND_DISPLAY}" offers no screen capture (no wlr-screencopy, and no ScreenCast portal on the session bus)`;
        const frame = truth.outerOf(s.env, truth.frameOf(s.env, id));
        const win = runOnScene(undefined, body, { env });
        assert.equal(win.status, 0, win.stderr);
        assert.deepEqual(win.result, {
          list: [{ name: 'Alpha', ...frame }],
          sync: `the screen capture failed: ${why}`,
          async: `the screen capture failed: ${why}`,
        });
        assert.equal(win.stderr, `ombrix: ${why}\n`);
      });
    }

    test('a move returns, and the list then shows what the server shows', async () => {
      const list = (move) => {
        const { status, stderr, result } = runOnScene(
          'x11',
          `(ombrix, state, report) => {
            if (${move}) ombrix.SetWindowRect(${id}, 10, 20, 220, 150, true);
            report(ombrix.GetDesktopWindowBounds());
          }`,
          { env: s.env },
        );
        assert.equal(status, 0, stderr);
        return result;
      };
      // A move waits a bounded while for the manager; on a loaded machine
      // weston's may size the frame and place it later still, so the list
      // and the server's answer are taken again until they agree or a few
      // attempts have been made.
      let listed = list(true);
      let shown;
      for (let attempt = 0; attempt < 20; ++attempt) {
        shown = [{ name: 'Alpha', ...truth.outerOf(s.env, truth.frameOf(s.env, id)) }];
        if (isDeepStrictEqual(listed, shown)) break;
        await new Promise((resolve) => setTimeout(resolve, 100));
        listed = list(false);
      }
      assert.deepEqual(listed, shown);
    });
  });
}

'use strict';
// ombrix/desktop through the ScreenCast portal (the tests' stand-in portal
// on a private session bus with PipeWire, beside headless sway) when the
// user cancels its dialog: every capture and watch fails with
// ERR_PERMISSION saying so, the dialog asked once. Skipped, saying why,
// where a program it needs is not installed.
const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { onDesktop } = require('./helpers');
const { missingTools, startSession, startPortal } = require('./wayland_session');

const skip = missingTools() ?? missingTools(['dbus-daemon', 'pipewire', 'wireplumber']);

describe('a refused screen-sharing dialog', { skip: skip ?? false }, () => {
  let session;
  before(async () => {
    session = await startSession({ size: '320x240' });
  });
  after(() => session?.stop());

  test('captures of each target, sync and async, and a watch fail with ERR_PERMISSION; the dialog is asked once', async () => {
    const portal = await startPortal(session, { fake: { width: 320, height: 240, refuse: true } });
    try {
      const got = onDesktop(
        undefined,
        `async (desktop, report) => {
          const what = (e) => [e.code, e.message];
          const out = [];
          for (const target of [undefined, { monitor: desktop.listMonitors()[0].id }, { region: { x: 10, y: 10, width: 32, height: 32 } }]) {
            let sync;
            try { desktop.captureSync(target); sync = 'captured'; } catch (e) { sync = what(e); }
            const rejected = await desktop.capture(target).then(() => 'captured', what);
            out.push(sync, rejected);
          }
          const watch = desktop.watch();
          out.push(await watch.next().then(() => 'a frame', what));
          watch.close();
          report(out);
        }`,
        { env: { ...portal.env, OMBRIX_WAYLAND_CAPTURE: 'portal', OMBRIX_QUIET: '1' } },
      );
      const refused = ['ERR_PERMISSION', "ombrix: the screen-sharing request was refused (the user cancelled the portal's dialog)"];
      assert.equal(got.length, 7);
      got.forEach((result, i) => assert.deepEqual(result, refused, `call ${i}`));
      assert.deepEqual(portal.requests().filter((r) => r.startsWith('start')), ['start refused']);
    } finally {
      await portal.stop();
    }
  });
});

'use strict';
// ombrix/desktop's errors on a Wayland session (headless sway): a
// compositor that stops answering fails captures and watches with
// ERR_TIMEOUT within the bound, and answers again once it goes on; through
// the ScreenCast portal (the tests' stand-in portal on a private session
// bus with PipeWire), a dialog the user cancels fails every capture and
// watch with ERR_PERMISSION, the dialog asked once, and a portal that does
// not answer in time, or streams that send no frame, fail captures with
// ERR_TIMEOUT. Skipped, saying why,
// where a program it needs is not installed.
const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { onDesktop } = require('./helpers');
const { missingTools, startSession, startPortal } = require('./wayland_session');

describe('a compositor that stops answering', { skip: missingTools() ?? false }, () => {
  let session;
  before(async () => {
    session = await startSession({ size: '320x240' });
  });
  after(() => session?.stop());

  test('captures and a watch are ERR_TIMEOUT saying so; once it answers again a capture is whole', () => {
    try {
      const got = onDesktop(
        'wayland',
        `async (desktop, report) => {
          const what = (e) => [e.code, e.message];
          const first = desktop.captureSync().width;
          process.kill(${session.pid}, 'SIGSTOP');
          const out = [];
          try {
            try { desktop.captureSync(); out.push('captured'); } catch (e) { out.push(what(e)); }
            out.push(await desktop.capture().then(() => 'captured', what));
            try { desktop.watch(); out.push('watching'); } catch (e) { out.push(what(e)); }
          } finally {
            process.kill(${session.pid}, 'SIGCONT');
          }
          // Asked again once the compositor goes on.
          let again;
          for (let i = 0; i < 50 && typeof again !== 'number'; i++) {
            try { again = desktop.captureSync().width; } catch (e) { again = e.code; await new Promise((r) => setTimeout(r, 100)); }
          }
          report({ first, out, again });
        }`,
        { env: { ...session.env, OMBRIX_QUIET: '1' } },
      );
      const timedOut = (m) => m[0] === 'ERR_TIMEOUT' && /^ombrix: the Wayland (compositor|display) "wayland-\d+" does not answer$/.test(m[1]);
      assert.equal(got.first, 320);
      assert.equal(got.out.length, 3);
      got.out.forEach((m, i) => assert.ok(timedOut(m), `call ${i}: ${JSON.stringify(m)}`));
      assert.equal(got.again, 320);
    } finally {
      process.kill(session.pid, 'SIGCONT');
    }
  });
});

const skip = missingTools() ?? missingTools(['dbus-daemon', 'pipewire', 'wireplumber']);

describe('through the ScreenCast portal', { skip: skip ?? false }, () => {
  let session;
  before(async () => {
    session = await startSession({ size: '320x240' });
  });
  after(() => session?.stop());

  test("captures of each target, sync and async, and a watch fail with ERR_PERMISSION; the dialog is asked once; capabilities' permission is then denied", async () => {
    const portal = await startPortal(session, { fake: { width: 320, height: 240, refuse: true } });
    try {
      const got = onDesktop(
        undefined,
        `async (desktop, report) => {
          const what = (e) => [e.code, e.message];
          const permission = [desktop.capabilities().permission];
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
          permission.push(desktop.capabilities().permission);
          report({ out, permission });
        }`,
        { env: { ...portal.env, OMBRIX_WAYLAND_CAPTURE: 'portal', OMBRIX_QUIET: '1' } },
      );
      const refused = ['ERR_PERMISSION', "ombrix: the screen-sharing request was refused (the user cancelled the portal's dialog)"];
      assert.equal(got.out.length, 7);
      got.out.forEach((result, i) => assert.deepEqual(result, refused, `call ${i}`));
      // Not known until the portal asks; refused once asked.
      assert.deepEqual(got.permission, ['unknown', 'denied']);
      assert.deepEqual(portal.requests().filter((r) => r.startsWith('start')), ['start refused']);
    } finally {
      await portal.stop();
    }
  });

  test('a portal that does not answer in time: a capture is ERR_TIMEOUT saying so, and a later one asks again', async () => {
    const portal = await startPortal(session, { fake: { width: 320, height: 240, lateSelect: true } });
    try {
      const got = onDesktop(
        undefined,
        `async (desktop, report) => {
          const what = (e) => [e.code, e.message];
          const out = [];
          try { desktop.captureSync(); out.push('captured'); } catch (e) { out.push(what(e)); }
          out.push(await desktop.capture().then(() => 'captured', what));
          report({ out, permission: desktop.capabilities().permission });
        }`,
        { env: { ...portal.env, OMBRIX_WAYLAND_CAPTURE: 'portal', OMBRIX_QUIET: '1' } },
      );
      const unanswered = ['ERR_TIMEOUT', 'ombrix: the ScreenCast portal did not answer its SelectSources request'];
      assert.deepEqual(got, { out: [unanswered, unanswered], permission: 'unknown' });
      assert.equal(portal.requests().filter((r) => r.startsWith('select')).length, 2);
    } finally {
      await portal.stop();
    }
  });

  test('streams that send no frame: a capture is ERR_TIMEOUT saying so, never an image of nothing', async () => {
    const portal = await startPortal(session, { fake: { width: 320, height: 240, silent: true } });
    try {
      const got = onDesktop(
        undefined,
        `(desktop, report) => {
          try { desktop.captureSync(); report('captured'); } catch (e) { report([e.code, e.message]); }
        }`,
        { env: { ...portal.env, OMBRIX_WAYLAND_CAPTURE: 'portal', OMBRIX_QUIET: '1' } },
      );
      assert.deepEqual(got, ['ERR_TIMEOUT', "ombrix: the ScreenCast portal's stream sent no frame in time"]);
    } finally {
      await portal.stop();
    }
  });
});

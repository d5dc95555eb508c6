'use strict';
// The builds' log lines on standard output, and OMBRIX_QUIET, which turns
// them off for tools whose output is their result.
const test = require('node:test');
const assert = require('node:assert/strict');
const { runOnScene, macosBinding, macosState } = require('./helpers');

const scene = { screen: { width: 4, height: 2 }, windows: [{ className: 'Note', owner: 'Notes', left: 0, top: 0, width: 2, height: 2 }] };

// Captures, lists and lets the garbage collector free the capture.
const windowsBody = `(ombrix, state, report) => {
  ombrix.CaptureScreen((b) => {
    process.stdout.write('captured\\n');
    setImmediate(() => { b = null; global.gc(); global.gc(); report(true); });
  });
}`;
const macosBody = `(ombrix, state, report) => {
  let b = ombrix.CaptureScreenSync();
  ombrix.GetDesktopWindowBounds();
  b = null;
  global.gc();
  global.gc();
  report(true);
}`;

test('the log lines are written by default and with OMBRIX_QUIET empty or 0, and not with OMBRIX_QUIET=1', () => {
  const windowsLines = 'captured\nGCFreeBuffer >>>>> \n';
  const macosLines =
    'SaptureScreen Start...\nSaptureScreen End...\ngetDesktopWindowBounds Start...\n' +
    'getDesktopWindowBounds End...\nGCFreeBuffer >>>>> \n';
  for (const [quiet, loud] of [[undefined, true], ['', true], ['0', true], ['1', false], ['yes', false]]) {
    const env = quiet === undefined ? {} : { OMBRIX_QUIET: quiet };
    const win = runOnScene(scene, windowsBody, { env });
    assert.equal(win.status, 0, win.stderr);
    assert.equal(win.stdout, loud ? windowsLines : 'captured\n', `Windows build, OMBRIX_QUIET=${quiet}`);
    const mac = runOnScene(scene, macosBody, { env, binding: macosBinding, state: macosState });
    assert.equal(mac.status, 0, mac.stderr);
    assert.equal(mac.stdout, loud ? macosLines : '', `macOS build, OMBRIX_QUIET=${quiet}`);
  }
});

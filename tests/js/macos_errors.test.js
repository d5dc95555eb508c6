'use strict';
// The macOS build's errors: a screen too large for a Buffer, and exceptions
// the platform raises, reach JavaScript as errors; the process goes on.
const test = require('node:test');
const assert = require('node:assert/strict');
const { runOnScene, macosBinding, macosState } = require('./helpers');

const onMacos = (scene, body) =>
  runOnScene(scene, body, { binding: macosBinding, state: macosState });

// Calls `name` and reports what it threw (constructor name and message),
// the peak memory, the objects left and whether the process goes on.
const callAndReport = (name) => `(ombrix, state, report) => {
  let error = null;
  try {
    ombrix.${name}();
  } catch (e) {
    error = { type: e.constructor.name, message: e.message };
  }
  report({ error, maxRssMiB: process.resourceUsage().maxRSS / 1024, live: state.liveObjects() });
}`;

test('a screen larger than a Buffer can hold is a RangeError, refused before its pixels', () => {
  const { constants } = require('node:buffer');
  // The largest screen there is, and one whose capture is just over the
  // line's Buffer limit: 65536 wide up to Node 21 (limits of 4 GiB or less),
  // 2147483647 wide from Node 22 on (2^53 - 1 bytes), where 8 GiB fits.
  const overWidth = constants.MAX_LENGTH > 2 ** 40 ? 2147483647 : 65536;
  const overHeight = Math.floor(constants.MAX_LENGTH / 4 / overWidth) + 1;
  assert.ok(4 * overWidth * overHeight > constants.MAX_LENGTH && overHeight <= 2147483647);
  for (const [width, height] of [[2147483647, 2147483647], [overWidth, overHeight]]) {
    const { status, result, stdout, stderr } = onMacos(
      { screen: { width, height }, windows: [{ owner: 'A' }] }, callAndReport('CaptureScreenSync'));
    assert.equal(status, 0, stderr);
    assert.deepEqual(result.error, {
      type: 'RangeError',
      message: `the screen is larger than a Buffer can hold (${constants.MAX_LENGTH} bytes)`,
    }, `${width} x ${height}`);
    // Nothing near the bitmap's size was ever allocated.
    assert.ok(result.maxRssMiB < 512, `${width} x ${height}: peak ${result.maxRssMiB} MiB`);
    assert.deepEqual(result.live, {});
    assert.equal(stdout, 'SaptureScreen Start...\nSaptureScreen End...\n');
  }
});

test('an exception the platform raises becomes an Error naming it', () => {
  const screen = { width: 8, height: 4 };
  for (const [name, fault, prefix] of [
    ['CaptureScreenSync', 'raise CGWindowListCreateImage', 'the screen capture failed'],
    ['GetDesktopWindowBounds', 'raise CGWindowListCopyWindowInfo', 'the window list failed'],
  ]) {
    const { status, result, stderr } = onMacos(
      { screen, windows: [{ owner: 'A' }], faults: { fail: [fault] } }, callAndReport(name));
    assert.equal(status, 0, stderr);
    const call = fault.slice('raise '.length);
    assert.deepEqual(result.error, {
      type: 'Error',
      message: `${prefix}: NSInternalInconsistencyException: ${call}: the window server raised (a scene fault)`,
    }, name);
    assert.deepEqual(result.live, {}, name);
  }
});

test('a C++ exception below a handler becomes an Error, and the next call works', () => {
  const screen = { width: 8, height: 4 };
  for (const [name, fault, prefix] of [
    ['CaptureScreenSync', 'bad_alloc CGWindowListCreateImage', 'the screen capture failed'],
    ['GetDesktopWindowBounds', 'bad_alloc CGWindowListCopyWindowInfo', 'the window list failed'],
  ]) {
    const { status, result, stderr } = onMacos(
      { screen, windows: [{ owner: 'A' }], faults: { fail: [fault] } },
      `(ombrix, state, report) => {
        const outcome = (f) => { try { f(); return null; } catch (e) { return { type: e.constructor.name, message: e.message }; } };
        const first = outcome(() => ombrix.${name}());
        const live = state.liveObjects();
        // The other call, whose platform work does not fail, runs as usual.
        const other = ${JSON.stringify(name)} === 'CaptureScreenSync'
          ? ombrix.GetDesktopWindowBounds().length
          : ombrix.CaptureScreenSync().length;
        report({ first, other, live });
      }`);
    assert.equal(status, 0, stderr);
    assert.deepEqual(result.first, { type: 'Error', message: `${prefix}: std::bad_alloc` }, name);
    assert.equal(result.other, name === 'CaptureScreenSync' ? 1 : 8 * 4 * 4, name);
    assert.deepEqual(result.live, {}, name);
  }
});

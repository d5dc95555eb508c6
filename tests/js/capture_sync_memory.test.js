'use strict';
// A loop of synchronous 1080p captures that never yields to the event loop
// (the smoke suites' captureLoop, which says why): the process's peak
// resident memory stays far below what keeping every block would take, in
// both builds.
const test = require('node:test');
const assert = require('node:assert/strict');
const { runOnScene, windowsBinding, win32State, macosBinding, macosState } = require('./helpers');
const { captureLoop } = require('../smoke/support');

for (const [build, binding, state] of [['Windows', windowsBinding, win32State], ['macOS', macosBinding, macosState]]) {
  test(`${build} build: 400 synchronous 1080p captures in a loop that never yields stay under ${captureLoop.boundMiB} MB`, () => {
    // The sanitizer's allocator would keep freed blocks in its quarantine.
    const asan = process.env.ASAN_OPTIONS ? { ASAN_OPTIONS: `${process.env.ASAN_OPTIONS}:quarantine_size_mb=0` } : {};
    const { status, stderr, result } = runOnScene(captureLoop.scene, captureLoop.body, {
      binding,
      state,
      env: { ...asan, OMBRIX_QUIET: '1' },
    });
    assert.equal(status, 0, stderr);
    assert.ok(result.peakMiB < captureLoop.boundMiB, `peak resident memory ${result.peakMiB} MiB on Node ${process.version}`);
  });
}

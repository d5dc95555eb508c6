'use strict';
// A loop of synchronous 1080p captures (each given up with FreeCaptureData
// in the Windows build; collected in the macOS build) that never yields to
// the event loop and allocates nothing in JavaScript, so only what V8 is
// told of the blocks makes it collect: the process's peak resident memory
// stays within some tens of captures, on every line.
const test = require('node:test');
const assert = require('node:assert/strict');
const { runOnScene, windowsBinding, win32State, macosBinding, macosState } = require('./helpers');

const hd = { screen: { width: 1920, height: 1080, background: [1, 2, 3] } };
const captures = 400;
// 400 captures are 3.2 GB when none comes back; a bound far above the
// loop's steady state (near 200 MB), not a measure of speed.
const boundMiB = 600;

for (const [build, binding, state] of [['Windows', windowsBinding, win32State], ['macOS', macosBinding, macosState]]) {
  test(`${build} build: ${captures} synchronous 1080p captures in a loop that never yields stay under ${boundMiB} MB`, () => {
    // The sanitizer's allocator would keep freed blocks in its quarantine.
    const asan = process.env.ASAN_OPTIONS ? { ASAN_OPTIONS: `${process.env.ASAN_OPTIONS}:quarantine_size_mb=0` } : {};
    const { status, stderr, result } = runOnScene(
      hd,
      `(ombrix, _state, report) => {
        // Native calls alone: a call of a JS function in the loop lets some
        // lines finish a collection they would otherwise leave.
        const freeing = typeof ombrix.FreeCaptureData === 'function';
        for (let i = 0; i < ${captures}; ++i) {
          ombrix.CaptureScreenSync();
          if (freeing) ombrix.FreeCaptureData();
        }
        const peak = /VmHWM:\\s*(\\d+) kB/.exec(require('node:fs').readFileSync('/proc/self/status', 'utf8'));
        report({ peakMiB: Math.round(Number(peak[1]) / 1024) });
      }`,
      { binding, state, env: { ...asan, OMBRIX_QUIET: '1' } },
    );
    assert.equal(status, 0, stderr);
    assert.ok(result.peakMiB < boundMiB, `peak resident memory ${result.peakMiB} MiB on Node ${process.version}`);
  });
}

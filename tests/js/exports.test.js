'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { runOnScene } = require('./helpers');

test('the Windows build exports its functions in table order', () => {
  const { status, result, stderr } = runOnScene('builtin', (ombrix, _state, report) => {
    report(Object.entries(ombrix).map(([name, value]) => [name, typeof value]));
  });
  assert.equal(status, 0, stderr);
  assert.deepEqual(result, [
    ['SaveImage', 'function'],
    ['CaptureScreenSync', 'function'],
    ['CaptureScreen', 'function'],
    ['GetVirtualScreenSize', 'function'],
    ['GetVirtualScreenRect', 'function'],
    ['SetWindowRect', 'function'],
    ['GetDesktopWindowBounds', 'function'],
    ['SetWindowOpacity', 'function'],
    ['FreeCaptureData', 'function'],
  ]);
});

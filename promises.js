'use strict';
// Promise forms of the host build's asynchronous calls.
const ombrix = require('./index.js');

// Captures the screen on the worker pool. Resolves to the capture's Buffer
// (which owns its memory, as CaptureScreen's does) and rejects with the
// Error that CaptureScreen's callback receives instead.
function captureScreen() {
  // The Error comes from the worker pool with no JavaScript frames: it is
  // given those of this call, so that an unhandled rejection says where.
  const site = {};
  Error.captureStackTrace(site, captureScreen);
  const framed = (e) => {
    if (typeof e.stack === 'string' && !/\n\s+at /.test(e.stack)) {
      const stack = String(site.stack);
      if (stack.indexOf('\n') !== -1) e.stack += stack.slice(stack.indexOf('\n'));
    }
    return e;
  };
  return new Promise((resolve, reject) => {
    if (typeof ombrix.CaptureScreen !== 'function') {
      reject(new Error('captureScreen needs the Windows build; the macOS build captures synchronously only'));
      return;
    }
    // The callback is not error-first: its one argument is the Buffer or
    // the Error.
    ombrix.CaptureScreen((result) => (result instanceof Error ? reject(framed(result)) : resolve(result)));
  });
}

module.exports = { captureScreen };

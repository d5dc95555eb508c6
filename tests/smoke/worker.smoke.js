'use strict';
// A Worker that ends with captures in flight ends cleanly, on any Node.js
// line: some captures are running on the pool when it goes, the rest still
// queued, and none may crash the process or keep what it took.
const assert = require('assert');
const { onScene, passed, checks, windowsBinding } = require('./support');

// Large enough, and slow enough, that captures are in flight.
const scene = {
  screen: { width: 1920, height: 1080, background: [16, 32, 48] },
  windows: [{ left: 0, top: 0, width: 300, height: 200, color: [30, 200, 60] }],
  faults: { delayMs: { BitBlt: 200 } },
};

const endings = ['exit at once', 'exit in the first callback', 'terminate'];

checks(endings.map((ending) => [`a Worker that ends (${ending}) with captures in flight`, () => {
  const run = onScene(scene, (_none, state, report) => {
    const { Worker } = require('worker_threads');
    const ending = process.env.ENDING;
    const worker = new Worker(
      `const { parentPort } = require('worker_threads');
      const ombrix = require(${JSON.stringify(process.env.BINDING)});
      const ending = ${JSON.stringify(process.env.ENDING)};
      for (let i = 0; i < 12; ++i) {
        ombrix.CaptureScreen(() => {
          if (ending === 'exit in the first callback') process.exit(0);
        });
      }
      parentPort.postMessage('queued');
      if (ending === 'exit at once') process.exit(0);`,
      { eval: true },
    );
    worker.on('message', () => {
      if (ending === 'terminate') setTimeout(() => worker.terminate(), 50);
    });
    worker.on('exit', (code) => {
      // Captures still on the pool finish after the Worker has gone; the
      // process must outlive them too.
      setTimeout(() => report({ code, gdi: state.liveGdiObjects() }), 1500);
    });
  }, { binding: null, env: { ENDING: ending, BINDING: windowsBinding } });
  const r = passed(run);
  assert.strictEqual(r.code, ending === 'terminate' ? 1 : 0);
  assert.deepStrictEqual(r.gdi, { screenDeviceContexts: 0, memoryDeviceContexts: 0, bitmaps: 0 });
}]));

'use strict';
// The builds' log lines on standard output, and OMBRIX_QUIET, which turns
// them off for tools whose output is their result.
const test = require('node:test');
const assert = require('node:assert/strict');
const { runOnScene, windowsBinding, macosBinding, macosState } = require('./helpers');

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

test('the log lines are written by default and with OMBRIX_QUIET empty, 0, false, no or off, and not with OMBRIX_QUIET=1', () => {
  const windowsLines = 'captured\nGCFreeBuffer >>>>> \n';
  const macosLines =
    'SaptureScreen Start...\nSaptureScreen End...\ngetDesktopWindowBounds Start...\n' +
    'getDesktopWindowBounds End...\nGCFreeBuffer >>>>> \n';
  for (const [quiet, loud] of [
    [undefined, true], ['', true], ['0', true], ['false', true], ['No', true], ['OFF', true],
    ['1', false], ['yes', false], ['true', false], ['offline', false], ['0 ', false],
  ]) {
    const env = quiet === undefined ? {} : { OMBRIX_QUIET: quiet };
    const win = runOnScene(scene, windowsBody, { env });
    assert.equal(win.status, 0, win.stderr);
    assert.equal(win.stdout, loud ? windowsLines : 'captured\n', `Windows build, OMBRIX_QUIET=${quiet}`);
    const mac = runOnScene(scene, macosBody, { env, binding: macosBinding, state: macosState });
    assert.equal(mac.status, 0, mac.stderr);
    assert.equal(mac.stdout, loud ? macosLines : '', `macOS build, OMBRIX_QUIET=${quiet}`);
  }
});

// The host's standard output is unbuffered, so a log line written in two
// pieces (text, then newline) could be split by a line the host writes at
// that moment on another thread. Each case writes host lines on the main
// thread while log lines come from another: a Worker's captures collected
// (the Windows build), or the finalisers V8 runs on its own threads (the
// macOS build).
test("log lines written from other threads never split the host's lines", () => {
  // Host lines, 20 a turn of the event loop (40,000 at most, to keep the
  // output small), until done() holds.
  const mainWrites = `(done) => {
    let n = 0;
    const tick = () => {
      for (let i = 0; i < 20 && n < 40000; ++i) process.stdout.write('host ' + ++n + '\\n');
      if (!done()) setImmediate(tick);
    };
    tick();
  }`;
  const cases = [
    {
      name: 'Windows build, captures on a Worker',
      binding: null,
      body: `(ombrix, state, report) => {
        const { Worker } = require('node:worker_threads');
        const worker = new Worker(\`
          const ombrix = require(${JSON.stringify(windowsBinding)});
          let n = 0;
          const next = () => { if (++n <= 400) ombrix.CaptureScreen(() => { global.gc(); setImmediate(next); }); };
          next();\`, { eval: true });
        let ended = false;
        worker.on('exit', () => { ended = true; });
        (${mainWrites})(() => { if (ended) report(true); return ended; });
      }`,
    },
    {
      name: 'macOS build, finalisers on V8 threads',
      binding: macosBinding,
      body: `(ombrix, state, report) => {
        let captures = 0;
        (${mainWrites})(() => {
          for (let i = 0; i < 20 && captures < 3000; ++i, ++captures) ombrix.CaptureScreenSync();
          if (captures < 3000) return false;
          report(true);
          return true;
        });
      }`,
    },
  ];
  const whole = /^(host \d+|GCFreeBuffer >>>>> |SaptureScreen (Start|End)\.\.\.)$/;
  for (const c of cases) {
    const run = runOnScene(scene, c.body, c.binding === null ? { binding: null } : { binding: c.binding, state: macosState });
    assert.equal(run.status, 0, `${c.name}: ${run.signal} ${run.stderr}`);
    const lines = run.stdout.split('\n').slice(0, -1);
    assert.ok(lines.some((l) => l.startsWith('GCFreeBuffer')), `${c.name}: no log lines`);
    assert.deepEqual(lines.filter((l) => !whole.test(l)).slice(0, 3), [], c.name);
  }
});

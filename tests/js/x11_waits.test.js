'use strict';
// Every wait on the X server is bounded (3 s): a display that accepts the
// connection but never answers, and a server grabbed by another client for
// longer than the bound, fail calls with an Error on the JavaScript thread
// and the worker pool alike, and leave the pool to other work; a grab that
// ends within the bound is waited out; a watch closed while its frame
// waits for the server does not wait with it.
const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const net = require('node:net');
const { spawn } = require('node:child_process');
const readline = require('node:readline');
const path = require('node:path');
const { runOnScene, onDesktop, macosBinding, macosState, windowsBinding } = require('./helpers');
const { missing, startDisplay, mapWindow, testClient } = require('./x11_display');

// A TCP display (127.0.0.1:N, port 6000 + N) that accepts connections and
// never says a word.
async function silentDisplay() {
  for (let n = 300 + Math.floor(Math.random() * 600); ; ++n) {
    const server = net.createServer(() => {});
    const listening = await new Promise((resolve) => {
      server.once('error', () => resolve(false));
      server.listen(6000 + n, '127.0.0.1', () => resolve(true));
    });
    if (listening) return { display: `127.0.0.1:${n}`, close: () => server.close() };
  }
}

const captureAndList = `(ombrix, state, report) => {
  const out = {};
  try { ombrix.CaptureScreenSync(); out.sync = 'captured'; } catch (e) { out.sync = e.message; }
  out.list = ombrix.GetDesktopWindowBounds();
  report(out);
}`;

test('a display that accepts the connection and never answers: the first call fails within the bound', async () => {
  const silent = await silentDisplay();
  try {
    const why = `the X display "${silent.display}" did not answer within 3 s`;
    for (const desktop of ['x11', undefined]) {
      const env = { DISPLAY: silent.display };
      const win = runOnScene(desktop, captureAndList, { env });
      assert.equal(win.status, 0, win.stderr);
      assert.deepEqual(win.result, { sync: `the screen capture failed: ${why}`, list: [] });
      assert.equal(win.stderr, `ombrix: ${why}\n`);
      const mac = runOnScene(desktop, captureAndList, { env, binding: macosBinding, state: macosState });
      assert.equal(mac.status, 0, mac.stderr);
      assert.deepEqual(mac.result, { sync: 'the screen capture failed', list: [] });
      assert.equal(mac.stderr, `ombrix: ${why}\n`);
    }
  } finally {
    silent.close();
  }
});

test('ombrix/desktop on a display that never answers: captures and watches are ERR_TIMEOUT saying so; the lists are empty', async () => {
  const silent = await silentDisplay();
  try {
    const got = onDesktop(
      'x11',
      `async (d, report) => {
        const what = (e) => [e.code, e.message];
        const out = [];
        try { d.captureSync(); out.push('captured'); } catch (e) { out.push(what(e)); }
        out.push(await d.capture({ region: { x: 0, y: 0, width: 8, height: 8 } }).then(() => 'captured', what));
        try { d.watch(); out.push('watching'); } catch (e) { out.push(what(e)); }
        report({ out, monitors: d.listMonitors(), windows: d.listWindowsSync() });
      }`,
      { env: { DISPLAY: silent.display, OMBRIX_QUIET: '1' } },
    );
    const timedOut = ['ERR_TIMEOUT', `ombrix: the X display "${silent.display}" did not answer within 3 s`];
    assert.deepEqual(got, { out: [timedOut, timedOut, timedOut], monitors: [], windows: [] });
  } finally {
    silent.close();
  }
});

describe('another client holding a server grab', { skip: missing() ?? false }, () => {
  let d;
  before(async () => {
    d = await startDisplay();
    await mapWindow(d.client, { cls: 'Held', x: 10, y: 20, width: 30, height: 40, rgb: [200, 30, 30] });
  });
  after(() => d?.stop());

  test('a grab that ends within the bound is waited out', async () => {
    assert.equal(await d.client.ask('grab 1000'), 'grabbed');
    const { status, stderr, result } = runOnScene('x11', captureAndList, { env: d.env });
    assert.equal(status, 0, stderr);
    assert.deepEqual(result, { sync: 'captured', list: [{ name: 'Held', top: 20, left: 10, width: 30, height: 40 }] });
    // The client answers again once its grab has ended.
    assert.equal(await d.client.ask('root-size'), 'root 640 480');
  });

  test('a longer grab: pool and JavaScript thread get Errors, other pool work goes on, a later process captures', async () => {
    // The child connects, then has a client of its own grab the server, for
    // a minute or until the child has what it reports: calls that waited for
    // the grab to end would come back after it, with a capture.
    const grabMs = 60000;
    const { status, stderr, result } = runOnScene(
      'x11',
      `(ombrix, state, report) => {
        const fs = require('node:fs');
        const { spawn } = require('node:child_process');
        const out = { async: [], rect: ombrix.GetVirtualScreenRect() };
        const grabber = spawn(${JSON.stringify(testClient)}, [], { stdio: ['pipe', 'pipe', 'inherit'] });
        let said = '';
        grabber.stdout.on('data', (d) => {
          said += d;
          if (said === 'ready\\n') grabber.stdin.write('grab ${grabMs}\\n');
          if (said !== 'ready\\ngrabbed\\n') return;
          let pending = 5;
          const done = () => {
            if (--pending > 0) return;
            try { ombrix.CaptureScreenSync(); out.sync = 'captured'; } catch (e) { out.sync = e.message; }
            out.list = ombrix.GetDesktopWindowBounds();
            report(out);
            // The grabber lets go, and ends, when its input does.
            grabber.stdin.end();
            process.exit(0);
          };
          for (let i = 0; i < 4; ++i) {
            ombrix.CaptureScreen((r) => { out.async.push(r instanceof Error ? r.message : 'captured'); done(); });
          }
          fs.readFile('/proc/self/stat', (e) => { out.read = e ? e.message : 'read'; done(); });
        });
      }`,
      { env: d.env },
    );
    assert.equal(status, 0, stderr);
    const why = `the X display "${d.display}" did not answer within 3 s`;
    assert.deepEqual(result.rect, [0, 0, 640, 480]);
    assert.deepEqual(result.async, Array(4).fill(`the screen capture failed: ${why}`));
    assert.equal(result.sync, `the screen capture failed: ${why}`);
    assert.deepEqual(result.list, []);
    assert.equal(result.read, 'read');
    assert.equal(stderr, `ombrix: ${why}\n`);

    // Answered once the grab is over; then a new process captures.
    assert.equal(await d.client.ask('root-size'), 'root 640 480');
    const later = runOnScene('x11', captureAndList, { env: d.env });
    assert.equal(later.status, 0, later.stderr);
    assert.equal(later.result.sync, 'captured');
  });

  test("a watch's close() while its frame waits for the grabbed server returns at once; the read ends with the grab", () => {
    // The child opens a watch, has a client of its own grab the server until
    // told, and asks for the first frame, which the pool reads waiting for
    // the server. It closes the watch while that read waits, then ends the
    // grab. A close() that waited for the read would return only once the
    // read gave the server up at the bound, and the connection with it: the
    // capture after the grab would then fail.
    const x11Display = path.join(__dirname, 'x11_display.js');
    const result = onDesktop(
      'x11',
      `async (desktop, report) => {
        const { startClient } = require(${JSON.stringify(x11Display)});
        const it = desktop.watch();
        const grabber = startClient(process.env);
        await grabber.ready;
        const out = { grab: await grabber.ask('grab 60000') };
        const first = it.next();
        // Time for the pool to start the read (a watch closed before it
        // starts shows nothing either way).
        await new Promise((resolve) => setTimeout(resolve, 200));
        it.close();
        out.first = await first;
        // The grabber lets go, and ends, when its input does.
        const gone = new Promise((resolve) => grabber.child.once('exit', resolve));
        grabber.child.stdin.end();
        await gone;
        try { out.capture = desktop.captureSync().width; } catch (e) { out.capture = e.message; }
        report(out);
      }`,
      { env: d.env },
    );
    assert.deepEqual(result, { grab: 'grabbed', first: { done: true }, capture: 640 });
  });

  test('the first connection during a longer grab fails, says why, and a later call connects', async () => {
    // Held until the client's next command.
    const grabMs = 60000;
    const script = `
      const ombrix = require(${JSON.stringify(windowsBinding)});
      const capture = () => { try { return ombrix.CaptureScreenSync().length; } catch (e) { return e.message; } };
      console.log(JSON.stringify(capture()));
      // Asked again once the grab is over and the bound has passed since.
      require('node:readline').createInterface({ input: process.stdin }).once('line', () => {
        setTimeout(() => { console.log(JSON.stringify(capture())); process.exit(0); }, 3100);
      });`;
    assert.equal(await d.client.ask(`grab ${grabMs}`), 'grabbed');
    const child = spawn(process.execPath, ['-e', script], { env: { ...d.env, OMBRIX_DESKTOP: 'x11' }, stdio: ['pipe', 'pipe', 'pipe'] });
    let stderr = '';
    child.stderr.on('data', (t) => (stderr += t));
    const lines = readline.createInterface({ input: child.stdout })[Symbol.asyncIterator]();
    const why = `the X display "${d.display}" did not answer within 3 s`;
    assert.equal(JSON.parse((await lines.next()).value), `the screen capture failed: ${why}`);
    // The command ends the grab; the client answers it once that is over.
    assert.equal(await d.client.ask('root-size'), 'root 640 480');
    child.stdin.write('\n');
    assert.equal(JSON.parse((await lines.next()).value), 640 * 480 * 4);
    await new Promise((resolve) => child.once('exit', resolve));
    assert.equal(stderr, `ombrix: ${why}\n`);
  });
});

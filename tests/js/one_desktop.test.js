'use strict';
// The two builds and ombrix/desktop loaded in one process share one
// desktop: what one changes the others see, and a live display is opened
// once, whichever module asks first.
const { describe, test, after, before } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { runOnScene, macosBinding, desktopBinding, windowsBinding, writeScene, tmp } = require('./helpers');
const { missing, startDisplay, testClient } = require('./x11_display');
const { missingTools, startSession, startPortal } = require('./wayland_session');
const { desktopLayer } = require('../../desktop/prebuilt');

test('a window moved through the Windows build has its new bounds in the macOS build and its pixels in ombrix/desktop', () => {
  const scene = {
    screen: { width: 1280, height: 800 },
    windows: [
      { handle: 0x10002, title: 'notes.txt', owner: 'Notes', left: 100, top: 80, width: 640, height: 480 },
      { handle: 0x10004, owner: 'Other', left: 20, top: 30, width: 200, height: 100 },
    ],
  };
  const { status, result, stderr } = runOnScene(
    scene,
    `(windows, _state, report) => {
      const macos = require(${JSON.stringify(macosBinding)});
      const desktop = require(${JSON.stringify(desktopBinding)});
      const notes = () => macos.GetDesktopWindowBounds().find((w) => w.name === 'Notes');
      // The pixel at 1000, 100: the background until the window reaches it.
      const pixel = () => [...desktop.captureSync({ region: { x: 1000, y: 100, width: 1, height: 1 } }).data];
      const before = [notes(), pixel()];
      windows.SetWindowRect(0x10002, 700, -40, 500, 250, true);
      report({ before, after: [notes(), pixel()], windows: windows.GetDesktopWindowBounds().length });
    }`,
  );
  assert.equal(status, 0, stderr);
  assert.deepEqual(result.before, [{ name: 'Notes', left: 100, top: 80, width: 640, height: 480 }, [0, 0, 0, 255]]);
  assert.deepEqual(result.after, [{ name: 'Notes', left: 700, top: -40, width: 500, height: 250 }, [255, 255, 255, 255]]);
  assert.equal(result.windows, 2);
});

test('a handle from ombrix/desktop\'s list moves the window through ombrix/windows', () => {
  const scene = {
    version: 2,
    screen: { left: -200, width: 1000, height: 600 },
    monitors: [{ name: 'Main', width: 800, height: 600 }, { name: 'Side', left: -200, width: 200, height: 600 }],
    windows: [{ title: 'editor', className: 'Edit', left: 100, top: 80, width: 300, height: 200 }],
  };
  const { status, result, stderr } = runOnScene(
    scene,
    `(windows, _state, report) => {
      const desktop = require(${JSON.stringify(desktopBinding)});
      const [editor] = desktop.listWindowsSync().filter((w) => w.title === 'editor');
      windows.SetWindowRect(editor.handle, -150, 10, 120, 90, true);
      const moved = desktop.getWindow(editor.handle);
      report([moved.bounds, moved.monitorId]);
    }`,
  );
  assert.equal(status, 0, stderr);
  assert.deepEqual(result, [{ x: -150, y: 10, width: 120, height: 90 }, 'Side']);
});

test("the package's prebuilt ombrix/desktop and the source-built Windows build share one desktop layer, whichever loads first", () => {
  // The prebuilt layout: the module with its own copy of the layer, another
  // file under the same SONAME as the one the Windows build links.
  const prebuilt = fs.mkdtempSync(path.join(tmp, 'prebuilt-'));
  fs.mkdirSync(path.join(prebuilt, 'linux-x64'));
  const prebuiltModule = path.join(prebuilt, 'linux-x64', 'node.napi.node');
  fs.copyFileSync(desktopBinding, prebuiltModule);
  fs.copyFileSync(path.join(path.dirname(desktopBinding), '..', desktopLayer), path.join(prebuilt, desktopLayer));
  const scene = writeScene({
    screen: { width: 800, height: 600 },
    windows: [{ handle: 0x10002, title: 'notes.txt', owner: 'Notes', left: 100, top: 80, width: 300, height: 200 }],
  });
  for (const order of [['desktop', 'windows'], ['windows', 'desktop']]) {
    const script = `
      const files = { desktop: ${JSON.stringify(prebuiltModule)}, windows: ${JSON.stringify(windowsBinding)} };
      const loaded = {};
      for (const name of ${JSON.stringify(order)}) loaded[name] = require(files[name]);
      const layers = require('fs').readFileSync('/proc/self/maps', 'utf8').split('\\n')
        .filter((line) => line.endsWith('/${desktopLayer}')).map((line) => line.split(/\\s+/).pop());
      loaded.windows.SetWindowRect(0x10002, 500, 20, 120, 90, true);
      const { x, y, width, height } = loaded.desktop.listWindowsSync().find((w) => w.title === 'notes.txt').bounds;
      console.log(JSON.stringify({ layers: [...new Set(layers)], bounds: [x, y, width, height] }));`;
    const env = { ...process.env, OMBRIX_DESKTOP: scene };
    const child = spawnSync(process.execPath, ['-e', script], { env, encoding: 'utf8' });
    assert.equal(child.status, 0, child.stderr);
    const { layers, bounds } = JSON.parse(child.stdout);
    // The copy of the module loaded first serves both.
    const first = order[0] === 'desktop' ? path.join(prebuilt, desktopLayer) : path.join(path.dirname(windowsBinding), '..', desktopLayer);
    assert.deepEqual(layers, [fs.realpathSync(first)], order.join(' first, then '));
    assert.deepEqual(bounds, [500, 20, 120, 90], order.join(' first, then '));
  }
});

describe('on a live X display', { skip: missing() ?? false }, () => {
  let d;
  before(async () => {
    d = await startDisplay();
  });
  after(() => d?.stop());

  test('one X connection serves the three modules', () => {
    // The child counts its own connections through the server (X-Resource's
    // client pids), after each build has first used the display.
    const { status, result, stderr } = runOnScene(
      'x11',
      `(windows, _state, report) => {
        const { spawnSync } = require('node:child_process');
        const connections = () => {
          const answer = spawnSync(${JSON.stringify(testClient)}, [], {
            input: 'clients-of ' + process.pid + '\\n', encoding: 'utf8',
          }).stdout.split('\\n')[1];
          return Number(/^clients (\\d+)$/.exec(answer)[1]);
        };
        const counts = [connections()];
        windows.GetVirtualScreenRect();
        counts.push(connections());
        const macos = require(${JSON.stringify(macosBinding)});
        macos.GetDesktopWindowBounds();
        macos.CaptureScreenSync();
        windows.CaptureScreenSync();
        counts.push(connections());
        const desktop = require(${JSON.stringify(desktopBinding)});
        desktop.listMonitors();
        desktop.captureSync();
        counts.push(connections());
        report(counts);
      }`,
      { env: d.env },
    );
    assert.equal(status, 0, stderr);
    assert.deepEqual(result, [0, 1, 1, 1]);
  });
});

describe('through the ScreenCast portal', { skip: missingTools() ?? missingTools(['dbus-daemon', 'pipewire', 'wireplumber']) ?? false }, () => {
  let session;
  before(async () => {
    session = await startSession({ size: '320x240' });
  });
  after(() => session?.stop());

  test('the three modules capture through one portal session: the user is asked once', async () => {
    const portal = await startPortal(session, { fake: { width: 320, height: 240 } });
    try {
      const { status, result, stderr } = runOnScene(
        undefined,
        `(windows, _state, report) => {
          const macos = require(${JSON.stringify(macosBinding)});
          const desktop = require(${JSON.stringify(desktopBinding)});
          report([windows.CaptureScreenSync().length, macos.CaptureScreenSync().length, desktop.captureSync().data.length]);
        }`,
        { env: { ...portal.env, OMBRIX_WAYLAND_CAPTURE: 'portal', OMBRIX_QUIET: '1' } },
      );
      assert.equal(status, 0, stderr);
      assert.deepEqual(result, Array(3).fill(320 * 240 * 4));
      assert.equal(portal.requests().filter((r) => r.startsWith('start')).length, 1);
    } finally {
      await portal.stop();
    }
  });
});

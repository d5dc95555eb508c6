'use strict';
// ombrix/desktop's window captures on headless sway, of its XWayland
// clients: a tiled window's frame while a floating one covers it, a window
// on an output at scale 2 (sway shows X windows there at one X pixel a
// logical unit), against the client's own colour and what the X server
// says of its place; a window destroyed; a native Wayland window, named by
// sway's id of it. Skipped, saying why, where sway or
// XWayland is not installed.
const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const { onDesktop } = require('./helpers');
const { missingTools, startSession, until } = require('./wayland_session');
const { mapWindow, numbers, startClient } = require('./x11_display');

const blue = [30, 40, 200];
const red = [200, 30, 30];
const green = [30, 160, 60];
const yellow = [220, 200, 40];

// The source of a function that captures `handle` in the child with
// captureSync and capture, giving each as { bounds, scale, size, colours }
// (every distinct pixel, with its count) or { code, message }.
const capturesOf = (handle) => `async (desktop) => {
  const summary = (f) => {
    const colours = {};
    for (let y = 0; y < f.height; y++) {
      for (let x = 0; x < f.width; x++) {
        const i = y * f.stride + x * 4;
        const key = [...f.data.subarray(i, i + 4)].join();
        colours[key] = (colours[key] ?? 0) + 1;
      }
    }
    return { bounds: f.bounds, scale: f.scale, size: [f.width, f.height, f.stride], colours };
  };
  const out = {};
  try { out.sync = summary(desktop.captureSync({ window: ${handle} })); } catch (e) { out.sync = { code: e.code, message: e.message }; }
  try { out.async = summary(await desktop.capture({ window: ${handle} })); } catch (e) { out.async = { code: e.code, message: e.message }; }
  return out;
}`;
const captureBoth = (handle) => `async (desktop, report) => report(await (${capturesOf(handle)})(desktop))`;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const skip = missingTools(['Xwayland', 'weston-simple-shm']);

describe('window captures of XWayland\'s windows on headless sway', { skip: skip ?? false }, () => {
  let session;
  let client;
  before(async () => {
    session = await startSession({ bg: blue, xwayland: true, extraConfig: 'for_window [class="Cover"] floating enable' });
    client = startClient(session.env);
    assert.equal(await client.ready, 'ready');
  });
  after(async () => {
    client?.child.kill();
    await session?.stop();
  });

  // Waits until sway has placed the window `id` where `placed(x, y, w, h)`
  // holds and grim shows `rgb` at its centre; gives its X geometry.
  async function shown(id, placed, rgb) {
    let g;
    let seen;
    for (let attempt = 0; attempt < 500; attempt++) {
      g = await numbers(client, `geometry ${id}`);
      if (g && placed(...g)) {
        seen = [...session.grim(['-g', `${g[0] + (g[2] >> 1)},${g[1] + (g[3] >> 1)} 1x1`]).rgb.subarray(0, 3)];
        if (seen.join() === rgb.join()) return g;
      }
      await sleep(20);
    }
    throw new Error(`sway did not show the window ${id} as expected: at ${g}, grim sees ${seen}`);
  }

  test('capabilities: XWayland\'s windows are listed and captured', () => {
    const c = onDesktop('wayland', (desktop, report) => report(desktop.capabilities()), { env: session.env });
    assert.deepEqual([c.session, c.windows, c.windowCapture], ['wayland', 'xwayland', true]);
  });

  test('a tiled window under a floating one: its frame holds its own colour, sync and async; the screen shows the cover', async () => {
    const id = await mapWindow(client, { cls: 'Tiled', x: 0, y: 0, width: 100, height: 80, rgb: red });
    // Tiled, it fills the output (640x480, no borders).
    const [x, y, width, height] = await shown(id, (_x, _y, w, h) => w === 640 && h === 480, red);
    const cover = await mapWindow(client, { cls: 'Cover', x: 0, y: 0, width: 200, height: 120, rgb: yellow });
    const [cx, cy, cw, ch] = await shown(cover, (_x, _y, w, h) => w === 200 && h === 120, yellow);
    const r = onDesktop('wayland', captureBoth(id), { env: session.env });
    const listed = onDesktop('wayland', `(desktop, report) => report(desktop.getWindow(${id}).bounds)`, { env: session.env });
    assert.deepEqual(listed, { x, y, width, height });
    for (const f of [r.sync, r.async]) {
      assert.deepEqual(f.bounds, { x, y, width, height });
      assert.deepEqual(f.size, [width, height, width * 4]);
      assert.equal(f.scale, 1);
      // Not one pixel of the cover: the window's own contents throughout.
      assert.deepEqual(f.colours, { [[...red, 255].join()]: width * height });
    }
    // The cover lies within the window, and the screen shows it there.
    assert.ok(cx >= x && cy >= y && cx + cw <= x + width && cy + ch <= y + height, `cover at ${[cx, cy, cw, ch]}`);
    const screen = onDesktop(
      'wayland',
      `(desktop, report) => report([...desktop.captureSync({ region: { x: ${cx + 10}, y: ${cy + 10}, width: 1, height: 1 } }).data])`,
      { env: session.env },
    );
    assert.deepEqual(screen, [...yellow, 255]);
  });

  test('a window on an output at scale 2: scale 1, its X rectangle as bounds, one pixel an X pixel', async () => {
    const second = await session.addOutput({ size: '400x300', x: 640, y: 0, bg: green });
    session.swaymsg('output', second, 'scale', '2');
    await until(() => session.outputs().find((o) => o.name === second)?.rect.width === 200, 'the output at scale 2');
    session.swaymsg('focus', 'output', second);
    const id = await mapWindow(client, { cls: 'Scaled', x: 0, y: 0, width: 60, height: 40, rgb: blue });
    // Tiled on the second output: its logical place and size, in X pixels.
    const [x, y, width, height] = await shown(id, (gx, gy, w, h) => gx === 640 && gy === 0 && w === 200 && h === 150, blue);
    const r = onDesktop('wayland', `async (desktop, report) => {
      const scaled = desktop.listMonitors().find((m) => m.name === ${JSON.stringify(second)});
      report({ monitorScale: scaled.scale, monitorId: desktop.getWindow(${id}).monitorId, frame: await (${capturesOf(id)})(desktop) });
    }`, { env: session.env });
    assert.equal(r.monitorScale, 2);
    assert.equal(r.monitorId, second);
    assert.deepEqual({ x, y, width, height }, { x: 640, y: 0, width: 200, height: 150 });
    for (const f of [r.frame.sync, r.frame.async]) {
      assert.deepEqual(f.bounds, { x, y, width, height });
      assert.deepEqual(f.size, [200, 150, 800]);
      assert.equal(f.scale, 1);
      assert.deepEqual(f.colours, { [[...blue, 255].join()]: 200 * 150 });
    }
  });

  test('a native Wayland window, by sway\'s id of its container, is ERR_UNSUPPORTED naming it', async () => {
    const native = spawn('weston-simple-shm', [], { env: session.env, stdio: 'ignore' });
    try {
      // sway's container of it, once mapped.
      const find = (node) => (node.shell === 'xdg_shell' ? node : [...(node.nodes ?? []), ...(node.floating_nodes ?? [])].map(find).find(Boolean));
      let view;
      for (let attempt = 0; attempt < 500 && !view; attempt++) {
        view = find(JSON.parse(session.swaymsg('-t', 'get_tree')));
        if (!view) await sleep(20);
      }
      assert.ok(view, 'sway shows weston-simple-shm');
      const r = onDesktop('wayland', `async (desktop, report) => report({ listed: desktop.getWindow(${view.id}), captures: await (${capturesOf(view.id)})(desktop) })`, { env: session.env });
      assert.equal(r.listed, null);
      for (const f of [r.captures.sync, r.captures.async]) {
        assert.equal(f.code, 'ERR_UNSUPPORTED');
        assert.equal(
          f.message,
          `ombrix: the handle ${view.id} is sway's container of the native Wayland window "${view.name}"${view.app_id ? ` (${view.app_id})` : ''}, whose contents no client can read; only XWayland's windows are captured`,
        );
      }
    } finally {
      native.kill();
    }
  });

  test('a destroyed window, and a handle no window has, are ERR_WINDOW_GONE', async () => {
    const id = await mapWindow(client, { cls: 'Cover', x: 0, y: 0, width: 50, height: 50, rgb: green });
    assert.match(await client.ask(`destroy ${id}`), /^destroyed/);
    for (const handle of [id, 0x7ffffff0]) {
      const r = onDesktop('wayland', captureBoth(handle), { env: session.env });
      for (const f of [r.sync, r.async]) assert.equal(f.code, 'ERR_WINDOW_GONE', JSON.stringify(f));
    }
  });
});

describe('window captures on headless sway without XWayland', { skip: missingTools() ?? false }, () => {
  let session;
  before(async () => {
    session = await startSession({ bg: blue });
  });
  after(() => session?.stop());

  test('capabilities say so, and every handle is ERR_UNSUPPORTED naming XWayland', () => {
    const r = onDesktop('wayland', `async (desktop, report) => {
      const out = { windowCapture: desktop.capabilities().windowCapture, errors: [] };
      for (const handle of [0x200001, 1]) {
        try { desktop.captureSync({ window: handle }); out.errors.push('returned'); } catch (e) { out.errors.push([e.code, e.message]); }
        try { await desktop.capture({ window: handle }); out.errors.push('resolved'); } catch (e) { out.errors.push([e.code, e.message]); }
      }
      report(out);
    }`, { env: session.env });
    assert.equal(r.windowCapture, false);
    assert.equal(r.errors.length, 4);
    for (const [code, message] of r.errors) {
      assert.equal(code, 'ERR_UNSUPPORTED');
      assert.match(message, /no X server \(XWayland\) running/);
    }
  });
});

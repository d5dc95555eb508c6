'use strict';
// ombrix/desktop on headless sway with two outputs, the second at scale 2
// (and turned, in one case): its monitors against swaymsg -t get_outputs,
// and region captures against grim -g, across the two outputs and inside
// the scaled one; the X clients' workspaces as sway shows them. Skipped,
// saying why, where sway or grim is not installed.
const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { runOnScene, desktopBinding } = require('./helpers');
const { missingTools, startSession, until } = require('./wayland_session');
const { mapWindow, startClient } = require('./x11_display');

const moduleJs = path.resolve(__dirname, '../../desktop/module.js');
const red = [200, 30, 30];
const blue = [30, 40, 200];

function onSession(session, body) {
  const { status, signal, stderr, result } = runOnScene(
    'wayland',
    `(native, _state, report) => {
      const desktop = require(${JSON.stringify(moduleJs)}).moduleOver(native);
      return (${body})(desktop, report);
    }`,
    { binding: desktopBinding, env: session.env },
  );
  assert.equal(signal, null, stderr);
  assert.equal(status, 0, stderr);
  return result;
}

const skip = missingTools();

describe('ombrix/desktop on headless sway', { skip: skip ?? false }, () => {
  let session;
  before(async () => {
    session = await startSession({ size: '640x480', bg: red });
    await session.addOutput({ size: '400x300', x: 640, y: 0, bg: blue });
  });
  after(() => session?.stop());

  const second = () => session.outputs().find((o) => o.name !== 'HEADLESS-1').name;

  // What swaymsg says of each output, as listMonitors gives it.
  function expectedMonitors() {
    return session.outputs().map((o) => ({
      name: o.name,
      bounds: { x: o.rect.x, y: o.rect.y, width: o.rect.width, height: o.rect.height },
      scale: o.scale,
      pixelWidth: /90|270/.test(o.transform) ? o.current_mode.height : o.current_mode.width,
      pixelHeight: /90|270/.test(o.transform) ? o.current_mode.width : o.current_mode.height,
      rotation: Number.parseInt(o.transform, 10) || 0,
      refreshRate: o.current_mode.refresh / 1000,
      primary: o.rect.x === 0 && o.rect.y === 0,
    }));
  }

  const listed = () =>
    onSession(
      session,
      `(desktop, report) => report(desktop.listMonitors().map(({ name, bounds, scale, pixelWidth, pixelHeight, rotation, refreshRate, primary, workArea }) =>
        ({ name, bounds, scale, pixelWidth, pixelHeight, rotation, refreshRate, primary, workArea })))`,
    );

  const cases = [
    { what: 'the second output at scale 2', more: ['scale', '2'], logical: [200, 150] },
    { what: 'the second output at scale 2, turned 90', more: ['scale', '2', 'transform', '90'], logical: [150, 200] },
  ];
  for (const { what, more, logical } of cases) {
    test(`listMonitors: every output as swaymsg gives it, ${what}`, async () => {
      await session.configure(second(), { size: '400x300', x: 640, y: 0, bg: blue, more: [...more, ...(more.includes('transform') ? [] : ['transform', 'normal'])], logical });
      const got = listed();
      const expected = expectedMonitors();
      assert.equal(got.length, 2);
      for (const m of got) assert.equal(m.workArea, null, 'no work area on Wayland');
      assert.deepEqual(
        got.map(({ workArea, ...m }) => m),
        expected,
      );
    });
  }

  // grim -g of `rect` as RGBA.
  function grimRgba(rect) {
    const { width, height, rgb } = session.grim(['-g', `${rect.x},${rect.y} ${rect.width}x${rect.height}`]);
    const out = Buffer.alloc(width * height * 4, 255);
    for (let i = 0, j = 0; i < rgb.length; i += 3, j += 4) rgb.copy(out, j, i, i + 3);
    return { width, height, rgba: out };
  }

  test('a region across both outputs, and one inside the scaled output, equal grim -g', async () => {
    await session.configure(second(), { size: '400x300', x: 640, y: 0, bg: blue, more: ['scale', '2', 'transform', 'normal'], logical: [200, 150] });
    for (const region of [
      { x: 600, y: 100, width: 120, height: 40 },
      { x: 700, y: 20, width: 50, height: 30 },
      { x: 10, y: 10, width: 256, height: 256 },
    ]) {
      const got = onSession(
        session,
        `(desktop, report) => { const f = desktop.captureSync({ region: ${JSON.stringify(region)} });
          report({ width: f.width, height: f.height, data: Buffer.from(f.data.buffer, f.data.byteOffset, f.data.length).toString('base64') }); }`,
      );
      const shot = grimRgba(region);
      // grim reads a scaled output at its pixels; the capture is in logical
      // units: compare where both are one pixel a unit.
      assert.deepEqual([got.width, got.height], [region.width, region.height]);
      const data = Buffer.from(got.data, 'base64');
      for (let y = 0; y < region.height; y++) {
        for (let x = 0; x < region.width; x++) {
          const sx = Math.floor((x * shot.width) / region.width);
          const sy = Math.floor((y * shot.height) / region.height);
          const a = data.subarray((y * region.width + x) * 4, (y * region.width + x) * 4 + 4);
          const b = shot.rgba.subarray((sy * shot.width + sx) * 4, (sy * shot.width + sx) * 4 + 4);
          if (!a.equals(b)) assert.fail(`region ${JSON.stringify(region)} pixel ${x},${y}: ${[...a]}, grim has ${[...b]}`);
        }
      }
    }
  });
});

describe('the X clients of a sway session, by workspace', { skip: skip ?? missingTools(['Xwayland']) ?? false }, () => {
  let session;
  let client;
  before(async () => {
    session = await startSession({ bg: red, xwayland: true });
    client = startClient(session.env);
    assert.equal(await client.ready, 'ready');
  });
  after(async () => {
    client?.child.kill();
    await session?.stop();
  });

  test('a window of a workspace not shown is left out by default; allWorkspaces brings it back, onCurrentWorkspace false', async () => {
    // What sway says of each window it manages: its workspace shown, or not.
    const shownBySway = () => {
      const shown = {};
      const walk = (node, visible) => {
        if (node.window) shown[node.window] = visible;
        for (const child of [...(node.nodes ?? []), ...(node.floating_nodes ?? [])]) {
          walk(child, node.type === 'workspace' ? node.name === node.output_current : visible);
        }
      };
      const tree = JSON.parse(session.swaymsg('-t', 'get_tree'));
      for (const output of tree.nodes) for (const ws of output.nodes) walk({ ...ws, output_current: output.current_workspace }, false);
      return shown;
    };
    // sway takes a mapped X window in on its own time: each is waited for
    // in its tree, so that the first is on the workspace left behind.
    const away = await mapWindow(client, { cls: 'Away', x: 0, y: 0, width: 80, height: 60, rgb: blue });
    await until(() => away in shownBySway(), 'sway manages Away');
    session.swaymsg('workspace', '2');
    const here = await mapWindow(client, { cls: 'Here', x: 0, y: 0, width: 80, height: 60, rgb: blue });
    await until(() => here in shownBySway(), 'sway manages Here');
    const shown = shownBySway();
    assert.deepEqual([shown[away], shown[here]], [false, true]);
    const r = onSession(
      session,
      `(desktop, report) => {
        const pick = (w) => [w.handle, w.onCurrentWorkspace, w.visible, w.missing.includes('onCurrentWorkspace')];
        report({ shown: desktop.listWindowsSync().map(pick), all: desktop.listWindowsSync({ allWorkspaces: true }).map(pick) });
      }`,
    );
    assert.deepEqual(r.shown, [[here, true, true, false]]);
    assert.deepEqual(r.all.sort((a, b) => a[0] - b[0]), [[away, false, true, false], [here, true, true, false]].sort((a, b) => a[0] - b[0]));
  });
});

'use strict';
// ombrix/desktop's window fields on a live X display, each against what
// xprop and xwininfo read of the same window: states, focus and workspaces
// under openbox, WM_STATE's iconic state under twm, owners checked against
// X-Resource, and clients that write what they like (no pid, another
// process's pid, a 1 MB title, invalid UTF-8, Latin-1 WM_NAME, windows
// destroyed while the list is read). Skipped, saying why, where Xvfb or a
// manager is not installed.
const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { runOnScene, desktopBinding } = require('./helpers');
const { installed, missing, missingManager, startDisplay, startClient, mapWindow } = require('./x11_display');
const truth = require('./x11_truth');

const moduleJs = path.resolve(__dirname, '../../desktop/module.js');
const rgb = [90, 90, 200];

// The windows as listWindowsSync(opts) gives them, in a process of its own.
function listed(d, opts) {
  const { status, signal, stderr, result } = runOnScene(
    'x11',
    `(native, _state, report) => {
      const desktop = require(${JSON.stringify(moduleJs)}).moduleOver(native);
      report(desktop.listWindowsSync(${JSON.stringify(opts)}));
    }`,
    { binding: desktopBinding, env: d.env },
  );
  assert.equal(signal, null, stderr);
  assert.equal(status, 0, stderr);
  return result;
}

function tool(d, program, args) {
  const r = spawnSync(program, args, { env: d.env, encoding: 'utf8' });
  assert.equal(r.status, 0, `${program} ${args.join(' ')}: ${r.stderr}`);
  return r.stdout;
}

// xprop's values of one property, as strings; null when not set.
const xprop = (d, id, name) => truth.propertyOf(d.env, id, name);

// The root's _NET_ACTIVE_WINDOW ("... window id # 0x400007"); null when unset.
function activeWindow(d) {
  const m = /window id # (0x[0-9a-f]+)/.exec(tool(d, 'xprop', ['-root', '_NET_ACTIVE_WINDOW']));
  return m ? Number(m[1]) : null;
}

// xwininfo's absolute place and size of the window itself (the client).
const xwininfo = (d, id) => truth.clientOf(d.env, id).bounds;

// What xprop says of a window, as the list is to give it under an EWMH
// manager (which makes the windows of other workspaces iconic in WM_STATE
// too, and marks only the minimized ones hidden).
function expected(d, id) {
  const state = xprop(d, id, '_NET_WM_STATE') ?? [];
  const desktop = Number(xprop(d, id, '_NET_WM_DESKTOP')[0]);
  const current = Number(xprop(d, 'root', '_NET_CURRENT_DESKTOP')[0]);
  return {
    minimized: state.includes('_NET_WM_STATE_HIDDEN'),
    maximized: state.includes('_NET_WM_STATE_MAXIMIZED_VERT') && state.includes('_NET_WM_STATE_MAXIMIZED_HORZ'),
    fullscreen: state.includes('_NET_WM_STATE_FULLSCREEN'),
    focused: activeWindow(d) === id,
    onCurrentWorkspace: desktop === 0xffffffff || desktop === current,
    contentBounds: xwininfo(d, id),
  };
}

// Polls `ready` (what xprop reads) until it holds: the manager acts on
// requests in its own time.
async function until(ready, what) {
  for (let i = 0; i < 200; ++i) {
    if (ready()) return;
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
  throw new Error(`the manager did not ${what}`);
}

const pick = (w) => ({
  minimized: w.minimized,
  maximized: w.maximized,
  fullscreen: w.fullscreen,
  focused: w.focused,
  onCurrentWorkspace: w.onCurrentWorkspace,
  contentBounds: w.contentBounds,
});

describe('window fields under openbox', { skip: missing({ wm: true }) ?? (installed('xwininfo') ? false : 'xwininfo not installed') }, () => {
  let d;
  const ids = {};
  before(async () => {
    d = await startDisplay({ size: '800x600', wm: 'openbox' });
    for (const [i, cls] of ['Plain', 'Max', 'Full', 'Min', 'Away', 'Sticky', 'Focus'].entries()) {
      ids[cls] = await mapWindow(d.client, { cls, x: 20 + 40 * i, y: 30 + 20 * i, width: 120, height: 90, rgb });
    }
    const has = (id, state) => (xprop(d, id, '_NET_WM_STATE') ?? []).includes(`_NET_WM_STATE_${state}`);
    await d.client.ask(`net-state ${ids.Max} add MAXIMIZED_VERT MAXIMIZED_HORZ`);
    await d.client.ask(`net-state ${ids.Full} add FULLSCREEN`);
    await d.client.ask(`iconify ${ids.Min}`);
    await d.client.ask(`to-desktop ${ids.Away} 1`);
    await d.client.ask(`to-desktop ${ids.Sticky} ${0xffffffff}`);
    await d.client.ask(`activate ${ids.Focus}`);
    await until(() => has(ids.Max, 'MAXIMIZED_HORZ') && has(ids.Full, 'FULLSCREEN') && has(ids.Min, 'HIDDEN'), 'change the states');
    await until(() => xprop(d, ids.Away, '_NET_WM_DESKTOP')?.[0] === '1' && xprop(d, ids.Sticky, '_NET_WM_DESKTOP')?.[0] === String(0xffffffff), 'move the workspaces');
    await until(() => activeWindow(d) === ids.Focus, 'activate the window');
    // openbox animates an iconify: the window moves until it is done.
    let last;
    await until(() => {
      const now = JSON.stringify(xwininfo(d, ids.Min));
      const still = now === last;
      last = now;
      return still;
    }, 'end the iconify');
  });
  after(() => d?.stop());

  test('every state, focus, workspace and content rectangle as xprop and xwininfo read them; the owner as X-Resource names it', () => {
    const windows = listed(d, { includeHidden: true, allWorkspaces: true });
    const pid = Number(xprop(d, ids.Plain, '_NET_WM_PID')[0]);
    for (const [cls, id] of Object.entries(ids)) {
      const w = windows.find((x) => x.handle === id);
      assert.ok(w, `${cls} listed`);
      assert.deepEqual(pick(w), expected(d, id), cls);
      assert.deepEqual(w.app, { name: 'x11_test_client', pid, path: fs.readlinkSync(`/proc/${pid}/exe`), bundleId: null }, cls);
      assert.deepEqual(w.missing, [], cls);
      // The frame holds the client: openbox reparents and decorates it.
      assert.ok(w.bounds.width >= w.contentBounds.width && w.bounds.height >= w.contentBounds.height, cls);
    }
    // Each state seen once, so none of them is read from the wrong window.
    const byClass = (cls) => windows.find((x) => x.handle === ids[cls]);
    assert.deepEqual(
      ['Max', 'Full', 'Min', 'Away', 'Focus'].map((cls) => pick(byClass(cls))).map((w) => [w.maximized, w.fullscreen, w.minimized, w.onCurrentWorkspace, w.focused]),
      [[true, false, false, true, false], [false, true, false, true, false], [false, false, true, true, false], [false, false, false, false, false], [false, false, false, true, true]],
    );
  });

  test('by default, neither minimized windows nor those of other workspaces; allWorkspaces and includeHidden bring each back', () => {
    const handles = (opts) => new Set(listed(d, opts).map((w) => w.handle));
    const has = (opts) => Object.fromEntries(Object.entries(ids).map(([cls, id]) => [cls, handles(opts).has(id)]));
    const all = { Plain: true, Max: true, Full: true, Min: true, Away: true, Sticky: true, Focus: true };
    assert.deepEqual(has({}), { ...all, Min: false, Away: false });
    assert.deepEqual(has({ allWorkspaces: true }), { ...all, Min: false });
    assert.deepEqual(has({ includeHidden: true }), { ...all, Away: false });
  });

  test('hostile clients: no pid, another process\'s pid, a 1 MB title, invalid UTF-8, Latin-1 WM_NAME; none fails the list', async () => {
    const make = (cls) => mapWindow(d.client, { cls, x: 300, y: 300, width: 30, height: 30, rgb, pid: cls !== 'NoPid' });
    const hostile = {};
    for (const cls of ['NoPid', 'OtherPid', 'Long', 'Invalid', 'Latin']) hostile[cls] = await make(cls);
    await d.client.ask(`prop ${hostile.OtherPid} _NET_WM_PID CARDINAL 32 1`);
    await d.client.ask(`prop ${hostile.Long} _NET_WM_NAME UTF8_STRING 8 ${'é'.repeat(1 << 19)}`);
    await d.client.ask(`prop ${hostile.Invalid} _NET_WM_NAME UTF8_STRING 8 ab\\xffcd\\xc3`);
    await d.client.ask(`wm-name-only ${hostile.Latin} x`);
    await d.client.ask(`prop ${hostile.Latin} WM_NAME STRING 8 caf\\xe9`);
    const windows = listed(d, {});
    const of = (cls) => windows.find((w) => w.handle === hostile[cls]);
    const pid = d.client.child.pid;
    // X-Resource's pid, with or without _NET_WM_PID, and over a false one.
    assert.equal(of('NoPid').app.pid, pid);
    assert.equal(of('OtherPid').app.pid, pid);
    assert.equal(of('OtherPid').app.path, fs.readlinkSync(`/proc/${pid}/exe`));
    // Read up to 64 KiB: 32,768 of its two-byte characters.
    assert.equal(of('Long').title, 'é'.repeat(1 << 15));
    assert.equal(of('Invalid').title, 'ab\ufffdcd\ufffd');
    assert.equal(of('Latin').title, 'café');
    for (const cls of Object.keys(hostile)) assert.deepEqual(of(cls).missing, [], cls);
  });

  test('windows of three clients, none writing _NET_WM_PID, each carry their own client\'s process', async () => {
    // One X-Resource request names the owners of every connection: each
    // window's answer must be its own connection's.
    const others = [startClient(d.env), startClient(d.env)];
    try {
      const clients = [d.client, ...others];
      for (const c of others) assert.equal(await c.ready, 'ready');
      const names = ['owner_zero', 'owner_one', 'owner_two'];
      const made = [];
      for (const [i, c] of clients.entries()) {
        assert.equal(await c.ask(`comm ${names[i]}`), 'comm');
        made.push(await mapWindow(c, { cls: `Owned${i}`, x: 200 + 40 * i, y: 200, width: 30, height: 30, rgb, pid: false }));
      }
      const windows = listed(d, {});
      const got = made.map((id) => windows.find((w) => w.handle === id)?.app);
      assert.deepEqual(
        got,
        clients.map((c, i) => ({ name: names[i], pid: c.child.pid, path: fs.readlinkSync(`/proc/${c.child.pid}/exe`), bundleId: null })),
      );
    } finally {
      assert.equal(await d.client.ask('comm x11_test_client'), 'comm');
      for (const { child } of others) {
        const exited = child.exitCode !== null || child.signalCode !== null;
        const gone = exited ? Promise.resolve() : new Promise((resolve) => child.once('exit', resolve));
        child.kill();
        await gone;
      }
    }
  });

  test('windows destroyed while the list is read are left out; the list never fails', async () => {
    const churning = d.client.ask('churn 300');
    for (let i = 0; i < 5; ++i) {
      for (const w of listed(d, { includeHidden: true, allWorkspaces: true })) {
        assert.equal(typeof w.handle, 'number');
        assert.ok(Array.isArray(w.missing));
      }
    }
    assert.equal(await churning, 'churned 300');
  });
});

describe('owners without X-Resource', { skip: missing() ?? false }, () => {
  let d;
  before(async () => {
    d = await startDisplay({ xvfbArgs: ['-extension', 'X-Resource'] });
  });
  after(() => d?.stop());

  test('_NET_WM_PID names the owner; none, 0 or past a pid_t is no owner, missing', async () => {
    const ids = {};
    for (const [i, cls] of ['Written', 'NoPid', 'Zero', 'Huge'].entries()) {
      ids[cls] = await mapWindow(d.client, { cls, x: 20 + 40 * i, y: 20, width: 30, height: 30, rgb, pid: cls !== 'NoPid' });
    }
    await d.client.ask(`prop ${ids.Zero} _NET_WM_PID CARDINAL 32 0`);
    await d.client.ask(`prop ${ids.Huge} _NET_WM_PID CARDINAL 32 ${2 ** 31}`);
    const windows = listed(d, {});
    const of = (cls) => windows.find((w) => w.handle === ids[cls]);
    // No manager runs: the states are missing too, the owner's fields are
    // what counts here.
    const ownerMissing = (cls) => of(cls).missing.filter((name) => name.startsWith('app.'));
    const pid = d.client.child.pid;
    assert.deepEqual(of('Written').app, { name: 'x11_test_client', pid, path: fs.readlinkSync(`/proc/${pid}/exe`), bundleId: null });
    assert.deepEqual(ownerMissing('Written'), []);
    for (const cls of ['NoPid', 'Zero', 'Huge']) {
      assert.deepEqual(of(cls).app, { name: null, pid: null, path: null, bundleId: null }, cls);
      assert.deepEqual(ownerMissing(cls), ['app.name', 'app.pid', 'app.path'], cls);
    }
  });
});

describe('window fields under twm (no EWMH)', { skip: missing() ?? missingManager('twm') ?? false }, () => {
  let d;
  before(async () => {
    d = await startDisplay({ wm: 'twm' });
  });
  after(() => d?.stop());

  test('WM_STATE\'s iconic state is minimized; focus and workspaces are missing', async () => {
    const shown = await mapWindow(d.client, { cls: 'Shown', x: 40, y: 40, width: 60, height: 40, rgb });
    const iconic = await mapWindow(d.client, { cls: 'Iconic', x: 140, y: 40, width: 60, height: 40, rgb });
    await d.client.ask(`iconify ${iconic}`);
    await until(() => /Iconic/.test(tool(d, 'xprop', ['-id', String(iconic), 'WM_STATE'])), 'iconify the window');
    const windows = listed(d, { includeHidden: true });
    const of = (id) => windows.find((w) => w.handle === id);
    assert.deepEqual([of(shown).minimized, of(iconic).minimized], [false, true]);
    assert.equal(of(iconic).visible, false);
    assert.deepEqual(of(shown).contentBounds, xwininfo(d, shown));
    for (const id of [shown, iconic]) {
      assert.deepEqual([of(id).focused, of(id).onCurrentWorkspace], [null, null]);
      assert.deepEqual(of(id).missing, ['focused', 'onCurrentWorkspace']);
    }
  });
});

describe('5,000 windows', { skip: missing() ?? false }, () => {
  const count = 5000;
  let d;
  before(async () => {
    d = await startDisplay();
    assert.equal(await d.client.ask(`many ${count} Many`), `windows ${count}`);
  });
  after(() => d?.stop());

  test('both lists hold every one, topmost first, each with its own title, owner and place; getWindow finds each end', () => {
    const { status, signal, stderr, result } = runOnScene(
      'x11',
      `async (native, _state, report) => {
        const desktop = require(${JSON.stringify(moduleJs)}).moduleOver(native);
        const sync = desktop.listWindowsSync();
        const listed = await desktop.listWindows();
        const many = sync.filter((w) => w.className === 'Many');
        report({
          same: JSON.stringify(listed) === JSON.stringify(sync),
          titles: many.map((w) => w.title),
          handles: new Set(many.map((w) => w.handle)).size,
          z: many.every((w, i) => i === 0 || w.z > many[i - 1].z),
          owners: [...new Set(many.map((w) => JSON.stringify(w.app)))],
          missing: [...new Set(many.map((w) => w.missing.join()))],
          bounds: many.filter((w, i) => i % 997 === 0).map((w) => [w.title, w.bounds]),
          ends: [many[0], many[many.length - 1]].map((w) => JSON.stringify(desktop.getWindow(w.handle)) === JSON.stringify(w)),
        });
      }`,
      { binding: desktopBinding, env: d.env },
    );
    assert.equal(signal, null, stderr);
    assert.equal(status, 0, stderr);
    const pid = d.client.child.pid;
    // Without a manager the newest window is on top.
    assert.deepEqual(result.titles, Array.from({ length: count }, (_, i) => `Many${count - 1 - i}`));
    assert.equal(result.handles, count);
    assert.ok(result.same, 'listWindows gives what listWindowsSync gives');
    assert.ok(result.z, 'z grows down the list');
    assert.deepEqual(result.owners, [JSON.stringify({ name: 'x11_test_client', pid, path: fs.readlinkSync(`/proc/${pid}/exe`), bundleId: null })]);
    // No manager: its states and workspaces are missing, nothing else.
    assert.deepEqual(result.missing, ['minimized,maximized,fullscreen,focused,onCurrentWorkspace']);
    for (const [title, bounds] of result.bounds) {
      const i = Number(title.slice(4));
      assert.deepEqual(bounds, { x: 10 + (i % 40) * 20, y: 10 + Math.floor(i / 40) * 20, width: 16, height: 16 }, title);
    }
    assert.deepEqual(result.ends, [true, true]);
  });
});

describe("a window of another user's process", { skip: missing() ?? (process.getuid() === 0 ? false : 'run as root: the list is read as another user') }, () => {
  let d;
  before(async () => {
    d = await startDisplay();
  });
  after(() => d?.stop());

  test('read as nobody: its owner\'s pid and name, its path null and missing; the list never fails', async () => {
    const id = await mapWindow(d.client, { cls: 'Theirs', x: 10, y: 10, width: 30, height: 30, rgb });
    const script = `
      const desktop = require(${JSON.stringify(moduleJs)}).moduleOver(require(${JSON.stringify(desktopBinding)}));
      const w = desktop.listWindowsSync().find((w) => w.handle === ${id});
      console.log(JSON.stringify({ user: process.getuid(), window: w && { title: w.title, app: w.app, missing: w.missing } }));`;
    const r = spawnSync('setpriv', ['--reuid=nobody', '--regid=nogroup', '--clear-groups', process.execPath, '-e', script], {
      env: { ...process.env, ...d.env, OMBRIX_DESKTOP: 'x11', OMBRIX_QUIET: '1' },
      encoding: 'utf8',
    });
    assert.equal(r.status, 0, r.stderr);
    const { user, window } = JSON.parse(r.stdout);
    assert.notEqual(user, 0);
    const pid = d.client.child.pid;
    assert.deepEqual(window.app, { name: 'x11_test_client', pid, path: null, bundleId: null });
    assert.equal(window.title, 'Theirs');
    assert.ok(window.missing.includes('app.path') && !window.missing.includes('app.pid') && !window.missing.includes('app.name'), String(window.missing));
  });
});

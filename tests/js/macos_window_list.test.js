'use strict';
// The macOS build's exports and its window list, through the module only.
const test = require('node:test');
const assert = require('node:assert/strict');
const { runOnScene, macosBinding, macosState } = require('./helpers');

const onMacos = (scene, body) =>
  runOnScene(scene, body, { binding: macosBinding, state: macosState });

const screen = { width: 1920, height: 1080 };

test('the macOS build exports its two functions in order, named', () => {
  const { status, result, stderr } = onMacos(undefined, (ombrix, _state, report) => {
    report(Object.entries(ombrix).map(([name, value]) => [name, typeof value, value.name]));
  });
  assert.equal(status, 0, stderr);
  assert.deepEqual(result, [
    ['CaptureScreenSync', 'function', 'CaptureScreenSync'],
    ['GetDesktopWindowBounds', 'function', 'GetDesktopWindowBounds'],
  ]);
});

// One scene holds every case; a window's row is told by its `left`.
// `listed` is the name it is listed under, or null when it is left out.
const rules = [
  { why: 'sharing state 0', window: { owner: 'S0', sharingState: 0 }, listed: null },
  { why: 'no sharing state', window: { owner: 'Snone', sharingState: null }, listed: null },
  { why: 'sharing state 1', window: { owner: 'S1', sharingState: 1 }, listed: 'S1' },
  { why: 'sharing state 2', window: { owner: 'S2', sharingState: 2 }, listed: 'S2' },
  { why: 'the Dock\'s own window', window: { title: 'Dock', owner: 'Dock' }, listed: null },
  { why: '"Dock" of another owner', window: { title: 'Dock', owner: 'Finder' }, listed: 'Finder' },
  { why: '"Dock" with no owner', window: { title: 'Dock' }, listed: '((unknown))' },
  { why: 'owner Dock, other name', window: { title: 'Menu', owner: 'Dock' }, listed: 'Dock' },
  { why: 'owner Dock, no name', window: { owner: 'Dock' }, listed: 'Dock' },
  { why: 'Backstop Menubar of an owner', window: { title: 'Backstop Menubar', owner: 'Finder' }, listed: null },
  { why: 'Backstop Menubar, no owner', window: { title: 'Backstop Menubar' }, listed: null },
  { why: 'owner Backstop Menubar', window: { title: 'x', owner: 'Backstop Menubar' }, listed: 'Backstop Menubar' },
  { why: 'owner Backstop Menubar, no name', window: { owner: 'Backstop Menubar' }, listed: 'Backstop Menubar' },
  { why: '"dock" differs in case', window: { title: 'dock', owner: 'Dock' }, listed: 'Dock' },
  { why: '"Dock " has a trailing blank', window: { title: 'Dock ', owner: 'Dock' }, listed: 'Dock' },
  { why: 'owner "DOCK" differs in case', window: { title: 'Dock', owner: 'DOCK' }, listed: 'DOCK' },
  { why: '"Backstop menubar" differs in case', window: { title: 'Backstop menubar', owner: 'B' }, listed: 'B' },
  { why: 'no name and no owner', window: {}, listed: '((unknown))' },
  { why: 'an owner with "%"', window: { title: 'T', owner: '100% %@ %d %%' }, listed: '100% %@ %d %%' },
  { why: 'a hidden window', window: { owner: 'Hidden', visible: false }, listed: null },
];

test('the window rules, as a table', () => {
  const windows = rules.map((r, i) => ({ top: 7, width: 30, height: 40, ...r.window, left: i * 10 }));
  const { status, result, stderr } = onMacos({ screen, windows }, (ombrix, _state, report) => {
    report(ombrix.GetDesktopWindowBounds());
  });
  assert.equal(status, 0, stderr);
  const expected = rules
    .map((r, i) => r.listed === null ? null : { name: r.listed, top: 7, left: i * 10, width: 30, height: 40 })
    .filter((e) => e !== null);
  const missing = expected.filter((e) => !result.some((g) => g.left === e.left));
  assert.deepEqual(missing.map((e) => rules[e.left / 10].why), [], 'left out wrongly');
  const extra = result.filter((g) => !expected.some((e) => e.left === g.left));
  assert.deepEqual(extra.map((g) => rules[g.left / 10].why), [], 'listed wrongly');
  assert.deepEqual(result, expected);
});

test('bounds are truncated toward zero, and keys come in order', () => {
  const cases = [
    { pointBounds: { x: 100.75, y: -0.5, width: -1919.5, height: 480.99 }, want: [100, 0, -1919, 480] },
    { pointBounds: { x: -1919.5, y: 100.75, width: 0.5, height: -0.5 }, want: [-1919, 100, 0, 0] },
    { pointBounds: { x: -3, y: 2 }, want: [0, 0, 0, 0] },  // cannot be converted
  ];
  const windows = cases.map((c, i) => ({ owner: `W${i}`, pointBounds: c.pointBounds }));
  const { status, result, stderr } = onMacos({ screen, windows }, (ombrix, _state, report) => {
    const list = ombrix.GetDesktopWindowBounds();
    report({ list, keys: list.map((o) => Object.keys(o)) });
  });
  assert.equal(status, 0, stderr);
  assert.deepEqual(result.list, cases.map((c, i) => {
    const [left, top, width, height] = c.want;
    return { name: `W${i}`, top, left, width, height };
  }));
  for (const keys of result.keys) assert.deepEqual(keys, ['name', 'top', 'left', 'width', 'height']);
});

test('no window passing, or no window list at all, gives an empty array', () => {
  for (const scene of [
    { screen, windows: [{ owner: 'A', sharingState: 0 }, { title: 'Dock', owner: 'Dock' }] },
    { screen, windows: [{ owner: 'A' }], faults: { fail: ['CGWindowListCopyWindowInfo'] } },
    { screen, windows: [{ owner: 'A' }], faults: { fail: ['+[ZavOmbrixCore alloc]'] } },
  ]) {
    const { status, result, stderr } = onMacos(scene, (ombrix, state, report) => {
      const list = ombrix.GetDesktopWindowBounds();
      report({ isArray: Array.isArray(list), list, live: state.liveObjects() });
    });
    assert.equal(status, 0, stderr);
    assert.deepEqual(result, { isArray: true, list: [], live: {} }, JSON.stringify(scene.faults));
  }
});

test('each call writes its two lines, ignores arguments and leaves no object alive', () => {
  const windows = [{ owner: 'Finder', left: 1, top: 2, width: 3, height: 4 }, { owner: 'Mail' }];
  const { status, result, stdout, stderr } = onMacos({ screen, windows }, (ombrix, state, report) => {
    const fs = require('node:fs');
    const plain = ombrix.GetDesktopWindowBounds();
    state.flushStdout();
    fs.writeSync(1, 'marker 1\n');
    const withArgs = ombrix.GetDesktopWindowBounds(1, 'x', {}, undefined);
    state.flushStdout();
    fs.writeSync(1, 'marker 2\n');
    report({ same: JSON.stringify(plain) === JSON.stringify(withArgs), plain, live: state.liveObjects() });
  });
  assert.equal(status, 0, stderr);
  assert.equal(stdout, [
    'getDesktopWindowBounds Start...', 'getDesktopWindowBounds End...', 'marker 1',
    'getDesktopWindowBounds Start...', 'getDesktopWindowBounds End...', 'marker 2', '',
  ].join('\n'));
  assert.equal(result.same, true);
  assert.equal(result.plain.length, 2);
  assert.deepEqual(result.live, {});
});

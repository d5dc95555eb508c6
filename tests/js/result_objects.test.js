'use strict';
// The arrays and objects the exports return are made of own data
// properties, as object literals are: accessors that a program put on
// Object.prototype or Array.prototype never see them being built, and the
// window objects keep their property order and stay in fast mode.
const test = require('node:test');
const assert = require('node:assert/strict');
const { runOnScene, windowsBinding, macosBinding, macosState } = require('./helpers');

const scene = {
  screen: { left: -1280, top: 0, width: 3200, height: 1080 },
  desktopRect: [0, 0, 1920, 1080],
  windows: [
    { className: 'Notepad', owner: 'Notes', left: 100, top: 80, width: 640, height: 480 },
    { className: 'Calc', owner: 'Calculator', left: 5, top: 6, width: 7, height: 8 },
    { className: 'Paint', owner: 'Paint', left: 300, top: 200, width: 100, height: 90 },
  ],
};

const windowsList = [
  [['top', 80], ['left', 100], ['width', 640], ['height', 480], ['name', 'Notepad']],
  [['top', 6], ['left', 5], ['width', 7], ['height', 8], ['name', 'Calc']],
  [['top', 200], ['left', 300], ['width', 100], ['height', 90], ['name', 'Paint']],
];
const macosList = [
  [['name', 'Notes'], ['top', 80], ['left', 100], ['width', 640], ['height', 480]],
  [['name', 'Calculator'], ['top', 6], ['left', 5], ['width', 7], ['height', 8]],
  [['name', 'Paint'], ['top', 200], ['left', 300], ['width', 100], ['height', 90]],
];
const cases = [
  { build: 'windows', call: 'GetDesktopWindowBounds', expected: windowsList },
  { build: 'windows', call: 'GetVirtualScreenRect', expected: [-1280, 0, 3200, 1080] },
  { build: 'windows', call: 'GetVirtualScreenSize', expected: [3200, 1080] },
  { build: 'macos', call: 'GetDesktopWindowBounds', expected: macosList },
];

// Traps every key the results use on both prototypes with an accessor
// that records and throws, makes the call, takes the traps away, and
// reports what the result holds: own data properties as [key, value]
// pairs, or a note of what else it found.
const body = `(ombrix, _state, report) => {
  // A string, since pushing to an array would meet the traps itself.
  let seen = '';
  const keys = ['top', 'left', 'width', 'height', 'name', '0', '1', '2', '3'];
  const traps = [Object.prototype, Array.prototype];
  for (const target of traps) {
    for (const key of keys) {
      Object.defineProperty(target, key, {
        configurable: true,
        get() { seen += 'get ' + key + ';'; },
        set(v) { seen += 'set ' + key + ';'; throw new Error('trapped ' + key); },
      });
    }
  }
  let result, error = null;
  try {
    result = ombrix[process.env.CALL]();
  } catch (e) {
    error = String(e);
  }
  for (const target of traps) for (const key of keys) delete target[key];
  const describe = (value) => {
    if (typeof value !== 'object' || value === null) return value;
    return Reflect.ownKeys(value).filter((k) => k !== 'length').map((k) => {
      const d = Object.getOwnPropertyDescriptor(value, k);
      const plain = 'value' in d && d.writable && d.enumerable && d.configurable;
      return plain ? (Array.isArray(value) ? describe(d.value) : [k, describe(d.value)]) : 'not a plain data property: ' + String(k);
    });
  };
  const objects = Array.isArray(result) ? result.filter((v) => typeof v === 'object') : [];
  report({
    error,
    seen,
    isArray: Array.isArray(result),
    result: describe(result),
    fast: objects.every((o) => %HasFastProperties(o)),
    oneShape: objects.every((o) => %HaveSameMap(o, objects[0])),
    plainPrototype: objects.every((o) => Object.getPrototypeOf(o) === Object.prototype),
  });
}`;

for (const { build, call, expected } of cases) {
  test(`${build} ${call}: own data properties in order, untouched by prototype accessors`, () => {
    const options = build === 'macos' ? { binding: macosBinding, state: macosState } : { binding: windowsBinding };
    const { status, stderr, result } = runOnScene(scene, body, {
      ...options,
      args: ['--allow-natives-syntax'],
      env: { CALL: call },
    });
    assert.equal(status, 0, stderr);
    assert.equal(result.error, null);
    assert.equal(result.seen, '');
    assert.equal(result.isArray, true);
    assert.deepEqual(result.result, expected);
    assert.equal(result.fast, true, 'window objects in fast mode');
    assert.equal(result.oneShape, true, 'window objects share one shape');
    assert.equal(result.plainPrototype, true);
  });
}

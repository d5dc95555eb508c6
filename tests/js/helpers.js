'use strict';
// Shared setup for the JS tests: where the built modules are, scene files
// in a temporary directory, and child processes that load a module on a
// scene of their own (the desktop is chosen once per process).
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const buildDir = process.env.OMBRIX_BUILD_DIR ?? path.resolve(__dirname, '../../build/release');
const windowsBinding = path.join(buildDir, 'lib/windows/binding.node');
const win32State = path.join(buildDir, 'lib/windows/win32_state.node');
const macosBinding = path.join(buildDir, 'lib/macos/binding.node');
const macosState = path.join(buildDir, 'lib/macos/macos_state.node');
const desktopBinding = path.join(buildDir, 'lib/desktop/binding.node');
// ombrix/desktop with the macOS backend, over GNUstep and the stand-in.
const desktopMacosBinding = path.join(buildDir, 'lib/desktop-macos/binding.node');

const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'ombrix-test-'));
process.on('exit', () => fs.rmSync(tmp, { recursive: true, force: true }));

let scenes = 0;
// Writes a scene file and returns its path.
function writeScene(scene) {
  const file = path.join(tmp, `scene-${++scenes}.json`);
  fs.writeFileSync(file, typeof scene === 'string' ? scene : JSON.stringify(scene));
  return file;
}

// Runs `body` (source text of a function taking the module and the
// stand-in state module) in a new node process on `scene` (an object, a
// path, "x11", "builtin", or undefined for the user's own desktop). `state` is the state module to
// load (the Win32 one by default; macosState for the macOS build), and
// `binding` the module (null loads none, for a child that loads it on a
// Worker); `env` adds variables to the child's environment. Returns the child's status,
// stdout, stderr and the value it passed to `report(...)`, if any.
function runOnScene(scene, body, { binding = windowsBinding, state = win32State, args = [], env: extraEnv = {} } = {}) {
  const env = { ...process.env, ...extraEnv };
  delete env.OMBRIX_DESKTOP;
  // The log lines are part of what tests check, unless a test turns them off.
  if (!('OMBRIX_QUIET' in extraEnv)) delete env.OMBRIX_QUIET;
  if (scene !== undefined) {
    env.OMBRIX_DESKTOP = typeof scene === 'string' ? scene : writeScene(scene);
  } else {
    // Unset means the user's own desktop: none unless the test gives one,
    // whatever display the machine running the tests has.
    if (!('DISPLAY' in extraEnv)) delete env.DISPLAY;
    if (!('WAYLAND_DISPLAY' in extraEnv)) delete env.WAYLAND_DISPLAY;
  }
  const script = `
    'use strict';
    const fs = require('node:fs');
    const report = (value) => fs.writeSync(3, JSON.stringify(value));
    const ombrix = ${binding === null ? 'null' : `require(${JSON.stringify(binding)})`};
    const state = require(${JSON.stringify(state)});
    (${body})(ombrix, state, report);`;
  const child = spawnSync(process.execPath, ['--expose-gc', ...args, '-e', script], {
    env,
    encoding: 'utf8',
    stdio: ['ignore', 'pipe', 'pipe', 'pipe'],
    timeout: 120000,
  });
  const reported = child.output[3];
  return {
    status: child.status,
    signal: child.signal,
    stdout: child.stdout,
    stderr: child.stderr,
    result: reported ? JSON.parse(reported) : undefined,
  };
}

// Pixel at (x, y) of a top-down RGBA capture `width` pixels wide.
function pixelAt(buffer, width, x, y) {
  const i = (y * width + x) * 4;
  return [buffer[i], buffer[i + 1], buffer[i + 2], buffer[i + 3]];
}

// Runs `body` (the source of a function taking ombrix/desktop, `report`
// and the state module) in a child on `scene`, with ombrix/desktop's JS
// over `binding` (the build under test; desktopMacosBinding for the macOS
// backend, with its state module); checks the child ended cleanly and
// gives what it reported.
function onDesktop(scene, body, { binding = desktopBinding, state, env } = {}) {
  const moduleJs = path.resolve(__dirname, '../../desktop/module.js');
  const { status, signal, stderr, result } = runOnScene(
    scene,
    `(native, _state, report) => {
      const desktop = require(${JSON.stringify(moduleJs)}).moduleOver(native);
      return (${body})(desktop, report, _state);
    }`,
    { binding, state, env },
  );
  assert.equal(signal, null, stderr);
  assert.equal(status, 0, stderr);
  return result;
}

module.exports = { buildDir, windowsBinding, win32State, macosBinding, macosState, desktopBinding, desktopMacosBinding, tmp, writeScene, runOnScene, onDesktop, pixelAt };

'use strict';
// What the smoke suites share. They run on every supported Node.js line,
// Node 10 included, so they use plain assert and no syntax or API newer than
// Node 10: each check is a child process on a scene of its own (the desktop
// is chosen once per process), run one after another.
const assert = require('assert');
const childProcess = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');

const buildDir = process.env.OMBRIX_BUILD_DIR || path.resolve(__dirname, '../../build/release');
const windowsBinding = path.join(buildDir, 'lib/windows/binding.node');
const win32State = path.join(buildDir, 'lib/windows/win32_state.node');
const macosBinding = path.join(buildDir, 'lib/macos/binding.node');
const macosState = path.join(buildDir, 'lib/macos/macos_state.node');
const desktopBinding = path.join(buildDir, 'lib/desktop/binding.node');

const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'ombrix-smoke-'));
process.on('exit', () => {
  for (const name of fs.readdirSync(tmp)) fs.unlinkSync(path.join(tmp, name));
  fs.rmdirSync(tmp);
});

let files = 0;
function tmpFile(name) {
  return path.join(tmp, `${++files}-${name}`);
}

// Runs `body` (source text of a function taking the module, the stand-in's
// state module and `report`) in a new node on `scene`. `binding` null loads
// no module on the main thread (for a child that loads it on a Worker).
function onScene(scene, body, options) {
  const o = Object.assign({ binding: windowsBinding, state: win32State, env: {} }, options);
  const sceneFile = tmpFile('scene.json');
  fs.writeFileSync(sceneFile, JSON.stringify(scene));
  const env = Object.assign({}, process.env, o.env, { OMBRIX_DESKTOP: sceneFile });
  // The checks read the modules' log lines.
  delete env.OMBRIX_QUIET;
  const script = `
    'use strict';
    const fs = require('fs');
    const report = (value) => fs.writeSync(3, JSON.stringify(value));
    const ombrix = ${o.binding === null ? 'null' : `require(${JSON.stringify(o.binding)})`};
    const state = require(${JSON.stringify(o.state)});
    (${body})(ombrix, state, report);`;
  // The flags this node was started with (--experimental-worker on Node 10).
  const child = childProcess.spawnSync(process.execPath, process.execArgv.concat(['-e', script]), {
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

// The child ended normally and reported something.
function passed(run) {
  assert.strictEqual(run.signal, null, run.stderr);
  assert.strictEqual(run.status, 0, run.stderr);
  assert.notStrictEqual(run.result, undefined, `nothing reported\n${run.stderr}`);
  return run.result;
}

// Runs each check in order and prints a line for each; any failure makes
// the process exit with status 1.
function checks(list) {
  for (const [name, fn] of list) {
    try {
      fn();
      console.log(`ok - ${name}`);
    } catch (e) {
      process.exitCode = 1;
      console.log(`not ok - ${name}\n${e.stack}`);
    }
  }
}

// Source text of `collect(done)`, for child bodies: collects garbage and
// lets the host run the finalisers it queued, a few rounds at most, until
// `done()` holds. Needs --expose-gc, which the suites run with.
const collect = `function collect(done, then) {
  let round = 0;
  const next = () => {
    global.gc();
    setImmediate(() => setImmediate(() => {
      if (done() || ++round === 10) then();
      else next();
    }));
  };
  next();
}`;

// Pixel at (x, y) of a top-down four-byte-a-pixel capture `width` wide.
function pixelAt(bytes, width, x, y) {
  const i = (y * width + x) * 4;
  return [bytes[i], bytes[i + 1], bytes[i + 2], bytes[i + 3]];
}

// The frame `scene` shows, as [r, g, b, 255] at (x, y) from its top-left:
// the topmost visible window there, else the background.
function expectedPixel(scene, x, y) {
  const sx = scene.screen.left + x;
  const sy = scene.screen.top + y;
  const top = scene.windows.filter(
    (w) => w.visible !== false && sx >= w.left && sx < w.left + w.width && sy >= w.top && sy < w.top + w.height,
  )[0];
  return (top ? top.color : scene.screen.background).concat([255]);
}

function assertFrame(bytes, scene) {
  const width = scene.screen.width;
  const height = scene.screen.height;
  assert.strictEqual(bytes.length, 4 * width * height);
  for (let y = 0; y < height; ++y) {
    for (let x = 0; x < width; ++x) {
      assert.deepStrictEqual(pixelAt(bytes, width, x, y), expectedPixel(scene, x, y), `pixel (${x}, ${y})`);
    }
  }
}

// A loop of synchronous 1080p captures (each given up with FreeCaptureData
// where the build has it) of native calls alone, that never yields to the
// event loop: only what V8 is told of the blocks makes it collect. A child
// body that reports the process's peak resident memory in MiB; 400
// captures are 3.2 GB when none comes back, near 200 MB when collection
// keeps up.
const captureLoop = {
  scene: { screen: { width: 1920, height: 1080, background: [1, 2, 3] } },
  boundMiB: 600,
  body: `(ombrix, _state, report) => {
    const freeing = typeof ombrix.FreeCaptureData === 'function';
    for (let i = 0; i < 400; ++i) {
      ombrix.CaptureScreenSync();
      if (freeing) ombrix.FreeCaptureData();
    }
    const peak = /VmHWM:\\s*(\\d+) kB/.exec(require('fs').readFileSync('/proc/self/status', 'utf8'));
    report({ peakMiB: Math.round(Number(peak[1]) / 1024) });
  }`,
};

module.exports = {
  captureLoop,
  windowsBinding,
  win32State,
  macosBinding,
  macosState,
  desktopBinding,
  tmpFile,
  onScene,
  passed,
  checks,
  collect,
  assertFrame,
};

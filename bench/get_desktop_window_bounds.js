'use strict';
// Times GetDesktopWindowBounds through the module's export over scenes of
// 100, 1,000 and 10,000 windows, every other one listed, beside the window
// walk alone (bench/window_walk_bench --json) over the same scene: the two
// run in turns, a few samples at a time, so that both see the same machine.
// One child process per run, since the desktop is chosen once per process.
// Each run first checks its result against the list the scene should give.
//
// Prints per listed window the median and range of each (the shared timer,
// bench/timer.js), their ratio, and the difference: what making the JS
// objects costs.
// Run after a build: node bench/get_desktop_window_bounds.js [build dir]
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spreadOf, format } = require('./timer');

const buildDir = path.resolve(process.argv[2] ?? process.env.OMBRIX_BUILD_DIR ?? path.join(__dirname, '../build/release'));
const binding = path.join(buildDir, 'lib/windows/binding.node');
const walkBench = path.join(buildDir, 'bench/window_walk_bench');
const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'ombrix-bench-'));

const turns = 5;
const samplesPerTurn = 6;

// The scene bench/window_walk_bench.cc makes.
function scene(n) {
  const windows = [];
  for (let i = 0; i < n; i++) {
    const w = { className: `BenchWindowClass${i}`, left: i % 1800, top: i % 1000, width: 100, height: 80 };
    if (i % 6 === 1) w.visible = false;
    if (i % 6 === 3) w.left = -500;
    if (i % 6 === 5) w.width = 0;
    windows.push(w);
  }
  return { screen: { width: 1920, height: 1080 }, windows };
}

// Times the export with the shared timer: each sample about 200,000 listed
// windows' worth of calls, in microseconds per call.
const child = `
  const assert = require('node:assert/strict');
  const { interleavedTimes } = require(${JSON.stringify(path.join(__dirname, 'timer.js'))});
  const ombrix = require(${JSON.stringify(binding)});
  const n = Number(process.env.N);
  const reference = [];
  for (let i = 0; i < n; i += 2) {
    reference.push({ top: i % 1000, left: i % 1800, width: 100, height: 80, name: 'BenchWindowClass' + i });
  }
  assert.deepEqual(ombrix.GetDesktopWindowBounds(), reference);
  const calls = Math.max(1, Math.floor(200000 / n));
  interleavedTimes(Number(process.env.SAMPLES), {
    list: () => {
      let listed = 0;
      for (let r = 0; r < calls; r++) listed += ombrix.GetDesktopWindowBounds().length;
      assert.equal(listed, calls * reference.length);
    },
  }).then(({ list }) => {
    console.log(JSON.stringify({ listed: reference.length, samples: list.map((ms) => (ms * 1000) / calls) }));
  });`;

// The median and range of every turn's samples, per listed window.
const perWindow = (samples, listed) => {
  const { median, min, max } = spreadOf(samples);
  return { median: median / listed, min: min / listed, max: max / listed };
};

console.log(`us per listed window: median [min-max] of ${turns * samplesPerTurn} samples each`);
console.log(`windows  listed  ${'export'.padEnd(30)} ${'walk'.padEnd(30)} export/walk  objects`);
for (const n of [100, 1000, 10000]) {
  const file = path.join(tmp, `scene-${n}.json`);
  fs.writeFileSync(file, JSON.stringify(scene(n)));
  const exported = [];
  const walked = [];
  let listed;
  for (let turn = 0; turn < turns; turn++) {
    const js = JSON.parse(
      execFileSync(process.execPath, ['-e', child], {
        env: { ...process.env, OMBRIX_DESKTOP: file, N: String(n), SAMPLES: String(samplesPerTurn) },
        encoding: 'utf8',
      }),
    );
    const walk = JSON.parse(
      execFileSync(walkBench, ['--json', String(n), String(samplesPerTurn)], { encoding: 'utf8' }),
    );
    if (js.listed !== walk.listed) throw new Error(`${n} windows: export lists ${js.listed}, walk ${walk.listed}`);
    listed = js.listed;
    exported.push(...js.samples);
    walked.push(...walk.samples);
  }
  const exportSpread = perWindow(exported, listed);
  const walkSpread = perWindow(walked, listed);
  console.log(
    `${String(n).padEnd(8)} ${String(listed).padStart(6)}  ${format(exportSpread, 'us').padEnd(30)} ` +
      `${format(walkSpread, 'us').padEnd(30)} ${(exportSpread.median / walkSpread.median).toFixed(2).padStart(11)} ` +
      `${(exportSpread.median - walkSpread.median).toFixed(3).padStart(8)}`,
  );
}
fs.rmSync(tmp, { recursive: true, force: true });

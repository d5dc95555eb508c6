'use strict';
// Times GetDesktopWindowBounds through the module's export over scenes of
// 100, 1,000 and 10,000 windows, every other one listed, beside the window
// walk alone (bench/window_walk_bench --json) over the same scene: the two
// run in turns, a few samples at a time, so that both see the same machine.
// One child process per run, since the desktop is chosen once per process.
// Each run first checks its result against the list the scene should give.
//
// Prints per listed window the median and spread (min-max) of each, their
// ratio, and the difference: what making the JS objects costs.
// Run after a build: node bench/get_desktop_window_bounds.js [build dir]
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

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

// Times the export: each sample about 200,000 listed windows' worth of
// calls, in microseconds per call.
const child = `
  const assert = require('node:assert/strict');
  const ombrix = require(${JSON.stringify(binding)});
  const n = Number(process.env.N);
  const reference = [];
  for (let i = 0; i < n; i += 2) {
    reference.push({ top: i % 1000, left: i % 1800, width: 100, height: 80, name: 'BenchWindowClass' + i });
  }
  assert.deepEqual(ombrix.GetDesktopWindowBounds(), reference);
  const rounds = Math.max(1, Math.floor(200000 / n));
  const samples = [];
  for (let s = 0; s < Number(process.env.SAMPLES); s++) {
    let listed = 0;
    const start = process.hrtime.bigint();
    for (let r = 0; r < rounds; r++) listed += ombrix.GetDesktopWindowBounds().length;
    samples.push(Number(process.hrtime.bigint() - start) / 1000 / rounds);
    assert.equal(listed, rounds * reference.length);
  }
  console.log(JSON.stringify({ listed: reference.length, samples }));`;

function median(values) {
  const v = [...values].sort((a, b) => a - b);
  const m = v.length >> 1;
  return v.length % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

const spread = (values, per) =>
  `${(median(values) / per).toFixed(3)} (${(Math.min(...values) / per).toFixed(3)}-${(Math.max(...values) / per).toFixed(3)})`;

console.log(`us per listed window: median (min-max) of ${turns * samplesPerTurn} samples each`);
console.log('windows  listed   export                 walk                   export/walk   objects');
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
  const objects = (median(exported) - median(walked)) / listed;
  console.log(
    `${String(n).padEnd(8)} ${String(listed).padStart(6)}   ${spread(exported, listed).padEnd(22)} ` +
      `${spread(walked, listed).padEnd(22)} ${(median(exported) / median(walked)).toFixed(2).padStart(11)} ` +
      `${objects.toFixed(3).padStart(9)}`,
  );
}
fs.rmSync(tmp, { recursive: true, force: true });

'use strict';
// Times GetDesktopWindowBounds through the module's export over scenes of
// 100, 1,000 and 10,000 windows (one child process per scene, since the
// desktop is chosen once per process). Prints microseconds per listed
// window and the ratio of the 10,000-window call to the 1,000-window one.
// Run after a build: node bench/get_desktop_window_bounds.js [build dir]
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const buildDir = path.resolve(process.argv[2] ?? path.join(__dirname, '../build/release'));
const binding = path.join(buildDir, 'lib/windows/binding.node');
const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'ombrix-bench-'));

// Every other window listed, as in the C++ benchmark.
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

const child = `
  const ombrix = require(${JSON.stringify(binding)});
  const rounds = Math.max(1, Math.floor(200000 / Number(process.env.N)));
  let listed = ombrix.GetDesktopWindowBounds().length;
  const start = process.hrtime.bigint();
  for (let r = 0; r < rounds; r++) listed = ombrix.GetDesktopWindowBounds().length;
  const us = Number(process.hrtime.bigint() - start) / 1000 / rounds;
  console.log(JSON.stringify({ us, listed }));`;

const figures = {};
console.log('windows    listed    us per call    us per listed');
for (const n of [100, 1000, 10000]) {
  const file = path.join(tmp, `scene-${n}.json`);
  fs.writeFileSync(file, JSON.stringify(scene(n)));
  const out = execFileSync(process.execPath, ['-e', child], {
    env: { ...process.env, OMBRIX_DESKTOP: file, N: String(n) },
    encoding: 'utf8',
  });
  const { us, listed } = JSON.parse(out);
  figures[n] = us;
  console.log(`${String(n).padEnd(10)} ${String(listed).padStart(6)} ${us.toFixed(2).padStart(14)} ${(us / listed).toFixed(4).padStart(16)}`);
}
console.log(`ratio 10,000 / 1,000 windows (call time): ${(figures[10000] / figures[1000]).toFixed(2)}`);
fs.rmSync(tmp, { recursive: true, force: true });

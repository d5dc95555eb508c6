'use strict';
// The macOS build's CaptureScreenSync beside the Windows build's
// (CaptureScreenSync + FreeCaptureData) on a live X11 display of the
// benchmark's own (Xvfb at 1920x1080 and 3840x2160), both builds loaded in
// one process and called in turn, so that both see the same machine at the
// same moment. Prints medians with their min-max spread, minor page faults
// per call and the ratio; checks that both give the same pixels. Then the
// macOS build's resident memory over 1,000 captures in a loop that never
// yields to the event loop, with and without gc() every 10.
const { spawnSync } = require('node:child_process');
const path = require('node:path');
const { installed, startDisplay } = require('../tests/js/x11_display');

const buildDir = process.env.OMBRIX_BUILD_DIR ?? path.join(__dirname, '../build/release');
const windowsBinding = path.join(buildDir, 'lib/windows/binding.node');
const macosBinding = path.join(buildDir, 'lib/macos/binding.node');
const runs = Number(process.env.OMBRIX_BENCH_RUNS ?? 101);

// Runs `script` in a child on the display; its last JSON line is the result.
// Standard output also carries the macOS build's own lines: skipped.
function child(env, script) {
  const r = spawnSync(process.execPath, ['--expose-gc', '-e', script], { env, encoding: 'utf8', maxBuffer: 1 << 28 });
  if (r.status !== 0) throw new Error(r.stderr || `exit ${r.status} ${r.signal}`);
  return JSON.parse(r.stdout.trim().split('\n').filter((l) => l.startsWith('{')).at(-1));
}

const interleaved = (runs) => `
  const fs = require('node:fs');
  const windows = require(${JSON.stringify(windowsBinding)});
  const macos = require(${JSON.stringify(macosBinding)});
  const calls = {
    windows: () => { windows.CaptureScreenSync(); windows.FreeCaptureData(); },
    macos: () => { macos.CaptureScreenSync(); },
  };
  const same = Buffer.from(windows.CaptureScreenSync()).equals(macos.CaptureScreenSync());
  windows.FreeCaptureData();
  for (let i = 0; i < 5; ++i) for (const f of Object.values(calls)) f();
  const ms = { windows: [], macos: [] }, faults = { windows: 0, macos: 0 };
  for (let i = 0; i < ${runs}; ++i) {
    for (const [name, f] of Object.entries(calls)) {
      const before = process.resourceUsage().minorPageFault;
      const t = process.hrtime.bigint();
      f();
      ms[name].push(Number(process.hrtime.bigint() - t) / 1e6);
      faults[name] += process.resourceUsage().minorPageFault - before;
    }
  }
  const spread = (a) => {
    a.sort((x, y) => x - y);
    const m = a.length >> 1;
    return { median: a.length % 2 ? a[m] : (a[m - 1] + a[m]) / 2, min: a[0], max: a.at(-1) };
  };
  const out = { same };
  for (const name of Object.keys(calls)) out[name] = { ...spread(ms[name]), faults: faults[name] / ${runs} };
  console.log(JSON.stringify(out));`;

const residentMemory = (captures, gcEvery) => `
  const macos = require(${JSON.stringify(macosBinding)});
  const mb = () => process.memoryUsage().rss / 1048576;
  for (let i = 0; i < 5; ++i) macos.CaptureScreenSync();
  const start = mb();
  let peak = start;
  for (let i = 0; i < ${captures}; ++i) {
    macos.CaptureScreenSync();
    if (${gcEvery} && i % ${gcEvery} === 0) gc();
    peak = Math.max(peak, mb());
  }
  console.log(JSON.stringify({ start, peak, end: mb() }));`;

const fmt = (f) => `${f.median.toFixed(2).padStart(7)} ms (${f.min.toFixed(2)}-${f.max.toFixed(2)})  ${f.faults.toFixed(0).padStart(5)} faults`;

async function main() {
  if (!installed('Xvfb')) {
    console.log('skipped: Xvfb is not installed (bash scripts/setup-debian.sh)');
    return;
  }
  let same = true;
  for (const size of ['1920x1080', '3840x2160']) {
    const server = await startDisplay({ size });
    try {
      const colours = ['c81e1e', '1ea03c', '2850dc', 'e6e6e6', '5a5a5a'];
      for (const [i, rgb] of colours.entries()) {
        await server.client.ask(`map Bench${i} bench 40 ${40 + i * 150} ${300 + i * 200} ${140 + i * 60} ${rgb}`);
      }
      const env = { ...server.env, OMBRIX_DESKTOP: 'x11' };
      const r = child(env, interleaved(runs));
      const [w, h] = size.split('x').map(Number);
      console.log(`\n${size}, interleaved, median (min-max) of ${runs} calls each`);
      console.log(`  Windows build: CaptureScreenSync + FreeCaptureData ${fmt(r.windows)}`);
      console.log(`  macOS build:   CaptureScreenSync                   ${fmt(r.macos)}`);
      console.log(`  macOS / Windows: ${(r.macos.median / r.windows.median).toFixed(2)}x; same pixels: ${r.same ? 'yes' : 'NO'}`);
      same = same && r.same;
      if (size === '1920x1080') {
        const captures = 1000;
        for (const gcEvery of [0, 10]) {
          const m = child(env, residentMemory(captures, gcEvery));
          const perCapture = (w * h * 4) / 1048576;
          console.log(
            `  macOS build, ${captures} captures without yielding${gcEvery ? `, gc() every ${gcEvery}` : ''}: ` +
              `RSS ${m.start.toFixed(0)} -> peak ${m.peak.toFixed(0)} MB (${((m.peak - m.start) / perCapture).toFixed(1)} captures' worth), end ${m.end.toFixed(0)} MB`,
          );
        }
      }
    } finally {
      await server.stop();
    }
  }
  if (!same) process.exitCode = 1;
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});

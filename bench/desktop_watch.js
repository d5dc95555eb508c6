'use strict';
// ombrix/desktop's watch() beside a loop of whole captures of the same
// 1920 × 1080 scene, in the same run: an idle screen (processor time per
// second at 60 frames a second), a 64 × 64 window fading in and out (per
// frame), and a screen-sized window fading (per frame). Each frame of the
// last round is checked against a whole capture first. Prints medians with
// their range and the ratios; then the same on headless sway
// (bench/desktop_watch_sway.js).
//   node bench/desktop_watch.js [build dir]
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spreadOf, format } = require('./timer');

const buildDir = path.resolve(process.argv[2] ?? process.env.OMBRIX_BUILD_DIR ?? path.join(__dirname, '../build/release'));
const sceneFile = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'ombrix-watch-bench-')), 'scene.json');
fs.writeFileSync(sceneFile, JSON.stringify({
  version: 2,
  screen: { left: 0, top: 0, width: 1920, height: 1080, background: [16, 32, 48] },
  monitors: [{ name: 'Main', left: 0, top: 0, width: 1920, height: 1080, primary: true }],
  windows: [
    { handle: 0x10002, title: 'blink', left: 900, top: 500, width: 64, height: 64, color: [200, 30, 30] },
    { handle: 0x10004, title: 'video', left: 0, top: 0, width: 1920, height: 1080, color: [30, 160, 60] },
  ],
}));
process.env.OMBRIX_DESKTOP = sceneFile;
process.env.OMBRIX_QUIET = '1';
const desktop = require('../desktop/module').moduleOver(require(path.join(buildDir, 'lib/desktop/binding.node')));
const windows = require(path.join(buildDir, 'lib/windows/binding.node'));

const rounds = 9;
const cpuMs = () => {
  const u = process.cpuUsage();
  return (u.user + u.system) / 1000;
};
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function differing(frame) {
  const whole = desktop.captureSync();
  let n = 0;
  for (let i = 0; i < whole.data.length; i += 4) if (whole.data.readUInt32LE(i) !== frame.data.readUInt32LE(i)) n++;
  whole.release();
  return n;
}

// Processor time of one whole capture, and of `frames` whole captures a
// second for `ms`.
function captureOnce() {
  const start = cpuMs();
  desktop.captureSync().release();
  return cpuMs() - start;
}
async function captureLoop(ms, fps) {
  const start = cpuMs();
  const end = Date.now() + ms;
  while (Date.now() < end) {
    desktop.captureSync().release();
    await sleep(1000 / fps);
  }
  return cpuMs() - start;
}

// Processor time of a watch at `fps` over `ms` of an idle screen.
async function watchIdle(ms, fps) {
  const it = desktop.watch(undefined, { maxFps: fps });
  (await it.next()).value.release();
  const start = cpuMs();
  const waiting = it.next();
  await sleep(ms);
  const used = cpuMs() - start;
  it.close();
  if (!(await waiting).done) throw new Error('a frame came from an idle screen');
  return used;
}

// Processor time per frame while `handle` fades in and out, each change
// followed by its frame; every frame checked when `check` is set.
async function watchChanging(handle, frames, check) {
  const it = desktop.watch(undefined, { maxFps: 1000 });
  (await it.next()).value.release();
  let used = 0;
  for (let i = 0; i < frames; i++) {
    windows.SetWindowOpacity(handle, i % 2 ? 255 : 128);
    const start = cpuMs();
    const f = (await it.next()).value;
    used += cpuMs() - start;
    if (check && differing(f) !== 0) throw new Error(`frame ${i} of window ${handle} differs from a whole capture`);
    f.release();
  }
  it.close();
  windows.SetWindowOpacity(0x10002, 255);
  windows.SetWindowOpacity(0x10004, 255);
  return used / frames;
}

(async () => {
  // The outputs first.
  await watchChanging(0x10002, 4, true);
  await watchChanging(0x10004, 4, true);
  const times = { whole: [], idleWhole: [], idleWatch: [], small: [], screen: [] };
  for (let round = 0; round < rounds; round++) {
    let whole = 0;
    for (let i = 0; i < 5; i++) whole += captureOnce();
    times.whole.push(whole / 5);
    times.idleWhole.push(await captureLoop(500, 60) * 2);
    times.idleWatch.push(await watchIdle(500, 60) * 2);
    times.small.push(await watchChanging(0x10002, 20, false));
    times.screen.push(await watchChanging(0x10004, 5, false));
  }
  const s = Object.fromEntries(Object.entries(times).map(([k, t]) => [k, spreadOf(t)]));
  console.log('processor time, 1920 x 1080 scene, medians of %d rounds [range]', rounds);
  console.log(`whole capture             ${format(s.whole)} a frame`);
  console.log(`idle, captures at 60 Hz   ${format(s.idleWhole)} a second`);
  console.log(`idle, watch at 60 Hz      ${format(s.idleWatch)} a second  ratio ${(s.idleWatch.median / s.idleWhole.median).toFixed(4)}`);
  console.log(`64 x 64 changing, watch   ${format(s.small)} a frame   ratio ${(s.small.median / s.whole.median).toFixed(4)}`);
  console.log(`whole screen, watch       ${format(s.screen)} a frame   ratio ${(s.screen.median / s.whole.median).toFixed(4)}`);
  fs.rmSync(path.dirname(sceneFile), { recursive: true, force: true });
  // The same on headless sway, in a process of its own.
  const sway = require('node:child_process').spawnSync(process.execPath, [path.join(__dirname, 'desktop_watch_sway.js'), buildDir], { stdio: 'inherit' });
  if (sway.status !== 0) process.exitCode = 1;
})().catch((e) => {
  console.error(e);
  process.exitCode = 1;
});

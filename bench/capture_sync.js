'use strict';
// CaptureScreenSync end to end at 3840x2160, beside the same call on a
// 1x1 screen (the handler's and the Buffer's own cost): medians with their
// range and minor page faults per call, after checking the capture against
// the frame the scene describes. Each screen runs in a child process, since
// the desktop is chosen once per process.
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { format } = require('./timer');

const buildDir = process.env.OMBRIX_BUILD_DIR ?? path.join(__dirname, '../build/release');
const binding = path.resolve(buildDir, 'lib/windows/binding.node');
const timer = path.join(__dirname, 'timer.js');

function measure(width, height, rounds) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ombrix-bench-'));
  const scene = path.join(dir, 'scene.json');
  const windows = Array.from({ length: 12 }, (_, i) => ({
    left: i * 250, top: i * 120, width: 1200, height: 800, color: [20 * i, 100, 200 - 10 * i],
  }));
  fs.writeFileSync(scene, JSON.stringify({ screen: { width, height, background: [16, 32, 48] }, windows }));
  const script = `
    const ombrix = require(${JSON.stringify(binding)});
    const { spreadOf } = require(${JSON.stringify(timer)});
    const scene = ${JSON.stringify({ width, height, windows })};
    // The frame the scene describes: the background, then the windows from
    // the bottom of the Z-order up, clipped to the screen.
    const expected = Buffer.alloc(scene.width * scene.height * 4);
    for (let i = 0; i < expected.length; i += 4) expected.set([16, 32, 48, 255], i);
    for (const w of [...scene.windows].reverse()) {
      const pixel = Buffer.from([...w.color, 255]);
      for (let y = Math.max(w.top, 0); y < Math.min(w.top + w.height, scene.height); y++) {
        for (let x = Math.max(w.left, 0); x < Math.min(w.left + w.width, scene.width); x++) {
          pixel.copy(expected, (y * scene.width + x) * 4);
        }
      }
    }
    const matches = ombrix.CaptureScreenSync().equals(expected);
    ombrix.FreeCaptureData();
    const times = [], faults = [];
    for (let i = 0; i < ${rounds}; i++) {
      const before = process.resourceUsage().minorPageFault;
      const t = process.hrtime.bigint();
      ombrix.CaptureScreenSync();
      times.push(Number(process.hrtime.bigint() - t) / 1e6);
      faults.push(process.resourceUsage().minorPageFault - before);
      ombrix.FreeCaptureData();
    }
    console.log(JSON.stringify({ time: spreadOf(times), faults: spreadOf(faults).median, matches }));`;
  const out = execFileSync(process.execPath, ['-e', script], { env: { ...process.env, OMBRIX_DESKTOP: scene } });
  fs.rmSync(dir, { recursive: true });
  return JSON.parse(out);
}

const big = measure(3840, 2160, 15);
const tiny = measure(1, 1, 2000);
console.log('CaptureScreenSync, median [min-max]');
console.log(
  `  3840x2160 end to end            ${format(big.time)}, ${big.faults} page faults a call; ` +
    `capture ${big.matches ? 'matches the scene' : 'DIFFERS FROM THE SCENE'}`,
);
console.log(
  `  1x1 (handler + Buffer creation) ${format(tiny.time, 'us', 1000)}, ${tiny.faults} page faults a call; ` +
    `capture ${tiny.matches ? 'matches the scene' : 'DIFFERS FROM THE SCENE'}`,
);
console.log(`  1x1 / 3840x2160: ${((tiny.time.median / big.time.median) * 100).toFixed(3)}%`);
if (!big.matches || !tiny.matches) process.exitCode = 1;

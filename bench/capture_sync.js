'use strict';
// CaptureScreenSync end to end at 3840x2160, beside the same call on a
// 1x1 screen (the handler's and the Buffer's own cost). Each screen runs in
// a child process, since the desktop is chosen once per process.
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const binding = path.resolve(process.env.OMBRIX_BUILD_DIR ?? path.join(__dirname, '../build/release'), 'lib/windows/binding.node');

function measure(width, height, runs) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ombrix-bench-'));
  const scene = path.join(dir, 'scene.json');
  const windows = Array.from({ length: 12 }, (_, i) => ({
    left: i * 250, top: i * 120, width: 1200, height: 800, color: [20 * i, 100, 200 - 10 * i],
  }));
  fs.writeFileSync(scene, JSON.stringify({ screen: { width, height }, windows }));
  const script = `
    const ombrix = require(${JSON.stringify(binding)});
    let best = Infinity;
    for (let i = 0; i < ${runs}; i++) {
      const t = process.hrtime.bigint();
      ombrix.CaptureScreenSync();
      best = Math.min(best, Number(process.hrtime.bigint() - t) / 1e6);
      ombrix.FreeCaptureData();
    }
    console.log(best);`;
  const out = execFileSync(process.execPath, ['-e', script], { env: { ...process.env, OMBRIX_DESKTOP: scene } });
  fs.rmSync(dir, { recursive: true });
  return Number(out);
}

const big = measure(3840, 2160, 15);
const tiny = measure(1, 1, 2000);
console.log('CaptureScreenSync, best of runs');
console.log(`  3840x2160 end to end            ${big.toFixed(2)} ms`);
console.log(`  1x1 (handler + Buffer creation) ${(tiny * 1000).toFixed(1)} us  (${((tiny / big) * 100).toFixed(3)}% of the 4K call)`);

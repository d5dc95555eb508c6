'use strict';
// SaveImage of a 1920 × 1080 photo-like picture given as PNG, JPEG and BMP
// beside sharp(buf).jpeg({ quality: 75 }).toFile(...), in one run: median
// times and ratios. (The peak memory of one save is measured by the C++
// benchmark, where the host's own start-up peak does not hide it.)
//   node bench/save_image.js [build dir]
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const buildDir = path.resolve(process.argv[2] ?? path.join(__dirname, '../build/release'));
const binding = path.join(buildDir, 'lib/windows/binding.node');
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ombrix-bench-'));
process.on('exit', () => fs.rmSync(dir, { recursive: true, force: true }));
execFileSync(path.join(buildDir, 'tests/support/ombrix_fixtures'), ['photo', dir, '1920', '1080']);

const ombrix = require(binding);
let sharp;
try {
  sharp = require('sharp');
} catch {
  console.log('sharp is not installed: its column is skipped');
}

const runs = 15;
function median(times) {
  times.sort((a, b) => a - b);
  return times[times.length >> 1];
}
function timeSync(work) {
  const times = [];
  for (let i = 0; i < runs; i++) {
    const start = process.hrtime.bigint();
    if (work() === false) throw new Error('a save failed');
    times.push(Number(process.hrtime.bigint() - start) / 1e6);
  }
  return median(times);
}
async function timeAsync(work) {
  const times = [];
  for (let i = 0; i < runs; i++) {
    const start = process.hrtime.bigint();
    await work();
    times.push(Number(process.hrtime.bigint() - start) / 1e6);
  }
  return median(times);
}

(async () => {
  if (sharp) sharp.cache(false);
  console.log(`1920x1080 photo-like picture, median of ${runs} runs`);
  console.log('input  SaveImage ms  sharp ms  ratio');
  for (const [name, file] of [
    ['PNG', 'photo.png'],
    ['JPEG', 'photo.jpg'],
    ['BMP', 'photo.bmp'],
  ]) {
    const bytes = fs.readFileSync(path.join(dir, file));
    const out = path.join(dir, `out-${name}.jpg`);
    const ours = timeSync(() => ombrix.SaveImage(out, bytes));
    let theirs = NaN;
    if (sharp) {
      try {
        theirs = await timeAsync(() => sharp(bytes).jpeg({ quality: 75 }).toFile(out));
      } catch (e) {
        theirs = NaN;
        console.log(`sharp cannot read ${name}: ${e.message}`);
      }
    }
    console.log(
      `${name.padEnd(6)} ${ours.toFixed(2).padStart(12)} ${theirs.toFixed(2).padStart(9)} ` +
        `${(ours / theirs).toFixed(2).padStart(5)}x`,
    );
  }
})();

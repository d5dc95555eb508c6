'use strict';
// SaveImage of a 1920 × 1080 photo-like picture given as PNG, JPEG and BMP
// beside sharp(buf).jpeg({ quality: 75 }).toFile(...), in one run: median
// times, ratios, and the peak resident memory of a process that makes one
// save, beside one that only reads its input.
//   node bench/save_image.js [build dir]
// The input's size and the decoded picture's (1920 × 1080 × 3 bytes, about
// 6 MB) are the floor of what a save adds.
const { execFileSync, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const buildDir = path.resolve(process.argv[2] ?? path.join(__dirname, '../build/release'));
const binding = path.join(buildDir, 'lib/windows/binding.node');
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ombrix-bench-'));
process.on('exit', () => fs.rmSync(dir, { recursive: true, force: true }));
execFileSync(path.join(buildDir, 'tests/ombrix_fixtures'), ['photo', dir, '1920', '1080']);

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

// Resident memory of a fresh process after reading the input, and its peak
// once one save is done (MB).
function saveMemory(file) {
  const script = `
    const fs = require('node:fs');
    const ombrix = require(${JSON.stringify(binding)});
    const bytes = fs.readFileSync(${JSON.stringify(file)});
    const before = process.memoryUsage.rss() / 1048576;
    ombrix.SaveImage(${JSON.stringify(path.join(dir, 'rss.jpg'))}, bytes);
    const peak = process.resourceUsage().maxRSS / 1024;
    process.stdout.write(JSON.stringify([before, peak]));`;
  return JSON.parse(spawnSync(process.execPath, ['-e', script], { encoding: 'utf8' }).stdout);
}

(async () => {
  if (sharp) sharp.cache(false);
  console.log(`1920x1080 photo-like picture, median of ${runs} runs`);
  console.log('input  SaveImage ms  sharp ms  ratio  RSS MB (input read -> peak after one save)');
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
    const [base, one] = saveMemory(path.join(dir, file));
    console.log(
      `${name.padEnd(6)} ${ours.toFixed(2).padStart(12)} ${theirs.toFixed(2).padStart(9)} ` +
        `${(ours / theirs).toFixed(2).padStart(5)}x  ${base.toFixed(1)} -> ${one.toFixed(1)} (+${(one - base).toFixed(1)})`,
    );
  }
})();

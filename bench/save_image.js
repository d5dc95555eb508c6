'use strict';
// SaveImage of a 1920 × 1080 photo-like picture given as PNG, JPEG and BMP
// beside sharp writing the same JPEG (quality 75): with sharp's defaults
// (which optimise the Huffman coding, a second pass over the data) and
// with `optimiseCoding: false`, the same work as SaveImage's encoder. The
// variants run interleaved; prints medians with their range, the ratios and
// the output sizes, after checking every output against the source
// picture. (The peak memory of one save is measured by the C++ benchmark,
// where the host's own start-up peak does not hide it.)
//   node bench/save_image.js [build dir]
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { interleaved, format } = require('./timer');

const buildDir = path.resolve(process.argv[2] ?? process.env.OMBRIX_BUILD_DIR ?? path.join(__dirname, '../build/release'));
const binding = path.join(buildDir, 'lib/windows/binding.node');
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ombrix-bench-'));
process.on('exit', () => fs.rmSync(dir, { recursive: true, force: true }));
execFileSync(path.join(buildDir, 'tests/support/ombrix_fixtures'), ['photo', dir, '1920', '1080']);

const ombrix = require(binding);
let sharp;
try {
  sharp = require('sharp');
  sharp.cache(false);
} catch {
  console.log('sharp is not installed: only SaveImage is timed');
}

const rounds = 15;

// The mean absolute difference per channel between a JPEG and the source
// picture (both decoded by sharp to RGB).
async function errorAgainst(sourceRgb, jpegFile) {
  const { data } = await sharp(jpegFile).removeAlpha().raw().toBuffer({ resolveWithObject: true });
  if (data.length !== sourceRgb.length) return Infinity;
  let sum = 0;
  for (let i = 0; i < data.length; i++) sum += Math.abs(data[i] - sourceRgb[i]);
  return sum / data.length;
}

(async () => {
  console.log(`1920x1080 photo-like picture, ${rounds} rounds, median [min-max]`);
  // The source as sharp decodes the lossless PNG: what every output should
  // be near.
  const source = sharp ? (await sharp(path.join(dir, 'photo.png')).removeAlpha().raw().toBuffer()) : undefined;
  let failed = false;
  for (const [name, file] of [
    ['PNG', 'photo.png'],
    ['JPEG', 'photo.jpg'],
    ['BMP', 'photo.bmp'],
  ]) {
    const bytes = fs.readFileSync(path.join(dir, file));
    const outs = {
      SaveImage: path.join(dir, `ours-${name}.jpg`),
      'sharp, defaults': path.join(dir, `sharp-${name}.jpg`),
      'sharp, optimiseCoding false': path.join(dir, `sharp-plain-${name}.jpg`),
    };
    const variants = {
      SaveImage: () => {
        if (!ombrix.SaveImage(outs.SaveImage, bytes)) throw new Error(`SaveImage failed on ${name}`);
      },
    };
    let sharpReads = Boolean(sharp);
    if (sharp) {
      try {
        await sharp(bytes).metadata();
      } catch (e) {
        sharpReads = false;
        console.log(`${name}: sharp cannot read it (${e.message}); SaveImage alone`);
      }
    }
    if (sharpReads) {
      variants['sharp, defaults'] = () => sharp(bytes).jpeg({ quality: 75 }).toFile(outs['sharp, defaults']);
      variants['sharp, optimiseCoding false'] = () =>
        sharp(bytes).jpeg({ quality: 75, optimiseCoding: false }).toFile(outs['sharp, optimiseCoding false']);
    }
    const times = await interleaved(rounds, variants);
    console.log(`${name}, ${bytes.length} bytes in`);
    for (const [variant, spread] of Object.entries(times)) {
      const out = outs[variant];
      const size = fs.statSync(out).size;
      let check = 'not checked (no sharp to decode it)';
      if (source) {
        const error = await errorAgainst(source, out);
        // Quality 75 leaves a mean error of about 4 on this picture; a
        // swapped channel or row order gives tens.
        const ok = error < 8;
        failed ||= !ok;
        check = `${ok ? 'near the source' : 'FAR FROM THE SOURCE'}: mean error ${error.toFixed(2)}`;
      }
      const ratio = variant === 'SaveImage' ? '' : `  SaveImage / this ${(times.SaveImage.median / spread.median).toFixed(2)}`;
      console.log(`  ${variant.padEnd(28)} ${format(spread)}${ratio}  ${size} bytes out, ${check}`);
    }
  }
  if (failed) process.exitCode = 1;
})();

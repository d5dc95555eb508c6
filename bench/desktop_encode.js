'use strict';
// ombrix/desktop's encoders beside sharp at the same settings, on a
// 1920 × 1080 screenshot (the built-in scene's primary monitor: flat
// windows over a background, as desktops mostly are): PNG at zlib level 6,
// JPEG at quality 80 with 4:2:0 subsampling (sharp with and without its
// optimised Huffman coding, a second pass). Every output is decoded and
// checked against the frame first; prints medians with their range, the
// ratios and the sizes.
//   node bench/desktop_encode.js [build dir]
const path = require('node:path');
const { interleaved, format } = require('./timer');

const buildDir = path.resolve(process.argv[2] ?? process.env.OMBRIX_BUILD_DIR ?? path.join(__dirname, '../build/release'));
process.env.OMBRIX_DESKTOP = 'builtin';
const desktop = require('../desktop/module').moduleOver(require(path.join(buildDir, 'lib/desktop/binding.node')));
let sharp;
try {
  sharp = require('sharp');
  sharp.cache(false);
} catch {
  console.log('sharp is not installed: nothing to compare with');
  process.exit(0);
}

const rounds = 15;

(async () => {
  const main = desktop.listMonitors().find((m) => m.primary);
  const frame = desktop.captureSync({ monitor: main.id });
  const raw = { raw: { width: frame.width, height: frame.height, channels: 4 } };
  const variants = {
    'ombrix png': () => desktop.encodeSync(frame, { type: 'png', compression: 6 }),
    'sharp png': () => sharp(frame.data, raw).png({ compressionLevel: 6 }).toBuffer(),
    'ombrix jpeg': () => desktop.encodeSync(frame, { type: 'jpeg', quality: 80 }),
    'sharp jpeg': () => sharp(frame.data, raw).jpeg({ quality: 80, chromaSubsampling: '4:2:0', optimiseCoding: false }).toBuffer(),
    'sharp jpeg optimised': () => sharp(frame.data, raw).jpeg({ quality: 80, chromaSubsampling: '4:2:0' }).toBuffer(),
  };
  // Outputs first: the PNGs decode to the frame exactly, the JPEGs near it.
  const sizes = {};
  let failed = false;
  for (const [name, run] of Object.entries(variants)) {
    const out = await run();
    sizes[name] = out.length;
    const { data } = await sharp(out).ensureAlpha().raw().toBuffer({ resolveWithObject: true });
    let error = 0;
    for (let i = 0; i < data.length; i++) if (i % 4 !== 3) error += Math.abs(data[i] - frame.data[i]);
    error /= (data.length / 4) * 3;
    const ok = data.length === frame.data.length && (name.includes('png') ? error === 0 : error < 2);
    if (!ok) {
      console.log(`${name}: its output is not the frame (mean error ${error.toFixed(3)})`);
      failed = true;
    }
  }
  if (failed) process.exit(1);
  console.log(`${frame.width}x${frame.height} screenshot, ${rounds} rounds, median [min-max]`);
  const spreads = await interleaved(rounds, variants);
  for (const [name, spread] of Object.entries(spreads)) console.log(`${name.padEnd(22)} ${format(spread)}  ${sizes[name]} bytes`);
  const ratio = (a, b) => (spreads[a].median / spreads[b].median).toFixed(2);
  console.log(`png: ombrix / sharp ${ratio('ombrix png', 'sharp png')}`);
  console.log(`jpeg: ombrix / sharp ${ratio('ombrix jpeg', 'sharp jpeg')}, / sharp optimised ${ratio('ombrix jpeg', 'sharp jpeg optimised')}`);
})();

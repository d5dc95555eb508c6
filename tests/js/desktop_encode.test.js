'use strict';
// ombrix/desktop's encoders: PNG (libspng) round-trips a frame exactly at
// every compression, JPEG (TurboJPEG) keeps its colours within a JPEG's
// error, rows may be further apart than their pixels, and bad images and
// settings are named. sharp decodes what they make.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const sharp = require('sharp');
const { desktopBinding, onDesktop } = require('./helpers');



// Flat areas of known colours, large enough for a JPEG's 16 × 16 blocks.
const scene = {
  version: 2,
  screen: { width: 96, height: 64, background: [16, 32, 48] },
  monitors: [{ width: 80, height: 64 }],
  windows: [
    { left: 0, top: 0, width: 32, height: 32, color: [200, 30, 30] },
    { left: 48, top: 16, width: 32, height: 48, color: [30, 160, 60] },
  ],
};

const decode = async (base64) => sharp(Buffer.from(base64, 'base64')).raw().toBuffer({ resolveWithObject: true });

test('PNG: the frame exactly, at compression 0, 6 and 9, sync and async; JPEG within its error', async () => {
  const r = onDesktop(scene, `async (d, report) => {
    const frame = d.captureSync();
    const out = { frame: frame.data.toString('base64'), png: [] };
    for (const compression of [0, undefined, 9]) {
      const sync = d.encodeSync(frame, { type: 'png', compression });
      const async = await d.encode(frame, { type: 'png', compression });
      out.png.push({ compression, data: sync.toString('base64'), same: sync.equals(async) });
    }
    out.jpeg = d.encodeSync(frame, { type: 'jpeg', quality: 95 }).toString('base64');
    out.sizes = [10, 95].map((quality) => d.encodeSync(frame, { type: 'jpeg', quality }).length);
    report(out);
  }`);
  const frame = Buffer.from(r.frame, 'base64');
  const sizes = [];
  for (const png of r.png) {
    const { data, info } = await decode(png.data);
    assert.deepEqual([info.width, info.height, info.channels], [96, 64, 4]);
    assert.ok(data.equals(frame), `compression ${png.compression}: the decoded PNG differs from the frame`);
    assert.ok(png.same, `compression ${png.compression}: encode gives what encodeSync gives`);
    sizes.push(Buffer.from(png.data, 'base64').length);
  }
  assert.ok(sizes[0] > sizes[2], `compression 0 (${sizes[0]} bytes) is larger than 9 (${sizes[2]})`);

  const { data, info } = await decode(r.jpeg);
  assert.deepEqual([info.width, info.height], [96, 64]);
  // Inside each flat area, away from its edges (alpha, 0 where no monitor
  // shows, is not kept: that part decodes black).
  for (const [x, y, rgb] of [[8, 8, [200, 30, 30]], [60, 40, [30, 160, 60]], [40, 56, [16, 32, 48]], [90, 30, [0, 0, 0]]]) {
    const i = (y * 96 + x) * info.channels;
    for (let c = 0; c < 3; c++) {
      assert.ok(Math.abs(data[i + c] - rgb[c]) <= 6, `JPEG at ${x}, ${y}: ${[...data.subarray(i, i + 3)]} for ${rgb}`);
    }
  }
  assert.ok(r.sizes[0] < r.sizes[1], `quality 10 (${r.sizes[0]} bytes) is smaller than 95 (${r.sizes[1]})`);
});

test('an image given as { data, width, height, stride } with rows further apart than their pixels', async () => {
  const r = onDesktop(scene, `(d, report) => {
    // Three 2 × 1 rows, 12 bytes apart, the padding filled so it shows if read.
    const data = Buffer.alloc(12 * 2 + 8, 0xee);
    data.set([1, 2, 3, 255, 4, 5, 6, 128], 0);
    data.set([7, 8, 9, 255, 10, 11, 12, 0], 12);
    data.set([13, 14, 15, 255, 16, 17, 18, 64], 24);
    report(d.encodeSync({ data, width: 2, height: 3, stride: 12 }, { type: 'png' }).toString('base64'));
  }`);
  const { data, info } = await decode(r);
  assert.deepEqual([info.width, info.height], [2, 3]);
  assert.deepEqual([...data], [1, 2, 3, 255, 4, 5, 6, 128, 7, 8, 9, 255, 10, 11, 12, 0, 13, 14, 15, 255, 16, 17, 18, 64]);
});

test('a frame released while encode() runs is encoded as it stood: the pool works on a copy', async () => {
  const r = onDesktop(scene, `async (d, report) => {
    const frame = d.captureSync();
    const before = frame.data.toString('base64');
    const pending = d.encode(frame, { type: 'png' });
    frame.release();
    // Other captures may take the freed memory meanwhile.
    for (let i = 0; i < 20; i++) d.captureSync({ region: { x: 0, y: 0, width: 96, height: 64 } });
    report({ before, png: (await pending).toString('base64'), emptied: frame.data.length });
  }`);
  assert.equal(r.emptied, 0);
  const { data } = await decode(r.png);
  assert.ok(data.equals(Buffer.from(r.before, 'base64')));
});

test('bad images and settings: TypeError or RangeError naming what, from both forms', () => {
  const image = 'frame';
  const cases = [
    [['nothing', { type: 'png' }], 'TypeError', /image must be a Frame/],
    [[{ data: [1, 2, 3, 4], width: 1, height: 1 }, { type: 'png' }], 'TypeError', /image\.data must be a Buffer/],
    [[{ data: 'Buffer:4', width: 0, height: 1 }, { type: 'png' }], 'RangeError', /image\.width/],
    [[{ data: 'Buffer:4', width: 1, height: 2 }, { type: 'png' }], 'RangeError', /image\.data holds 4 bytes, fewer than the 8/],
    [[{ data: 'Buffer:16', width: 2, height: 2, stride: 4 }, { type: 'png' }], 'RangeError', /image\.stride must be an integer from 8/],
    [['released', { type: 'png' }], 'RangeError', /a released frame holds none/],
    [[image], 'TypeError', /opts must be an object/],
    [[image, {}], 'TypeError', /opts\.type must be 'png' or 'jpeg'/],
    [[image, { type: 'gif' }], 'RangeError', /opts\.type must be 'png' or 'jpeg'/],
    [[image, { type: 'jpeg', quality: 0 }], 'RangeError', /opts\.quality must be an integer from 1 to 100/],
    [[image, { type: 'png', compression: 10 }], 'RangeError', /opts\.compression must be an integer from 0 to 9/],
    [[image, { type: 'png', compression: '9' }], 'TypeError', /opts\.compression must be a number/],
  ];
  const results = onDesktop(scene, `async (d, report) => {
    const frame = d.captureSync();
    const released = d.captureSync();
    released.release();
    const value = (v) => v === 'frame' ? frame : v === 'released' ? released
      : v && typeof v.data === 'string' ? { ...v, data: Buffer.alloc(Number(v.data.split(':')[1])) } : v;
    const what = (e) => [e.name, e.message];
    const out = [];
    for (const args of ${JSON.stringify(cases.map((c) => c[0]))}) {
      const given = args.map(value);
      let sync, rejected;
      try { d.encodeSync(...given); sync = ['returned']; } catch (e) { sync = what(e); }
      try { await d.encode(...given); rejected = ['resolved']; } catch (e) { rejected = what(e); }
      out.push([sync, rejected]);
    }
    report(out);
  }`);
  cases.forEach(([args, kind, message], i) => {
    for (const [name, [got, text]] of [['encodeSync', results[i][0]], ['encode', results[i][1]]]) {
      assert.equal(got, kind, `${name}(${JSON.stringify(args)}): ${text}`);
      assert.match(text, message);
    }
  });
});

test('memory running out under encode() or encodeSync() is an ERR_OUT_OF_MEMORY, never an abort', (t) => {
  // AddressSanitizer's shadow memory does not fit under a limit.
  if ((process.env.LD_PRELOAD ?? '').includes('asan')) return t.skip('not under AddressSanitizer');
  // A 256 MiB image, stored uncompressed so that its PNG is as large. The
  // child warms the pool up, then limits its own address space to what it
  // holds plus `headroom` MiB: too little for the copy of the rows, or
  // enough for the copy but not for the PNG.
  const MiB = 2 ** 20;
  const cases = [
    ['encode, the copy of the rows', 'encode', 192],
    ['encode, the PNG on the pool', 'encode', 256 + 192],
    ['encodeSync, the PNG', 'encodeSync', 192],
  ];
  for (const [what, call, headroom] of cases) {
    const body = `
      const native = require(${JSON.stringify(desktopBinding)});
      const { spawnSync } = require('child_process');
      const image = { data: Buffer.alloc(${256 * MiB}), width: 8192, height: 8192 };
      const opts = { type: 'png', compression: 0 };
      native.encode({ data: Buffer.alloc(64), width: 4, height: 4 }, opts).then(async () => {
        const held = Number(/VmSize:\\s+(\\d+) kB/.exec(require('fs').readFileSync('/proc/self/status', 'utf8'))[1]) * 1024;
        const limit = spawnSync('prlimit', ['--pid', String(process.pid), '--as=' + (held + ${headroom * MiB})]);
        if (limit.status !== 0) throw new Error('prlimit: ' + limit.stderr);
        try {
          ${call === 'encode' ? 'await native.encode(image, opts)' : 'native.encodeSync(image, opts)'};
          console.log('encoded');
        } catch (e) { console.log(e.code); }
      });`;
    // V8's young generation kept small, so that the heap asks for no more
    // memory under the limit.
    const r = spawnSync(process.execPath, ['--max-semi-space-size=1', '-e', body], { encoding: 'utf8' });
    assert.equal(r.signal, null, `${what}: ${r.stderr}`);
    assert.equal(r.stdout.trim(), 'ERR_OUT_OF_MEMORY', `${what}: ${r.stderr}`);
  }
});

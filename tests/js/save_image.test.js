'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawn } = require('node:child_process');
const { runOnScene, tmp, windowsBinding, writeScene } = require('./helpers');
const { encodePng } = require('./png');
const { jpegInfo } = require('./jpeg');

// A PNG of `width` × `height` RGB pixels: left half red, right half blue.
const png = (width, height) => encodePng(width, height, (x) => (x < width / 2 ? [230, 20, 20] : [20, 20, 230]));

let dirs = 0;
function freshDir() {
  const dir = path.join(tmp, `save-${++dirs}`);
  fs.mkdirSync(dir);
  return dir;
}

// Runs `body(ombrix, state, report, dir, image)` in a child on the
// built-in scene; `image` is the PNG as a Buffer.
function run(body, dir, image = png(40, 30)) {
  const imageFile = path.join(dir, '..', `input-${dirs}.png`);
  fs.writeFileSync(imageFile, image);
  const { status, result, stderr } = runOnScene(
    'builtin',
    `(ombrix, state, report) => {
      const fs = require('node:fs');
      const image = fs.readFileSync(${JSON.stringify(imageFile)});
      (${body})(ombrix, state, report, ${JSON.stringify(dir)}, image);
    }`,
  );
  assert.equal(status, 0, stderr);
  return result;
}

const nothingLive = { globalBlocks: 0, lockedGlobalBlocks: 0, streams: 0, images: 0 };

test('a PNG saved under .png and without an extension gives JPEG data of its size', () => {
  const dir = freshDir();
  const result = run(
    (ombrix, state, report, dir, image) => {
      report({
        png: ombrix.SaveImage(`${dir}/out.png`, image),
        bare: ombrix.SaveImage(`${dir}/out`, image),
        live: state.liveMemoryObjects(),
      });
    },
    dir,
  );
  assert.deepEqual(result, { png: true, bare: true, live: nothingLive });
  for (const name of ['out.png', 'out']) {
    assert.deepEqual(jpegInfo(fs.readFileSync(path.join(dir, name))), {
      baseline: true,
      width: 40,
      height: 30,
      components: 3,
    });
  }
});

test('bytes that are no image give false, no file and nothing left alive', () => {
  const dir = freshDir();
  const whole = png(64, 64);
  const result = run(
    (ombrix, state, report, dir, image) => {
      const pixels = ombrix.CaptureScreenSync();
      const cases = {
        empty: Buffer.alloc(0),
        capture: pixels,
        truncatedPng: image.subarray(0, image.length - 40),
      };
      const out = {};
      for (const [name, bytes] of Object.entries(cases)) {
        out[name] = [ombrix.SaveImage(`${dir}/${name}.jpg`, bytes), fs.existsSync(`${dir}/${name}.jpg`)];
      }
      ombrix.FreeCaptureData();
      out.missingDirectory = [
        ombrix.SaveImage(`${dir}/missing/out.jpg`, image),
        fs.existsSync(`${dir}/missing/out.jpg`),
      ];
      out.live = state.liveMemoryObjects();
      report(out);
    },
    dir,
    whole,
  );
  assert.deepEqual(result, {
    empty: [false, false],
    capture: [false, false],
    truncatedPng: [false, false],
    missingDirectory: [false, false],
    live: nothingLive,
  });
});

test('a truncated JPEG gives false and no file', () => {
  const dir = freshDir();
  const source = path.join(dir, 'source.jpg');
  const made = run(
    (ombrix, state, report, dir, image) => report(ombrix.SaveImage(`${dir}/source.jpg`, image)),
    dir,
    png(200, 120),
  );
  assert.equal(made, true);
  const jpeg = fs.readFileSync(source);
  const result = run(
    (ombrix, state, report, dir, image) => {
      report([ombrix.SaveImage(`${dir}/cut.jpg`, image), fs.existsSync(`${dir}/cut.jpg`), state.liveMemoryObjects()]);
    },
    dir,
    jpeg.subarray(0, Math.floor(jpeg.length / 2)),
  );
  assert.deepEqual(result, [false, false, nothingLive]);
});

test('a number as the path names a file in the current directory', () => {
  const dir = freshDir();
  const result = run(
    (ombrix, state, report, dir, image) => {
      process.chdir(dir);
      report(ombrix.SaveImage(42, image));
    },
    dir,
  );
  assert.equal(result, true);
  assert.equal(jpegInfo(fs.readFileSync(path.join(dir, '42'))).width, 40);
});

test('names with CJK characters and an emoji arrive as exactly those names', () => {
  const dir = freshDir();
  const names = ['图片.jpg', '写真📷.png', 'é😀'];
  const result = run(
    `(ombrix, state, report, dir, image) => {
      report(${JSON.stringify(names)}.map((name) => ombrix.SaveImage(dir + '/' + name, image)));
    }`,
    dir,
  );
  assert.deepEqual(result, [true, true, true]);
  assert.deepEqual(fs.readdirSync(dir).sort(), [...names].sort());
});

test('byte views other than Buffer are read; anything else throws a TypeError', () => {
  const dir = freshDir();
  const result = run(
    (ombrix, state, report, dir, image) => {
      const copy = new Uint8Array(image);
      // A view that starts 7 bytes into its ArrayBuffer.
      const padded = new Uint8Array(image.length + 7);
      padded.set(image, 7);
      const out = {
        uint8: ombrix.SaveImage(`${dir}/u8.jpg`, copy),
        dataView: ombrix.SaveImage(`${dir}/dv.jpg`, new DataView(copy.buffer)),
        offsetView: ombrix.SaveImage(`${dir}/off.jpg`, padded.subarray(7)),
        errors: [],
      };
      const values = [undefined, null, 'not bytes', 42, {}, [1, 2, 3], copy.buffer];
      for (const value of values) {
        try {
          ombrix.SaveImage(`${dir}/bad.jpg`, value);
          out.errors.push('no throw');
        } catch (e) {
          out.errors.push(e.constructor.name);
        }
      }
      try {
        ombrix.SaveImage(`${dir}/a\u0000b.jpg`, image);
        out.nul = 'no throw';
      } catch (e) {
        out.nul = e.constructor.name;
      }
      try {
        ombrix.SaveImage(Symbol('path'), image);
        out.symbol = 'no throw';
      } catch (e) {
        out.symbol = e.constructor.name;
      }
      out.files = fs.readdirSync(dir).sort();
      out.live = state.liveMemoryObjects();
      report(out);
    },
    dir,
  );
  assert.deepEqual(result, {
    uint8: true,
    dataView: true,
    offsetView: true,
    errors: Array(7).fill('TypeError'),
    nul: 'TypeError',
    symbol: 'TypeError',
    files: ['dv.jpg', 'off.jpg', 'u8.jpg'],
    live: nothingLive,
  });
});

test('when the global block or the stream cannot be had, nothing is copied or written', () => {
  for (const call of ['GlobalAlloc', 'GlobalLock', 'CreateStreamOnHGlobal']) {
    const dir = freshDir();
    const imageFile = path.join(dir, 'input.png');
    fs.writeFileSync(imageFile, png(16, 16));
    const scene = { screen: { width: 16, height: 16 }, faults: { fail: [call] } };
    const { status, result, stderr } = runOnScene(
      scene,
      `(ombrix, state, report) => {
        const fs = require('node:fs');
        const out = ${JSON.stringify(path.join(dir, 'out.jpg'))};
        const saved = ombrix.SaveImage(out, fs.readFileSync(${JSON.stringify(imageFile)}));
        report([saved, fs.existsSync(out), state.liveMemoryObjects()]);
      }`,
    );
    assert.equal(status, 0, stderr);
    assert.deepEqual(result, [false, false, nothingLive], call);
  }
});

test('concurrent saves to one path, or through a link to it, leave one whole output at every moment', async () => {
  const dir = freshDir();
  const writers = 8;
  // Each writer's own picture, and the JPEG it makes of it alone.
  const inputs = Array.from({ length: writers }, (_, i) => {
    const file = path.join(dir, `input-${i}.png`);
    fs.writeFileSync(file, png(300 + 7 * i, 200));
    return file;
  });
  const made = run(
    `(ombrix, state, report, dir) => {
      const inputs = ${JSON.stringify(inputs)};
      report(inputs.map((file, i) => ombrix.SaveImage(dir + '/reference-' + i + '.jpg', fs.readFileSync(file))));
    }`,
    dir,
  );
  assert.deepEqual(made, new Array(writers).fill(true));
  const outputs = new Set(inputs.map((_, i) => fs.readFileSync(path.join(dir, `reference-${i}.jpg`)).toString('base64')));
  assert.equal(outputs.size, writers);

  // Straight to the file, and through a link to it, which stays a link.
  fs.symlinkSync('shared.jpg', path.join(dir, 'link.jpg'));
  for (const name of ['shared.jpg', 'link.jpg']) {
    const target = path.join(dir, name);
    const children = inputs.map((file) => {
      const script = `
        const fs = require('node:fs');
        const ombrix = require(${JSON.stringify(windowsBinding)});
        const image = fs.readFileSync(${JSON.stringify(file)});
        let saved = 0;
        for (let round = 0; round < 30; ++round) saved += ombrix.SaveImage(${JSON.stringify(target)}, image);
        if (saved !== 30) process.exit(2);`;
      const env = { ...process.env, OMBRIX_DESKTOP: 'builtin' };
      const child = spawn(process.execPath, ['-e', script], { env, stdio: ['ignore', 'ignore', 'inherit'] });
      return new Promise((resolve) => child.on('exit', (code) => resolve(code)));
    });
    let running = true;
    const done = Promise.all(children).then((codes) => {
      running = false;
      return codes;
    });
    const readings = { whole: 0, mixed: [] };
    while (running) {
      try {
        const bytes = fs.readFileSync(target);
        if (outputs.has(bytes.toString('base64'))) ++readings.whole;
        else readings.mixed.push(bytes.length);
      } catch (e) {
        if (e.code !== 'ENOENT') throw e;
      }
      await new Promise(setImmediate);
    }
    assert.deepEqual(await done, new Array(writers).fill(0));
    assert.deepEqual(readings.mixed, [], `${readings.whole} whole readings`);
    assert.ok(outputs.has(fs.readFileSync(target).toString('base64')));
    const names = fs.readdirSync(dir).filter((n) => !n.startsWith('input-') && !n.startsWith('reference-'));
    assert.deepEqual(names.sort(), ['link.jpg', 'shared.jpg'], name);
    assert.ok(fs.lstatSync(path.join(dir, 'link.jpg')).isSymbolicLink(), name);
  }
});

test('a path too long for any file gives false, also when memory is short', (t) => {
  // AddressSanitizer's shadow memory does not fit under a small limit.
  if ((process.env.LD_PRELOAD ?? '').includes('asan')) return t.skip('not under AddressSanitizer');
  const dir = freshDir();
  const imageFile = path.join(dir, 'input.png');
  fs.writeFileSync(imageFile, png(8, 8));
  const script = `
    const fs = require('node:fs');
    const ombrix = require(${JSON.stringify(windowsBinding)});
    const image = fs.readFileSync(${JSON.stringify(imageFile)});
    const results = [3e8, 40000, 32768].map((n) => ombrix.SaveImage(${JSON.stringify(dir)} + '/' + 'a'.repeat(n), image));
    console.log(JSON.stringify(results));`;
  // About 2.4 GB of address space: node runs, a few copies of a
  // 300-million-character path do not fit.
  const child = require('node:child_process').spawnSync(
    'bash', ['-c', `ulimit -v 2500000 && exec "${process.execPath}" -e "$SCRIPT"`],
    { env: { ...process.env, SCRIPT: script, OMBRIX_DESKTOP: 'builtin' }, encoding: 'utf8' },
  );
  assert.equal(child.signal, null, child.stderr);
  assert.equal(child.status, 0, child.stderr);
  assert.deepEqual(JSON.parse(child.stdout.trim().split('\n').at(-1)), [false, false, false]);
  assert.deepEqual(fs.readdirSync(dir), ['input.png']);
});

test('a write the file system refuses leaves the existing file as it was and nothing beside it', () => {
  const dir = freshDir();
  const small = path.join(dir, 'small.png');
  const large = path.join(dir, 'large.png');
  fs.writeFileSync(small, png(8, 8));
  fs.writeFileSync(large, png(600, 400));
  const target = path.join(dir, 'out.jpg');
  const script = `
    const fs = require('node:fs');
    const ombrix = require(${JSON.stringify(windowsBinding)});
    const first = ombrix.SaveImage(${JSON.stringify(target)}, fs.readFileSync(${JSON.stringify(small)}));
    const before = fs.readFileSync(${JSON.stringify(target)}).toString('base64');
    const again = ombrix.SaveImage(${JSON.stringify(target)}, fs.readFileSync(${JSON.stringify(large)}));
    const after = fs.readFileSync(${JSON.stringify(target)}).toString('base64');
    console.log(JSON.stringify({ first, again, kept: after === before }));`;
  // No file may grow past 2 KiB, as on a full disk: the small picture's
  // JPEG fits, the large one's does not. The signal for writing past the
  // limit is ignored, so the write fails instead.
  const child = require('node:child_process').spawnSync(
    'bash',
    ['-c', `trap '' XFSZ && ulimit -f 2 && exec "${process.execPath}" -e "$SCRIPT"`],
    { env: { ...process.env, SCRIPT: script, OMBRIX_DESKTOP: 'builtin' }, encoding: 'utf8' },
  );
  assert.equal(child.status, 0, child.stderr);
  assert.deepEqual(JSON.parse(child.stdout.trim().split('\n').at(-1)), { first: true, again: false, kept: true });
  assert.deepEqual(fs.readdirSync(dir).sort(), ['large.png', 'out.jpg', 'small.png']);
});

test('saves killed part way by processes of one pid never stop the next save there', (t) => {
  // Each process is the same pid of a pid namespace of its own, as an app in
  // a container is; it is killed as soon as its save makes a file, while the
  // replacement waits.
  const { spawnSync } = require('node:child_process');
  const namespace = ['--user', '--map-root-user', '--pid', '--fork'];
  if (spawnSync('unshare', [...namespace, 'true']).status !== 0) return t.skip('no pid namespaces here');
  const dir = freshDir();
  const imageFile = path.join(dir, '..', `killed-${dirs}.png`);
  fs.writeFileSync(imageFile, png(60, 40));
  // A file there already, so that every save waits to replace it.
  const target = path.join(dir, 'out.jpg');
  fs.writeFileSync(target, 'old');
  const watcher = `
    const fs = require('node:fs');
    const { parentPort } = require('node:worker_threads');
    fs.watch(${JSON.stringify(dir)}, () => process.kill(process.pid, 'SIGKILL'));
    parentPort.postMessage('watching');`;
  const script = `
    const fs = require('node:fs');
    const { Worker } = require('node:worker_threads');
    console.log(process.pid);
    const save = () => console.log(require(${JSON.stringify(windowsBinding)})
      .SaveImage(${JSON.stringify(target)}, fs.readFileSync(${JSON.stringify(imageFile)})));
    if (process.env.KILLED) new Worker(${JSON.stringify(watcher)}, { eval: true }).once('message', save);
    else save();`;
  const slowReplace = writeScene({ screen: { width: 8, height: 8 }, faults: { delayMs: { ReplaceFileW: 60000 } } });
  const saveAsOnePid = (env) =>
    spawnSync('unshare', [...namespace, 'bash', '-c', `"${process.execPath}" -e "$SCRIPT"; exit $?`], {
      env: { ...process.env, SCRIPT: script, OMBRIX_DESKTOP: 'builtin', ...env },
      encoding: 'utf8',
    });
  const pids = new Set();
  for (let killed = 0; killed < 8; ++killed) {
    const run = saveAsOnePid({ KILLED: '1', OMBRIX_DESKTOP: slowReplace });
    assert.equal(run.status, 128 + os.constants.signals.SIGKILL, run.stderr);
    pids.add(run.stdout.trim());
  }
  assert.equal(pids.size, 1);
  // Each killed save left its file behind.
  assert.equal(fs.readdirSync(dir).length, 9);
  assert.equal(fs.readFileSync(target, 'utf8'), 'old');
  const last = saveAsOnePid({});
  assert.equal(last.status, 0, last.stderr);
  assert.deepEqual(last.stdout.trim().split('\n'), [...pids, 'true']);
  assert.equal(jpegInfo(fs.readFileSync(target)).width, 60);
  assert.equal(fs.readdirSync(dir).length, 9);
});

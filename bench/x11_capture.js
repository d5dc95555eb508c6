'use strict';
// Capturing a live X11 display (an Xvfb of the benchmark's own, at
// 1920x1080 and 3840x2160), from JavaScript:
//   CaptureScreenSync (each followed by FreeCaptureData) and CaptureScreen,
// beside what was measured in the same run:
//   raw     xcb_shm_get_image of the root into a warm segment (C++);
//   floor   that plus one fused copy-and-convert pass into a touched block;
//   the peers a user would pick instead: node-screenshots
//   (Monitor.captureImageSync + toRawSync) and screenshot-desktop (PNG
//   through ImageMagick's import, decoded with sharp to compare).
// Then the window list of 1,000 live windows under openbox beside 1,000
// sequential round trips of one property request.
// Prints medians with their min-max spread, page faults per call, and
// ratios; every output is checked against the floor's pixels.
const { execFileSync, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
// The live-display tests' own helper: the same servers, the same client.
const { installed, startDisplay } = require('../tests/js/x11_display');

const buildDir = process.env.OMBRIX_BUILD_DIR ?? path.join(__dirname, '../build/release');
const floorsProgram = path.join(buildDir, 'bench/x11/x11_capture_bench');
const windowsBinding = path.join(buildDir, 'lib/windows/binding.node');
const macosBinding = path.join(buildDir, 'lib/macos/binding.node');
const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'ombrix-x11-bench-'));
process.on('exit', () => fs.rmSync(tmp, { recursive: true, force: true }));

function optional(name) {
  try {
    return require.resolve(name);
  } catch {
    return null;
  }
}

function jsonLines(text) {
  return Object.fromEntries(
    text
      .trim()
      .split('\n')
      .filter((l) => l.startsWith('{'))
      .map((l) => JSON.parse(l))
      .map((f) => [f.name, f]),
  );
}

// Times `body` (source of an async function: one call as a user makes it)
// in a child on the display, then runs `check` (source of an async
// function returning { pixels, channels }: the call's output, RGBA or RGB)
// once and writes its pixels to `dump`.
function timeInChild(env, name, setup, body, check, runs, dump) {
  const script = `
    const fs = require('node:fs');
    ${setup}
    const one = ${body};
    const check = ${check};
    (async () => {
      for (let i = 0; i < 2; ++i) await one();
      const ms = [];
      const faults = process.resourceUsage().minorPageFault;
      for (let i = 0; i < ${runs}; ++i) {
        const t = process.hrtime.bigint();
        await one();
        ms.push(Number(process.hrtime.bigint() - t) / 1e6);
      }
      const perCall = (process.resourceUsage().minorPageFault - faults) / ${runs};
      const out = await check();
      fs.writeFileSync(${JSON.stringify(dump)}, out.pixels);
      ms.sort((a, b) => a - b);
      const mid = ms.length >> 1;
      const median = ms.length % 2 ? ms[mid] : (ms[mid - 1] + ms[mid]) / 2;
      console.log(JSON.stringify({ name: ${JSON.stringify(name)}, median, min: ms[0], max: ms.at(-1), faults: perCall, channels: out.channels }));
    })();`;
  const r = spawnSync(process.execPath, ['--expose-gc', '-e', script], { env, encoding: 'utf8', maxBuffer: 1 << 26 });
  if (r.status !== 0) throw new Error(`${name}: ${r.stderr}`);
  return JSON.parse(r.stdout.trim().split('\n').filter((l) => l.startsWith('{')).at(-1));
}

// Whether `dump` (RGBA or RGB) shows the same colours as the RGBA floor.
function sameAsFloor(dump, channels, floor) {
  const got = fs.readFileSync(dump);
  if (got.length / channels !== floor.length / 4) return false;
  for (let i = 0, j = 0; i < floor.length; i += 4, j += channels) {
    if (got[j] !== floor[i] || got[j + 1] !== floor[i + 1] || got[j + 2] !== floor[i + 2]) return false;
  }
  return true;
}

const fmt = (f) => `${f.median.toFixed(2).padStart(8)} ms  (${f.min.toFixed(2)}-${f.max.toFixed(2)})`;

async function capture(size, runs) {
  const server = await startDisplay({ size });
  try {
    // Something to see: windows of several colours.
    const colours = ['c81e1e', '1ea03c', '2850dc', 'e6e6e6', '5a5a5a'];
    for (const [i, rgb] of colours.entries()) {
      await server.client.ask(`map Bench${i} bench 40 ${40 + i * 150} ${300 + i * 200} ${140 + i * 60} ${rgb}`);
    }
    const reference = path.join(tmp, `floor-${size}.rgba`);
    const floors = jsonLines(execFileSync(floorsProgram, [String(runs), reference], { env: server.env, encoding: 'utf8' }));
    if (!floors.check.same) throw new Error('the capture routine and the floor disagree');
    const floor = fs.readFileSync(reference);
    const env = { ...server.env, OMBRIX_DESKTOP: 'x11' };
    const rows = [];
    const add = (name, setup, body, check, n = runs) => {
      const dump = path.join(tmp, `${name.replace(/\W+/g, '_')}-${size}`);
      const f = timeInChild(env, name, setup, body, check, n, dump);
      f.dump = dump;
      f.same = f.channels === 0 ? null : sameAsFloor(dump, f.channels, floor);
      rows.push(f);
    };
    const ombrix = `const ombrix = require(${JSON.stringify(windowsBinding)});`;
    add(
      'CaptureScreenSync + FreeCaptureData',
      ombrix,
      `async () => { ombrix.CaptureScreenSync(); ombrix.FreeCaptureData(); }`,
      `async () => { const pixels = Buffer.from(ombrix.CaptureScreenSync()); ombrix.FreeCaptureData(); return { pixels, channels: 4 }; }`,
    );
    const asyncCapture = `() => new Promise((resolve) => ombrix.CaptureScreen((b) => resolve({ pixels: b, channels: 4 })))`;
    add('CaptureScreen', ombrix, asyncCapture, asyncCapture);
    if (optional('node-screenshots')) {
      const grab = `async () => ({ pixels: monitor.captureImageSync().toRawSync(), channels: 4 })`;
      add(
        'node-screenshots captureImageSync + toRawSync',
        `const { Monitor } = require(${JSON.stringify(optional('node-screenshots'))}); const monitor = Monitor.all()[0];`,
        grab,
        grab,
      );
    }
    if (optional('screenshot-desktop') && installed('import')) {
      // The peer hands out PNG: decoded with sharp after timing, to compare.
      const shot = `async () => ({ pixels: await shot({ format: 'png' }), channels: 0 })`;
      add(
        'screenshot-desktop (PNG via ImageMagick)',
        `const shot = require(${JSON.stringify(optional('screenshot-desktop'))});`,
        shot,
        shot,
        Math.min(runs, 7),
      );
      const last = rows.at(-1);
      const { data, info } = await require('sharp')(fs.readFileSync(last.dump)).raw().toBuffer({ resolveWithObject: true });
      fs.writeFileSync(last.dump, data);
      last.channels = info.channels;
      last.same = sameAsFloor(last.dump, info.channels, floor);
    } else {
      console.log('  (screenshot-desktop skipped: it needs ImageMagick\'s import; bash scripts/setup-debian.sh bench/debian-packages.txt)');
    }

    console.log(`\n${size}, median (min-max) of ${runs} runs, minor page faults per call`);
    for (const name of ['raw', 'floor']) {
      console.log(`  ${name.padEnd(46)} ${fmt(floors[name])}  ${floors[name].faults.toFixed(0).padStart(6)} faults`);
    }
    for (const r of rows) {
      const check = r.same ? '  pixels = floor' : '  PIXELS DIFFER';
      console.log(
        `  ${r.name.padEnd(46)} ${fmt(r)}  ${r.faults.toFixed(0).padStart(6)} faults  ${(r.median / floors.floor.median).toFixed(2)}x floor${check}`,
      );
    }
    const sync = rows[0];
    const peer = rows.find((r) => r.name.startsWith('node-screenshots'));
    if (peer) console.log(`  node-screenshots / CaptureScreenSync: ${(peer.median / sync.median).toFixed(1)}x`);
    return rows.every((r) => r.same);
  } finally {
    await server.stop();
  }
}

async function windowList(count, runs) {
  const server = await startDisplay({ size: '1920x1080', wm: true });
  try {
    if ((await server.client.ask(`many ${count} Bench`)) !== `windows ${count}`) throw new Error('windows not mapped');
    const f = jsonLines(
      execFileSync(floorsProgram, ['list', String(runs)], {
        env: { ...server.env, OMBRIX_BENCH_SERVER_PID: String(server.serverPid) },
        encoding: 'utf8',
      }),
    );
    const js = timeInChild(
      { ...server.env, OMBRIX_DESKTOP: 'x11' },
      'GetDesktopWindowBounds',
      `const ombrix = require(${JSON.stringify(windowsBinding)});`,
      `async () => ombrix.GetDesktopWindowBounds()`,
      `async () => ({ pixels: Buffer.from(JSON.stringify(ombrix.GetDesktopWindowBounds().length)), channels: 1 })`,
      runs,
      path.join(tmp, 'list'),
    );
    const listedFromJs = Number(fs.readFileSync(path.join(tmp, 'list'), 'utf8'));
    const mac = timeInChild(
      { ...server.env, OMBRIX_DESKTOP: 'x11' },
      'GetDesktopWindowBounds (macOS build)',
      `const ombrix = require(${JSON.stringify(macosBinding)});`,
      `async () => ombrix.GetDesktopWindowBounds()`,
      `async () => ({ pixels: Buffer.from(JSON.stringify(ombrix.GetDesktopWindowBounds().length)), channels: 1 })`,
      runs,
      path.join(tmp, 'list-macos'),
    );
    const listedFromMac = Number(fs.readFileSync(path.join(tmp, 'list-macos'), 'utf8'));
    console.log(`\nwindow list, ${count} windows under openbox (${f.check.windows} top-level), median (min-max) of ${runs} runs`);
    console.log(`  ${f.check.windows} sequential property round trips   ${fmt(f.roundTrips)}`);
    console.log(`  listDesktopWindows (C++)                ${fmt(f.walk)}  ${(f.walk.median / f.roundTrips.median).toFixed(3)}x the round trips, ${f.check.listed} listed`);
    console.log(`  GetDesktopWindowBounds (JS)             ${fmt(js)}  ${(js.median / f.roundTrips.median).toFixed(3)}x the round trips, ${listedFromJs} listed`);
    console.log(`  GetDesktopWindowBounds (JS, macOS build) ${fmt(mac)}  ${(mac.median / f.roundTrips.median).toFixed(3)}x the round trips, ${listedFromMac} listed`);
    // What each request costs, as the list sends them: many at once.
    console.log(`  one pipelined batch of each kind of request, for every managed window; CPU time per batch of the X server and the client`);
    for (const [name, figure] of Object.entries(f)) {
      if (figure.median === undefined || name === 'roundTrips' || name === 'walk') continue;
      const cpu = f[`${name} cpu`];
      console.log(`    ${name.padEnd(38)} ${fmt(figure)}  server ${cpu.server.toFixed(2)} ms, client ${cpu.client.toFixed(2)} ms`);
    }
    return f.check.listed >= count && listedFromJs === f.check.listed && listedFromMac >= count;
  } finally {
    await server.stop();
  }
}

(async () => {
  if (!installed('Xvfb')) {
    console.log('skipped: Xvfb is not installed (bash scripts/setup-debian.sh)');
    return;
  }
  // Which parts to run: "capture", "list", or both when none is named.
  const parts = process.argv.slice(2);
  const part = (name) => parts.length === 0 || parts.includes(name);
  let ok = true;
  if (part('capture')) {
    ok = (await capture('1920x1080', 31)) && ok;
    ok = (await capture('3840x2160', 15)) && ok;
  }
  if (part('list') && installed('openbox')) ok = (await windowList(1000, 11)) && ok;
  if (!ok) {
    console.log('\nan output differed from its reference');
    process.exitCode = 1;
  }
})().catch((e) => {
  console.error(e);
  process.exitCode = 1;
});

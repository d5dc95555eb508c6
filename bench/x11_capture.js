'use strict';
// Capturing a live X11 display (an Xvfb of the benchmark's own under
// openbox, at 1920x1080 and 3840x2160), every contender a process of its
// own kept running, taking its turn in each round:
//   floor   MIT-SHM GetImage of the root into a kept segment plus one fused
//           BGRX-to-RGBA pass into a warm block (C++, x11_capture_bench);
//   captureVirtualScreen called from C++, the Windows build's routine;
//   CaptureScreenSync + FreeCaptureData, the Windows build;
//   CaptureScreenSync of the macOS build;
//   node-screenshots (Monitor.captureImageSync + toRawSync), a peer;
//   four CaptureScreen in flight against as many sequential synchronous
//   captures, in captures per second;
// then the first capture of fresh processes against their later ones.
// Then the window list of 1,000 live windows under openbox beside 1,000
// sequential round trips of one property request.
// Prints medians with their min-max spread, page faults per call, and
// ratios; every output is checked against the floor's pixels.
const { execFileSync, spawn, spawnSync } = require('node:child_process');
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

function summary(ms) {
  const sorted = [...ms].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  const median = sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
  return { median, min: sorted[0], max: sorted.at(-1) };
}
const medianOf = (values) => summary(values).median;

// A contender kept running between rounds: a process that answers each
// command line on its standard input with one JSON line.
const answerMs = 120000;
function contender(command, args, env, label = path.basename(command)) {
  const child = spawn(command, args, { env, stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = require('node:readline').createInterface({ input: child.stdout });
  const waiting = [];
  lines.on('line', (line) => {
    if (line.startsWith('{')) waiting.shift()?.resolve(JSON.parse(line));
  });
  let exited = null;
  child.once('exit', (code) => {
    exited = new Error(`${command} exited (${code})`);
    for (const w of waiting.splice(0)) w.reject(exited);
  });
  return {
    // One answer, within a bound: a contender that never answers is named,
    // not waited on for ever.
    ask(line) {
      return new Promise((resolve, reject) => {
        if (exited) return reject(exited);
        const timer = setTimeout(() => reject(new Error(`${label}: no answer to "${line}" in ${answerMs / 1000} s`)), answerMs);
        const done = (f) => (value) => {
          clearTimeout(timer);
          f(value);
        };
        waiting.push({ resolve: done(resolve), reject: done(reject) });
        child.stdin.write(`${line}\n`);
      });
    },
    stop() {
      if (exited) return Promise.resolve();
      child.stdin.end();
      return new Promise((resolve) => (child.exitCode !== null ? resolve() : child.once('exit', resolve)));
    },
  };
}

// A node contender: `setup` (source) defines `one`, an async function making
// one call as a user makes it and returning { pixels, channels } (RGBA or
// RGB), optionally `timed`, the call as timed when `one` must copy to keep
// the pixels, and `flight(k, n)`, n calls with k in flight. Commands:
// "run N" (N calls one at a time, each timed), "flight K N" (the whole
// batch timed), "dump PATH" (one call's pixels written there).
function nodeContender(env, setup, label) {
  const script = `
    const fs = require('fs');
    ${setup}
    const call = typeof timed === 'function' ? timed : one;
    require('readline').createInterface({ input: process.stdin }).on('line', async (line) => {
      const [command, a, b] = line.split(' ');
      let answer;
      if (command === 'run') {
        const faults = process.resourceUsage().minorPageFault;
        const ms = [];
        for (let i = 0; i < Number(a); ++i) {
          const t = process.hrtime.bigint();
          await call();
          ms.push(Number(process.hrtime.bigint() - t) / 1e6);
        }
        answer = { ms, faults: (process.resourceUsage().minorPageFault - faults) / Number(a) };
      } else if (command === 'flight') {
        const t = process.hrtime.bigint();
        await flight(Number(a), Number(b));
        answer = { ms: Number(process.hrtime.bigint() - t) / 1e6, count: Number(b) };
      } else if (command === 'dump') {
        const out = await one();
        fs.writeFileSync(a, out.pixels);
        answer = { channels: out.channels };
      }
      console.log(JSON.stringify(answer));
    });`;
  return contender(process.execPath, ['--expose-gc', '-e', script], env, label);
}

// Sequential calls and captures kept in flight, for the Windows build.
const ombrixSetup = `
  const ombrix = require(${JSON.stringify(windowsBinding)});
  const one = async () => {
    const pixels = ombrix.CaptureScreenSync();
    const out = { pixels: Buffer.from(pixels), channels: 4 };
    ombrix.FreeCaptureData();
    return out;
  };
  const sync = async () => { ombrix.CaptureScreenSync(); ombrix.FreeCaptureData(); };
  // n captures with k in flight: each completion starts the next; every
  // Buffer is dropped, as a user done with it would.
  const flight = (k, n) => new Promise((resolve) => {
    let started = 0, done = 0;
    const next = () => {
      if (started === n) return;
      ++started;
      ombrix.CaptureScreen(() => {
        if (++done === n) resolve();
        else next();
      });
    };
    for (let i = 0; i < k; ++i) next();
  });
  // Timed without the copy one() makes to keep the pixels.
  const timed = sync;`;

async function capture(size, rounds) {
  const server = await startDisplay({ size, wm: true });
  const stops = [];
  try {
    // Something to see: windows of several colours.
    const colours = ['c81e1e', '1ea03c', '2850dc', 'e6e6e6', '5a5a5a'];
    for (const [i, rgb] of colours.entries()) {
      await server.client.ask(`map Bench${i} bench 40 ${40 + i * 150} ${300 + i * 200} ${140 + i * 60} ${rgb}`);
    }
    const env = { ...server.env, OMBRIX_DESKTOP: 'x11' };
    const floorProgram = contender(floorsProgram, ['serve'], env);
    stops.push(floorProgram);
    const contenders = [
      {
        name: 'CaptureScreenSync + FreeCaptureData',
        worker: nodeContender(env, ombrixSetup, 'the Windows build, sync'),
        command: 'run',
      },
      {
        name: 'CaptureScreenSync (macOS build)',
        worker: nodeContender(
          env,
          `const ombrix = require(${JSON.stringify(macosBinding)});
           const one = async () => ({ pixels: ombrix.CaptureScreenSync(), channels: 4 });`,
          'the macOS build',
        ),
        command: 'run',
      },
    ];
    if (optional('node-screenshots')) {
      contenders.push({
        name: 'node-screenshots captureImageSync + toRawSync',
        worker: nodeContender(
          env,
          `const { Monitor } = require(${JSON.stringify(optional('node-screenshots'))});
           const monitor = Monitor.all()[0];
           const one = async () => ({ pixels: monitor.captureImageSync().toRawSync(), channels: 4 });`,
          'node-screenshots',
        ),
        command: 'run',
        calls: 1,
      });
    }
    for (const c of contenders) stops.push(c.worker);
    // The sync contender times sync(), not the copying one().
    const syncWorker = contenders[0].worker;
    // Its output is the last of four captures in flight.
    const flightWorker = nodeContender(
      env,
      `${ombrixSetup.replace('const one = async', 'const keep = async').replace('const timed = sync;', '')}
       const one = () => new Promise((resolve) => {
         let done = 0;
         for (let i = 0; i < 4; ++i) ombrix.CaptureScreen((b) => { if (++done === 4) resolve({ pixels: b, channels: 4 }); });
       });`,
      'the Windows build, four in flight',
    );
    stops.push(flightWorker);

    // Warm every contender, then interleave: each round gives each a turn.
    const floorMs = [];
    const routineMs = [];
    const perCall = contenders.map(() => ({ ms: [], faults: [] }));
    const sequentialRate = [];
    const flightRate = [];
    await floorProgram.ask('floor 3');
    for (const c of contenders) await c.worker.ask('run 2');
    await flightWorker.ask('flight 4 8');
    const batch = 4;
    const flightBatch = 24;
    for (let round = 0; round < rounds; ++round) {
      floorMs.push(...(await floorProgram.ask(`floor ${batch}`)).ms);
      routineMs.push(...(await floorProgram.ask(`routine ${batch}`)).ms);
      for (const [i, c] of contenders.entries()) {
        const r = await c.worker.ask(`run ${c.calls ?? batch}`);
        perCall[i].ms.push(...r.ms);
        perCall[i].faults.push(r.faults);
      }
      // Sequential synchronous captures and four in flight, back to back,
      // each as captures per second over a whole batch.
      const seq = await syncWorker.ask(`run ${flightBatch}`);
      sequentialRate.push((1000 * flightBatch) / seq.ms.reduce((a, b) => a + b, 0));
      const fl = await flightWorker.ask(`flight 4 ${flightBatch}`);
      flightRate.push((1000 * fl.count) / fl.ms);
    }

    // Every output against the floor's pixels.
    const reference = path.join(tmp, `floor-${size}.rgba`);
    await floorProgram.ask(`dump ${reference}`);
    const floorPixels = fs.readFileSync(reference);
    const dumps = [];
    for (const [i, c] of contenders.entries()) {
      const dump = path.join(tmp, `contender-${i}-${size}`);
      const { channels } = await c.worker.ask(`dump ${dump}`);
      dumps.push(sameAsFloor(dump, channels, floorPixels));
    }
    const flightDump = path.join(tmp, `in-flight-${size}`);
    const flightSame = sameAsFloor(flightDump, (await flightWorker.ask(`dump ${flightDump}`)).channels, floorPixels);

    // The first capture of a process beside the later ones, in fresh
    // processes: as the process's first call (the desktop opens in it), and
    // after the desktop opened in a call of its own (GetVirtualScreenSize).
    const firsts = { capture: [], afterOpen: [], open: [] };
    const laters = [];
    for (let i = 0; i < 5; ++i) {
      for (const openFirst of [false, true]) {
        const r = spawnSync(
          process.execPath,
          [
            '-e',
            `const ombrix = require(${JSON.stringify(windowsBinding)});
             const time = (f) => { const t = process.hrtime.bigint(); f(); return Number(process.hrtime.bigint() - t) / 1e6; };
             const capture = () => time(() => { ombrix.CaptureScreenSync(); ombrix.FreeCaptureData(); });
             const open = ${openFirst} ? time(() => ombrix.GetVirtualScreenSize()) : 0;
             const first = capture();
             const later = [];
             for (let i = 0; i < 9; ++i) later.push(capture());
             later.sort((a, b) => a - b);
             console.log(JSON.stringify({ open, first, later: later[4] }));`,
          ],
          { env, encoding: 'utf8' },
        );
        if (r.status !== 0) throw new Error(`first capture: ${r.stderr}`);
        const f = JSON.parse(r.stdout.trim().split('\n').at(-1));
        (openFirst ? firsts.afterOpen : firsts.capture).push(f.first);
        if (openFirst) firsts.open.push(f.open);
        laters.push(f.later);
      }
    }

    const floor = summary(floorMs);
    console.log(`\n${size} under openbox, ${rounds} interleaved rounds; median (min-max) ms a call, minor page faults a call`);
    console.log(`  ${'floor: MIT-SHM GetImage + one fused pass (C++)'.padEnd(48)} ${fmt(floor)}`);
    const routine = summary(routineMs);
    console.log(`  ${'captureVirtualScreen alone (C++)'.padEnd(48)} ${fmt(routine)}          ${(routine.median / floor.median).toFixed(2)}x floor`);
    const figures = contenders.map((c, i) => ({ name: c.name, ...summary(perCall[i].ms), faults: medianOf(perCall[i].faults), same: dumps[i] }));
    for (const f of figures) {
      console.log(
        `  ${f.name.padEnd(48)} ${fmt(f)}  ${f.faults.toFixed(0).padStart(6)} faults  ${(f.median / floor.median).toFixed(2)}x floor  ${f.same ? 'pixels = floor' : 'PIXELS DIFFER'}`,
      );
    }
    const seq = medianOf(sequentialRate);
    const fl = medianOf(flightRate);
    console.log(
      `  four CaptureScreen in flight: ${fl.toFixed(0)} captures/s; sequential sync ${seq.toFixed(0)}/s: ${(fl / seq).toFixed(2)}x  ${flightSame ? 'pixels = floor' : 'PIXELS DIFFER'}`,
    );
    const later = medianOf(laters);
    const first = medianOf(firsts.capture);
    const afterOpen = medianOf(firsts.afterOpen);
    console.log(`  first capture of a process, as its first call: ${first.toFixed(2)} ms, later ones ${later.toFixed(2)} ms: ${(first / later).toFixed(2)}x`);
    console.log(
      `  first capture after GetVirtualScreenSize opened the desktop (${medianOf(firsts.open).toFixed(2)} ms): ${afterOpen.toFixed(2)} ms: ${(afterOpen / later).toFixed(2)}x later ones`,
    );
    const [sync, mac, peer] = figures;
    console.log(`  macOS build / Windows build sync: ${(mac.median / sync.median).toFixed(2)}x`);
    if (peer) console.log(`  node-screenshots / Windows build sync: ${(peer.median / sync.median).toFixed(1)}x`);
    return dumps.every(Boolean) && flightSame;
  } finally {
    for (const s of stops) await s.stop();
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
    ok = (await capture('1920x1080', 15)) && ok;
    ok = (await capture('3840x2160', 9)) && ok;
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

'use strict';
// The asynchronous capture under load. Prints figures; asserts nothing
// about time.
//
//   node --expose-gc bench/capture_async.js [--captures N]
//
// soak:  N (2,000) captures of a 1920 × 1080 screen, at most 32 in flight,
//        Buffers dropped as they arrive: callbacks per capture, and the
//        resident set after the first 100 against the one at the end, each
//        read with nothing in flight after a collection; run with the C
//        heap's default settings and with a fixed mmap threshold.
// cost:  at 3840 × 2160, the JavaScript thread's share of one capture
//        (from the pool's completion to the callback's return, and the
//        event loop's busy share), and the event-loop delay p99 while
//        asynchronous captures run beside the one while CaptureScreenSync
//        runs in a loop.
//
// Each part runs in a child process of its own, since a process's desktop
// is chosen once.
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const { spreadOf, format } = require('./timer');

const buildDir = process.env.OMBRIX_BUILD_DIR ?? path.resolve(__dirname, '../build/release');
const binding = path.join(buildDir, 'lib/windows/binding.node');

const arg = (name, fallback) => {
  const i = process.argv.indexOf(name);
  return i > 0 ? process.argv[i + 1] : fallback;
};

const mib = (bytes) => (bytes / 2 ** 20).toFixed(1);
const ms = (ns) => (ns / 1e6).toFixed(2);

// Runs `captures` captures with at most `inFlight` outstanding; resolves
// with the count of callbacks each capture received. `onDone(i)` runs in
// each callback.
function runCaptures(ombrix, captures, inFlight, onDone = () => {}) {
  return new Promise((resolve) => {
    const calls = new Uint8Array(captures);
    let started = 0;
    let finished = 0;
    const start = () => {
      const i = started++;
      ombrix.CaptureScreen((buffer) => {
        ++calls[i];
        ++finished;
        onDone(i, buffer);
        if (started < captures) start();
        else if (finished === captures) resolve(calls);
      });
    };
    while (started < Math.min(inFlight, captures)) start();
  });
}

// Collects what has been dropped, so two readings of the resident set
// compare like with like: nothing in flight, nothing waiting for the GC.
async function settle() {
  for (let i = 0; i < 4; ++i) {
    globalThis.gc?.();
    await new Promise((resolve) => setImmediate(resolve));
  }
  return process.memoryUsage();
}

async function soak() {
  const ombrix = require(binding);
  const captures = Number(arg('--captures', 2000));
  const first = Math.min(100, captures);
  // Between the two readings the Buffers go as the GC finds them.
  const callsFirst = await runCaptures(ombrix, first, 32);
  const rssAfterFirst = await settle();
  const callsRest = await runCaptures(ombrix, captures - first, 32);
  const rssEnd = await settle();
  const once = [...callsFirst, ...callsRest].every((c) => c === 1);
  const heap = process.env.GLIBC_TUNABLES ? `, ${process.env.GLIBC_TUNABLES}` : ', default heap settings';
  console.log(`soak: ${captures} captures of 1920x1080, at most 32 in flight${heap}`);
  console.log(`  every callback exactly once: ${once ? 'yes' : 'NO'}`);
  const show = (label, m) =>
    console.log(`  ${label} RSS ${mib(m.rss)} MiB (V8 heap ${mib(m.heapTotal)} MiB, external ${mib(m.external)} MiB)`);
  show(`after first ${first}:`, rssAfterFirst);
  show('at the end:     ', rssEnd);
  console.log(`  RSS end / after-${first}: ${(rssEnd.rss / rssAfterFirst.rss).toFixed(3)}`);
  console.log(`  peak RSS:            ${mib(process.resourceUsage().maxRSS * 1024)} MiB`);
}

// The frame runPart's scene describes: its background and one window.
function expectedFrame(width, height) {
  const frame = Buffer.alloc(width * height * 4);
  for (let i = 0; i < frame.length; i += 4) frame.set([16, 32, 48, 255], i);
  const w = { left: 100, top: 80, width: Math.floor(width / 2), height: Math.floor(height / 2) };
  for (let y = w.top; y < Math.min(w.top + w.height, height); y++) {
    for (let x = w.left; x < Math.min(w.left + w.width, width); x++) frame.set([200, 30, 30, 255], (y * width + x) * 4);
  }
  return frame;
}

async function cost() {
  const ombrix = require(binding);
  const asyncHooks = require('node:async_hooks');
  const { performance, monitorEventLoopDelay } = require('node:perf_hooks');
  const captures = 40;

  // One capture at a time. The "nan:Callback:Call" context opens as the
  // completion starts on the JavaScript thread and closes after the
  // callback returns.
  const completionStart = new Map();
  const jsNs = [];
  const hook = asyncHooks.createHook({
    init(id, type) {
      if (type === 'nan:Callback:Call') completionStart.set(id, process.hrtime.bigint());
    },
    after(id) {
      const t = completionStart.get(id);
      if (t !== undefined) {
        jsNs.push(Number(process.hrtime.bigint() - t));
        completionStart.delete(id);
      }
    },
  });
  const wholeNs = [];
  await runCaptures(ombrix, 3, 1); // warm-up
  const [width, height] = ombrix.GetVirtualScreenSize();
  const delivered = await new Promise((resolve) => ombrix.CaptureScreen(resolve));
  const matches = Buffer.isBuffer(delivered) && delivered.equals(expectedFrame(width, height));
  hook.enable();
  const elu0 = performance.eventLoopUtilization();
  for (let i = 0; i < captures; ++i) {
    const t0 = process.hrtime.bigint();
    await new Promise((resolve) => ombrix.CaptureScreen(resolve));
    wholeNs.push(Number(process.hrtime.bigint() - t0));
  }
  const elu = performance.eventLoopUtilization(elu0);
  hook.disable();
  const js = spreadOf(jsNs).median;
  const whole = spreadOf(wholeNs).median;
  console.log(`cost: ${captures} captures of 3840x2160, one at a time, median [min-max]`);
  console.log(`  a delivered capture ${matches ? 'matches the scene' : 'DIFFERS FROM THE SCENE'}`);
  if (!matches) process.exitCode = 1;
  console.log(`  whole capture (call to callback):        ${format(spreadOf(wholeNs), 'ms', 1e-6)}`);
  console.log(`  JS thread, completion to callback return: ${format(spreadOf(jsNs), 'ms', 1e-6)}`);
  console.log(`  share of the whole capture:               ${((100 * js) / whole).toFixed(3)} % (target < 2 %)`);
  console.log(`  event-loop busy share over the run (ELU): ${(100 * elu.utilization).toFixed(3)} %`);

  // Event-loop delay: a 1 ms timer keeps the loop sampled while the
  // captures go on.
  const delayWhile = async (work) => {
    const monitor = monitorEventLoopDelay({ resolution: 1 });
    const ticker = setInterval(() => {}, 1);
    monitor.enable();
    await work();
    monitor.disable();
    clearInterval(ticker);
    return monitor.percentile(99);
  };
  const syncNs = [];
  for (let i = 0; i < 10; ++i) {
    const t0 = process.hrtime.bigint();
    ombrix.CaptureScreenSync();
    syncNs.push(Number(process.hrtime.bigint() - t0));
    ombrix.FreeCaptureData();
  }
  console.log(`  CaptureScreenSync, for comparison:        ${format(spreadOf(syncNs), 'ms', 1e-6)}`);

  const asyncP99 = await delayWhile(() => runCaptures(ombrix, captures, 4));
  const syncP99 = await delayWhile(
    () =>
      new Promise((resolve) => {
        let left = captures;
        const step = () => {
          ombrix.CaptureScreenSync();
          ombrix.FreeCaptureData();
          if (--left > 0) setImmediate(step);
          else resolve();
        };
        setImmediate(step);
      }),
  );
  console.log(`event-loop delay p99, ${captures} captures of 3840x2160 each way`);
  console.log(`  CaptureScreen, 4 in flight:  ${ms(asyncP99)} ms`);
  console.log(`  CaptureScreenSync in a loop: ${ms(syncP99)} ms`);
  console.log(`  async / sync:                ${(asyncP99 / syncP99).toFixed(3)}`);
}

// `env` adds to the environment; a null value removes the variable.
function runPart(part, width, height, env = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ombrix-bench-'));
  try {
    const scene = path.join(dir, 'scene.json');
    const windows = [
      { left: 100, top: 80, width: Math.floor(width / 2), height: Math.floor(height / 2), color: [200, 30, 30] },
    ];
    fs.writeFileSync(scene, JSON.stringify({ screen: { width, height, background: [16, 32, 48] }, windows }));
    const child = spawnSync(
      process.execPath,
      ['--expose-gc', __filename, '--part', part, ...process.argv.slice(2)],
      {
        env: Object.fromEntries(
          Object.entries({ ...process.env, ...env, OMBRIX_DESKTOP: scene }).filter(([, v]) => v !== null),
        ),
        encoding: 'utf8',
        maxBuffer: 1 << 30,
        stdio: ['ignore', 'pipe', 'inherit'],
      },
    );
    // The finaliser's lines are counted rather than shown: one per block
    // freed, including those the host finalises at exit.
    const lines = child.stdout.split('\n');
    const freed = lines.filter((line) => line === 'GCFreeBuffer >>>>> ').length;
    process.stdout.write(lines.filter((line) => line !== 'GCFreeBuffer >>>>> ').join('\n'));
    console.log(`  GCFreeBuffer lines in the run: ${freed}`);
    if (child.status !== 0) process.exitCode = 1;
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

const part = arg('--part');
if (part === 'soak') soak();
else if (part === 'cost') cost();
else {
  runPart('soak', 1920, 1080, { GLIBC_TUNABLES: null });
  // The C heap keeps freed capture-sized blocks in its arenas at its own
  // discretion, which moves the resident set by tens of MiB from run to
  // run. With a fixed mmap threshold every block goes back to the system
  // when freed, so the resident set follows the live blocks alone.
  runPart('soak', 1920, 1080, { GLIBC_TUNABLES: 'glibc.malloc.mmap_threshold=1048576' });
  runPart('cost', 3840, 2160);
}

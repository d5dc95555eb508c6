'use strict';
// ombrix/desktop on a live X display (an Xvfb of the benchmark's own under
// openbox, 1920x1080), beside node-screenshots, get-windows and the MIT-SHM
// floor:
//   the window list of 1,000 windows with every field read, beside
//   node-screenshots' Window.all() and get-windows' openWindowsSync() with
//   every field they have read (get-windows runs xprop and xwininfo for
//   each window, seconds a list: it takes fewer rounds);
//   a monitor capture and a 256x256 region capture, beside node-screenshots'
//   Monitor.captureImageSync (+ cropSync for the region) and the floor of
//   the same area (x11_capture_bench: MIT-SHM GetImage plus one pass). Two
//   ways for ombrix/desktop: each capture into the last frame's block
//   (opts.into, as a loop of captures reuses it), and each released at
//   once (the next capture reads into the block released last);
//   the region against the whole-screen capture.
// The floor waits for its reply as the desktop layer does (eagerly for a
// small area); the floor with XCB's own wait, which sleeps at once, is
// printed beside it, and the ratios are to the lower of the two.
// Captures are measured twice, the X server pinned to one processor: with
// every contender on that processor too, and with every contender on
// another (the last this process may use): a small capture's time depends
// mostly on where the two run (a cache shared or not, a sleeping processor
// to wake), which the scheduler would otherwise choose anew for each
// process, so that contenders in one run were not measured alike.
// Every contender is a process of its own taking its turn in each round;
// outputs are checked first (the lists hold the windows, the pixels equal
// the floor's). Prints medians with their min-max spread and the ratios.
//   node bench/desktop_x11.js
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawn, spawnSync } = require('node:child_process');
const { installed, startDisplay } = require('../tests/js/x11_display');

const buildDir = process.env.OMBRIX_BUILD_DIR ?? path.join(__dirname, '../build/release');
const floorsProgram = path.join(buildDir, 'bench/x11/x11_capture_bench');
const desktopBinding = path.join(buildDir, 'lib/desktop/binding.node');
const moduleJs = path.join(__dirname, '../desktop/module.js');
const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'ombrix-desktop-bench-'));
process.on('exit', () => fs.rmSync(tmp, { recursive: true, force: true }));

const rounds = 11;
const region = { x: 300, y: 200, width: 256, height: 256 };

// The processors this process may run on.
function allowedCpus() {
  const line = fs.readFileSync('/proc/self/status', 'utf8').match(/^Cpus_allowed_list:\s*(.*)$/m);
  const cpus = [];
  for (const part of (line?.[1] ?? '0').split(',')) {
    const [a, b = a] = part.split('-').map(Number);
    for (let c = a; c <= b; c++) cpus.push(c);
  }
  return cpus;
}

// A process answering each line on its standard input with one JSON line;
// on processor `cpu` alone when given.
function contender(command, args, env, cpu) {
  const argv = cpu === undefined ? [command, ...args] : ['taskset', '-c', String(cpu), command, ...args];
  const child = spawn(argv[0], argv.slice(1), { env, stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = require('node:readline').createInterface({ input: child.stdout });
  const waiting = [];
  lines.on('line', (line) => {
    if (line.startsWith('{')) waiting.shift()?.(JSON.parse(line));
  });
  return {
    ask: (line) =>
      new Promise((resolve, reject) => {
        if (child.exitCode !== null) return reject(new Error(`${command} exited`));
        waiting.push(resolve);
        child.stdin.write(`${line}\n`);
      }),
    stop: () => {
      child.stdin.end();
      return new Promise((resolve) => (child.exitCode !== null ? resolve() : child.once('exit', resolve)));
    },
  };
}

// A node contender: `setup` defines `one(keep)`, a call as a user makes it,
// returning what check needs ({ pixels } RGBA or RGB with `channels`, or
// { count }); the pixels are copied out of a released frame only when
// `keep`, and that copy is not timed. "run N": N calls timed one by one; "dump PATH": one call's
// output, its pixels written there.
function nodeContender(env, setup, cpu) {
  // In an async function: a setup may import an ES module.
  const script = `(async () => {
    const fs = require('fs');
    ${setup}
    require('readline').createInterface({ input: process.stdin }).on('line', (line) => {
      const [command, a] = line.split(' ');
      if (command === 'run') {
        const ms = [];
        for (let i = 0; i < Number(a); ++i) {
          const t = process.hrtime.bigint();
          one(false);
          ms.push(Number(process.hrtime.bigint() - t) / 1e6);
        }
        console.log(JSON.stringify({ ms }));
      } else {
        const out = one(true);
        if (out.pixels) fs.writeFileSync(a, out.pixels);
        console.log(JSON.stringify({ channels: out.channels, count: out.count }));
      }
    });
  })();`;
  return contender(process.execPath, ['--expose-gc', '-e', script], env, cpu);
}

const desktopSetup = `const desktop = require(${JSON.stringify(moduleJs)}).moduleOver(require(${JSON.stringify(desktopBinding)}));`;
const screenshotsSetup = `const { Monitor, Window } = require('node-screenshots');`;
const getWindowsSetup = `const { openWindowsSync } = await import('get-windows');`;

// Every field of every window, as a user reading them all would.
const listOne = `const one = () => {
  const all = desktop.listWindowsSync();
  let n = 0;
  for (const w of all) {
    const { handle, title, className, app, bounds, contentBounds, monitorId, z, minimized, maximized, fullscreen, focused, visible, onCurrentWorkspace, missing } = w;
    if (handle !== undefined && app) n++;
    void [title, className, app.name, app.pid, app.path, bounds?.x, contentBounds, monitorId, z, minimized, maximized, fullscreen, focused, visible, onCurrentWorkspace, missing];
  }
  return { count: n };
};`;
const screenshotsListOne = `const one = () => {
  let n = 0;
  for (const w of Window.all()) {
    void [w.id(), w.pid(), w.appName(), w.title(), w.x(), w.y(), w.z(), w.width(), w.height(), w.isMinimized(), w.isMaximized(), w.isFocused()];
    n++;
  }
  return { count: n };
};`;
const getWindowsListOne = `const one = () => {
  let n = 0;
  for (const w of openWindowsSync() ?? []) {
    const { id, title, owner, bounds, memoryUsage } = w;
    if (id !== undefined && owner) n++;
    void [title, owner.name, owner.processId, owner.path, bounds.x, bounds.y, bounds.width, bounds.height, memoryUsage];
  }
  return { count: n };
};`;

const captures = {
  monitor: {
    area: null,
    target: `{ monitor: desktop.listMonitors()[0].id }`,
    screenshots: `const one = () => ({ pixels: Monitor.all()[0].captureImageSync().toRawSync(), channels: 4 });`,
  },
  region: {
    area: region,
    target: JSON.stringify({ region }),
    screenshots: `const one = () => ({ pixels: Monitor.all()[0].captureImageSync().cropSync(${region.x}, ${region.y}, ${region.width}, ${region.height}).toRawSync(), channels: 4 });`,
  },
};

// ombrix/desktop's two ways of capturing `target` in a loop.
const ombrixCaptures = (target) => [
  `const target = ${target};
   let last = desktop.captureSync(target);
   const one = (keep) => { last = desktop.captureSync(target, { into: last }); return keep ? { pixels: Buffer.from(last.data), channels: 4 } : {}; };`,
  `const target = ${target};
   const one = (keep) => { const f = desktop.captureSync(target); const out = keep ? { pixels: Buffer.from(f.data), channels: 4 } : {}; f.release(); return out; };`,
];

function summary(ms) {
  const s = [...ms].sort((a, b) => a - b);
  const mid = s.length >> 1;
  return { median: s.length % 2 ? s[mid] : (s[mid - 1] + s[mid]) / 2, min: s[0], max: s.at(-1) };
}
const fmt = (f) => `${f.median.toFixed(3).padStart(9)} ms [${f.min.toFixed(3)}-${f.max.toFixed(3)}]`;

function sameAs(dump, channels, floor) {
  const got = fs.readFileSync(dump);
  if (got.length / channels !== floor.length / 4) return false;
  for (let i = 0, j = 0; i < floor.length; i += 4, j += channels) {
    if (got[j] !== floor[i] || got[j + 1] !== floor[i + 1] || got[j + 2] !== floor[i + 2]) return false;
  }
  return true;
}

// Rounds of `batch` calls of each contender in turn (a contender with
// fewer `rounds` of its own sits out the last ones); each its calls' times.
// Each turn begins with `warm` calls not counted: a process that waited
// through the others' turns is slow at first (caches, clock), which would
// otherwise weigh on the calls that take microseconds.
async function interleave(contenders, batch, warm = 0, first = 0) {
  const times = contenders.map(() => []);
  // `first` calls of each before any round, not counted either: the
  // JavaScript of a call takes a few hundred before it runs compiled.
  for (const c of contenders) if (first > 0) await c.ask(`${c.timing ?? 'run'} ${first}`);
  for (let r = 0; r < rounds; r++) {
    for (const [i, c] of contenders.entries()) {
      if (r >= (c.rounds ?? rounds)) continue;
      if (warm > 0) await c.ask(`${c.timing ?? 'run'} ${warm}`);
      times[i].push(...(await c.ask(`${c.timing ?? 'run'} ${batch}`)).ms);
    }
  }
  return times.map(summary);
}

async function main() {
  if (!installed('Xvfb') || !installed('openbox')) {
    console.log('Xvfb or openbox is not installed: nothing to measure');
    return;
  }
  const present = (name) => {
    try {
      require.resolve(name);
      return true;
    } catch {
      return false;
    }
  };
  const screenshots = present('node-screenshots');
  const getWindows = present('get-windows') && installed('xprop') && installed('xwininfo');
  const server = await startDisplay({ size: '1920x1080', wm: true });
  const stops = [];
  let ok = true;
  try {
    const env = { ...server.env, OMBRIX_DESKTOP: 'x11' };
    const colours = ['c81e1e', '1ea03c', '2850dc', 'e6e6e6', '5a5a5a'];
    for (const [i, rgb] of colours.entries()) {
      await server.client.ask(`map Bench${i} bench 40 ${40 + i * 150} ${300 + i * 200} ${140 + i * 60} ${rgb}`);
    }

    // Captures: each beside the floor of its area, in each placement.
    const cpus = allowedCpus();
    const serverCpu = cpus[0];
    const placements = [{ name: `X server and contenders on processor ${serverCpu}`, cpu: serverCpu }];
    if (cpus.length > 1) placements.push({ name: `X server on processor ${serverCpu}, contenders on ${cpus.at(-1)}`, cpu: cpus.at(-1) });
    const pinned = spawnSync('taskset', ['-a', '-pc', String(serverCpu), String(server.serverPid)], { stdio: 'ignore' });
    if (pinned.status !== 0) throw new Error('taskset cannot pin the X server');
    const names = ['ombrix/desktop captureSync into the last', 'ombrix/desktop captureSync + release', 'node-screenshots captureImageSync'];
    for (const placement of placements) {
      const results = {};
      for (const [what, c] of Object.entries(captures)) {
        const floor = contender(floorsProgram, ['serve'], env, placement.cpu);
        floor.timing = 'floor';
        const blocking = contender(floorsProgram, ['serve'], env, placement.cpu);
        blocking.timing = 'floorblocking';
        const floors = [floor, blocking];
        const area = c.area ?? { x: 0, y: 0, width: 1920, height: 1080 };
        for (const f of floors) {
          stops.push(f);
          if (!(await f.ask(`area ${area.x},${area.y},${area.width},${area.height}`)).area) throw new Error('the floor cannot read the area');
        }
        const workers = ombrixCaptures(c.target).map((one) => nodeContender(env, `${desktopSetup}\n${one}`, placement.cpu));
        if (screenshots) workers.push(nodeContender(env, `${screenshotsSetup}\n${c.screenshots}`, placement.cpu));
        stops.push(...workers);
        const reference = path.join(tmp, `floor-${what}.rgba`);
        await floor.ask(`dump ${reference}`);
        const floorPixels = fs.readFileSync(reference);
        const same = [];
        for (const [i, w] of workers.entries()) {
          const dump = path.join(tmp, `${what}-${i}.raw`);
          same.push(sameAs(dump, (await w.ask(`dump ${dump}`)).channels, floorPixels));
        }
        const [batch, warm, first] = what === 'region' ? [100, 20, 500] : [10, 3, 30];
        const [floorTimes, blockingTimes, ...times] = await interleave([...floors, ...workers], batch, warm, first);
        results[what] = { floor: floorTimes, blocking: blockingTimes, times, same, area };
        for (const stopped of [...floors, ...workers]) {
          await stopped.stop();
          stops.splice(stops.indexOf(stopped), 1);
        }
      }
      console.log(`\n== ${placement.name}`);
      for (const [what, r] of Object.entries(results)) {
        const lower = Math.min(r.floor.median, r.blocking.median);
        console.log(`\n${what} capture, ${r.area.width}x${r.area.height} at ${r.area.x},${r.area.y}: median [min-max]`);
        console.log(`  ${'floor: MIT-SHM GetImage + one pass (C++)'.padEnd(44)} ${fmt(r.floor)}`);
        console.log(`  ${"the floor with XCB's sleeping wait".padEnd(44)} ${fmt(r.blocking)}`);
        for (const [i, t] of r.times.entries()) {
          console.log(`  ${names[i].padEnd(44)} ${fmt(t)}  ${(t.median / lower).toFixed(2)}x floor  ${r.same[i] ? 'pixels = floor' : 'PIXELS DIFFER'}`);
          ok = ok && r.same[i];
        }
      }
      const [into, fresh] = [0, 1].map((i) => (results.region.times[i].median / results.monitor.times[i].median).toFixed(3));
      console.log(`\n256x256 region / whole-screen capture (ombrix/desktop): ${into} into the last frame, ${fresh} each released first`);
    }

    // The list with the X server where the scheduler puts it.
    spawnSync('taskset', ['-a', '-pc', cpus.join(','), String(server.serverPid)], { stdio: 'ignore' });

    // The window list of 1,000 windows.
    const count = 1000;
    if ((await server.client.ask(`many ${count} Bench`)) !== `windows ${count}`) throw new Error('windows not mapped');
    const lists = [nodeContender(env, `${desktopSetup}\n${listOne}`)];
    const listNames = ['ombrix/desktop listWindowsSync'];
    if (screenshots) {
      lists.push(nodeContender(env, `${screenshotsSetup}\n${screenshotsListOne}`));
      listNames.push('node-screenshots Window.all()');
    }
    if (getWindows) {
      const slow = nodeContender(env, `${getWindowsSetup}\n${getWindowsListOne}`);
      slow.rounds = 3;
      lists.push(slow);
      listNames.push('get-windows openWindowsSync() (3 rounds)');
    }
    stops.push(...lists);
    const counts = [];
    for (const l of lists) counts.push((await l.ask(`dump -`)).count);
    const listed = counts.every((n) => n >= count);
    ok = ok && listed;
    const times = await interleave(lists, 1);
    console.log(`\nwindow list, ${count} windows under openbox, every field read: median [min-max]`);
    for (const [i, t] of times.entries()) {
      const ratio = i > 0 ? `  ombrix / this: ${(times[0].median / t.median).toFixed(4)}` : '';
      console.log(`  ${listNames[i].padEnd(44)} ${fmt(t)}  ${counts[i]} windows${ratio}`);
    }
    if (!listed) console.log('  A LIST MISSES WINDOWS');
  } finally {
    for (const s of stops) await s.stop();
    await server.stop();
  }
  if (!ok) process.exitCode = 1;
}

main().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});

'use strict';
// ombrix/desktop's watch() on headless sway (one 1920 × 1080 output, the
// pixman renderer), through screencopy and then through the ScreenCast
// portal (the tests' stand-in), beside a loop of whole captures, in the
// same run: an
// idle screen (processor time a second at 60 frames a second), a 64 × 64 X
// window whose opacity sway toggles (per frame), and a screen-sized one
// (per frame); a change is a request to sway's IPC, timed alone in the same
// rounds and taken off. Processor time is counted twice: this process's
// alone, and with the compositor's, which copies every frame screencopy
// asks for.
// The frames of the first round are checked against whole captures.
// Prints medians with their range and the ratios; says why and stops
// where sway or XWayland is missing.
//   node bench/desktop_watch_sway.js [build dir]
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const path = require('node:path');
const { spreadOf, format } = require('./timer');

const buildDir = path.resolve(process.argv[3] ?? process.argv[2] ?? process.env.OMBRIX_BUILD_DIR ?? path.join(__dirname, '../build/release'));
const rounds = Number(process.env.OMBRIX_BENCH_ROUNDS ?? 7);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Starts the session and its windows, then measures in a process of its
// own on it (the desktop a process sees is chosen once).
async function onSession() {
  process.env.OMBRIX_BUILD_DIR = buildDir;
  const { missingTools, startSession, startPortal } = require('../tests/js/wayland_session');
  const { startClient, mapWindow } = require('../tests/js/x11_display');
  const missing = missingTools(['Xwayland']);
  if (missing) {
    console.log(`sway run skipped: ${missing}`);
    return;
  }
  const session = await startSession({
    size: '1920x1080',
    bg: [16, 32, 48],
    xwayland: true,
    extraConfig: 'for_window [class="Blink"] floating enable\nfor_window [class="Video"] floating enable',
  });
  let client;
  try {
    client = startClient(session.env);
    await client.ready;
    await mapWindow(client, { cls: 'Video', x: 0, y: 0, width: 1920, height: 1080, rgb: [30, 160, 60] });
    await mapWindow(client, { cls: 'Blink', x: 900, y: 500, width: 64, height: 64, rgb: [200, 30, 30] });
    session.swaymsg('[class="Video"] move absolute position 0 0');
    session.swaymsg('[class="Blink"] move absolute position 900 500');
    await sleep(300);
    const measureOn = (env) => {
      const r = spawnSync(process.execPath, [__filename, '--measure', buildDir], { env: { ...env, OMBRIX_QUIET: '1' }, stdio: 'inherit' });
      if (r.status !== 0) process.exitCode = 1;
    };
    console.log('through screencopy (copy_with_damage):');
    measureOn({ ...session.env, PRODUCER_PID: String(session.pid) });
    // The portal's path: the tests' stand-in portal, its 64 x 64 square
    // moved by a signal (the damage of both its places), then with no
    // damage metadata (each frame all of the screen).
    const portalMissing = missingTools(['dbus-daemon', 'pipewire', 'wireplumber']);
    if (portalMissing) {
      console.log(`portal run skipped: ${portalMissing}`);
    } else {
      for (const damage of ['regions', 'none']) {
        const portal = await startPortal(session, { fake: { width: 1920, height: 1080, square: 64, ...(damage === 'none' ? { damage } : {}) } });
        try {
          console.log(`through the ScreenCast portal (the stand-in, ${damage === 'none' ? 'no damage metadata: every frame whole' : 'damage metadata'}):`);
          measureOn({ ...portal.env, OMBRIX_WAYLAND_CAPTURE: 'portal', PRODUCER_PID: String(portal.pid), PORTAL_DAMAGE: damage });
        } finally {
          await portal.stop();
        }
      }
    }
  } finally {
    client?.child.kill();
    await session.stop();
  }
}

async function measure() {
  const desktop = require('../desktop/module').moduleOver(require(path.join(buildDir, 'lib/desktop/binding.node')));
  const ticks = Number(spawnSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }).stdout) || 100;
  const ownMs = () => {
    const u = process.cpuUsage();
    return (u.user + u.system) / 1000;
  };
  // The producer's user and system time (fields 14 and 15 of its stat
  // line): sway, or the stand-in portal.
  const swayMs = () => {
    const fields = fs.readFileSync(`/proc/${process.env.PRODUCER_PID}/stat`, 'utf8').split(') ')[1].split(' ');
    return ((Number(fields[11]) + Number(fields[12])) * 1000) / ticks;
  };
  const cpu = () => ({ own: ownMs(), sway: swayMs() });
  const since = (start) => {
    const now = cpu();
    return { own: now.own - start.own, both: now.own - start.own + now.sway - start.sway };
  };

  // sway's IPC on a socket kept open: a change costs this process a write
  // and the read of sway's reply, which each change awaits.
  const ipc = net.connect(process.env.SWAYSOCK);
  const replies = [];
  let received = Buffer.alloc(0);
  ipc.on('data', (chunk) => {
    received = Buffer.concat([received, chunk]);
    while (received.length >= 14 && received.length >= 14 + received.readUInt32LE(6)) {
      received = received.subarray(14 + received.readUInt32LE(6));
      replies.shift()?.();
    }
  });
  await new Promise((resolve) => ipc.once('connect', resolve));
  const command = (words) => {
    const payload = Buffer.from(words);
    const header = Buffer.alloc(14);
    header.write('i3-ipc');
    header.writeUInt32LE(payload.length, 6);
    header.writeUInt32LE(0, 10);
    ipc.write(Buffer.concat([header, payload]));
    return new Promise((resolve) => replies.push(resolve));
  };

  function differing(frame) {
    const whole = desktop.captureSync();
    let n = 0;
    for (let i = 0; i < whole.data.length; i += 4) if (whole.data.readUInt32LE(i) !== frame.data.readUInt32LE(i)) n++;
    whole.release();
    return n;
  }

  // A loop of whole captures at `fps` for `ms`.
  async function captureLoop(ms, fps) {
    const start = cpu();
    const end = Date.now() + ms;
    while (Date.now() < end) {
      desktop.captureSync().release();
      await sleep(1000 / fps);
    }
    return since(start);
  }
  async function wholeOnce(count) {
    const start = cpu();
    for (let i = 0; i < count; i++) desktop.captureSync().release();
    const used = since(start);
    return { own: used.own / count, both: used.both / count };
  }
  async function watchIdle(ms, fps) {
    const it = desktop.watch(undefined, { maxFps: fps });
    (await it.next()).value.release();
    const waiting = it.next();
    const start = cpu();
    await sleep(ms);
    const used = since(start);
    it.close();
    if (!(await waiting).done) throw new Error('a frame came from an idle screen');
    return used;
  }
  // A change: `cls`'s opacity toggled through sway, or on the portal's
  // path the stand-in's square moved (its signal); `restore` undoes it.
  const portalDamage = process.env.PORTAL_DAMAGE;
  const change = (cls, i) => {
    if (!portalDamage) return command(`[class="${cls}"] opacity ${i % 2 ? 1 : 0.5}`);
    process.kill(Number(process.env.PRODUCER_PID), 'SIGUSR1');
    return Promise.resolve();
  };
  const restore = (cls) => (portalDamage ? Promise.resolve() : command(`[class="${cls}"] opacity 1`));

  // Per change of `cls`'s opacity alone, with no watch: what the changes
  // cost, taken off the watch's figures below.
  async function changesAlone(cls, count) {
    const start = cpu();
    for (let i = 0; i < count; i++) await change(cls, i);
    const used = since(start);
    await restore(cls);
    await sleep(100);
    return { own: used.own / count, both: used.both / count };
  }
  // Per frame while `cls`'s opacity toggles, each change followed by its
  // frame, the changes included.
  async function watchChanging(cls, frames, check) {
    const it = desktop.watch(undefined, { maxFps: 1000 });
    (await it.next()).value.release();
    let waiting = null;
    const next = () => (waiting = waiting ?? it.next());
    const start = cpu();
    for (let i = 0; i < frames; i++) {
      const [f] = await Promise.all([next(), change(cls, i)]);
      waiting = null;
      if (check) {
        // sway may show the change over more than one frame.
        let last = f.value;
        for (;;) {
          const more = await Promise.race([next(), sleep(200).then(() => null)]);
          if (more === null) break;
          waiting = null;
          last.release();
          last = more.value;
        }
        if (differing(last) !== 0) throw new Error(`frame ${i} of ${cls} differs from a whole capture`);
        last.release();
      } else {
        f.value.release();
      }
    }
    const used = since(start);
    it.close();
    await waiting;
    await restore(cls);
    await sleep(100);
    return { own: used.own / frames, both: used.both / frames };
  }

  // On the portal's path the square's moves are the small change where
  // the stand-in names their damage, and a whole-screen one where it names
  // none.
  const small = portalDamage !== 'none';
  const screen = !portalDamage || portalDamage === 'none';
  if (small) await watchChanging('Blink', 4, true);
  if (screen) await watchChanging('Video', 4, true);
  const times = {};
  const add = (name, used) => {
    for (const k of ['own', 'both']) (times[`${name}.${k}`] ??= []).push(used[k]);
  };
  for (let round = 0; round < rounds; round++) {
    add('whole', await wholeOnce(5));
    const idleWhole = await captureLoop(500, 60);
    add('idleWhole', { own: idleWhole.own * 2, both: idleWhole.both * 2 });
    const idleWatch = await watchIdle(500, 60);
    add('idleWatch', { own: idleWatch.own * 2, both: idleWatch.both * 2 });
    const net = (watched, alone) => ({ own: watched.own - alone.own, both: watched.both - alone.both });
    if (small) add('small', net(await watchChanging('Blink', 20, false), await changesAlone('Blink', 20)));
    if (screen) add('screen', net(await watchChanging('Video', 5, false), await changesAlone('Video', 5)));
  }
  ipc.destroy();
  const s = Object.fromEntries(Object.entries(times).map(([k, t]) => [k, spreadOf(t)]));
  const ratio = (a, b) => (s[a].median / s[b].median).toFixed(4);
  console.log('processor time, headless sway 1920 x 1080, medians of %d rounds [range]; this process, then with the %s', rounds, portalDamage ? 'stand-in portal' : 'compositor');
  for (const k of ['own', 'both']) {
    console.log(`${k === 'own' ? 'this process' : portalDamage ? 'with the stand-in portal' : 'with sway'}:`);
    console.log(`  whole capture             ${format(s[`whole.${k}`])} a frame`);
    console.log(`  idle, captures at 60 Hz   ${format(s[`idleWhole.${k}`])} a second`);
    console.log(`  idle, watch at 60 Hz      ${format(s[`idleWatch.${k}`])} a second  ratio ${ratio(`idleWatch.${k}`, `idleWhole.${k}`)}`);
    if (small) console.log(`  64 x 64 changing, watch   ${format(s[`small.${k}`])} a frame   ratio ${ratio(`small.${k}`, `whole.${k}`)}`);
    if (screen) console.log(`  whole screen, watch       ${format(s[`screen.${k}`])} a frame   ratio ${ratio(`screen.${k}`, `whole.${k}`)}`);
  }
}

(process.argv[2] === '--measure' ? measure() : onSession()).catch((e) => {
  console.error(e);
  process.exitCode = 1;
});

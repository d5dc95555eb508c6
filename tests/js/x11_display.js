'use strict';
// Live X11 displays for the tests and the benchmark: an Xvfb of our own
// (numbered by the server through -displayfd), optionally openbox and
// xcompmgr on it, and the test client that maps windows there. Every wait
// is on the server's own answer, bounded; stop() ends everything started
// here.
const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const readline = require('node:readline');
const { buildDir, tmp } = require('./helpers');

const testClient = path.join(buildDir, 'tests/x11_test_client');
const kTimeoutMs = 30000;

// Whatever is still running when this process exits, however it exits.
const running = new Set();
process.on('exit', () => {
  for (const child of running) signal(child, 'SIGKILL');
});
// A child started as a group of its own (`group`) is ended with its whole
// group: a launcher's children go with it.
function track(child, group = false) {
  if (group) child.group = true;
  running.add(child);
  child.once('exit', () => running.delete(child));
  return child;
}

function signal(child, name) {
  try {
    if (child.group) process.kill(-child.pid, name);
    else child.kill(name);
  } catch {
    // Gone already.
  }
}

function installed(program) {
  return spawnSync('sh', ['-c', `command -v ${program}`], { stdio: 'ignore' }).status === 0;
}

// Why tests that need `programs` cannot run here, or null when they can.
// CI installs every package the tests need: a missing one there is a
// fault, thrown, never a skip.
function notInstalled(programs) {
  const absent = programs.filter((p) => !installed(p));
  if (absent.length === 0) return null;
  const why = `not installed: ${absent.join(', ')} (live-display tests skipped; bash scripts/setup-debian.sh installs them)`;
  if (process.env.CI) throw new Error(why);
  return why;
}

// Why live-display tests cannot run here, or null when they can: Xvfb,
// openbox with `wm`, xcompmgr with `compositor`, and `tools` besides.
function missing({ wm = false, compositor = false, tools = [] } = {}) {
  return notInstalled(['Xvfb', ...(wm ? ['openbox'] : []), ...(compositor ? ['xcompmgr'] : []), ...tools]);
}

// Why a manager of `managers` cannot run here, or null when it can; as
// notInstalled under CI.
function missingManager(name) {
  return notInstalled(absentPrograms(name));
}

function withTimeout(promise, what) {
  let timer;
  const timeout = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`timed out: ${what}`)), kTimeoutMs);
  });
  return Promise.race([promise, timeout]).finally(() => clearTimeout(timer));
}

// Starts Xvfb and resolves with { xvfb, number } once it accepts
// connections: on the display `number` when given, else on the first free
// one, which the server itself names (-displayfd). Rejects when the server
// exits first (a display already taken, say), with what it said.
async function startServer({ size, depth, xvfbArgs, number }) {
  const named = number === undefined ? [] : [`:${number}`];
  const xvfb = track(
    spawn('Xvfb', [...named, '-displayfd', '3', '-screen', '0', `${size}x${depth}`, '-nolisten', 'tcp', '-br', '-noreset', ...xvfbArgs], {
      stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
    }),
  );
  let log = '';
  xvfb.stderr.on('data', (d) => (log += d));
  try {
    const shown = await withTimeout(
      new Promise((resolve, reject) => {
        let text = '';
        xvfb.stdio[3].on('data', (d) => {
          text += d;
          if (text.includes('\n')) resolve(text.trim());
        });
        xvfb.once('exit', () => reject(new Error(`Xvfb exited: ${log}`)));
      }),
      'Xvfb',
    );
    return { xvfb, number: Number(shown) };
  } catch (error) {
    xvfb.kill('SIGKILL');
    throw error;
  }
}

// Ends a child and resolves once it has gone.
async function end(child) {
  if (child.exitCode === null && child.signalCode === null) {
    const gone = new Promise((resolve) => child.once('exit', resolve));
    signal(child, 'SIGTERM');
    await gone;
  }
}

// The test client: ask(command) resolves with its one-line answer.
function startClient(env) {
  const child = spawn(testClient, [], { env, stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = readline.createInterface({ input: child.stdout });
  const waiting = [];
  const early = [];
  lines.on('line', (line) => (waiting.length ? waiting.shift()(line) : early.push(line)));
  const next = () => new Promise((resolve) => (early.length ? resolve(early.shift()) : waiting.push(resolve)));
  return {
    child,
    ready: withTimeout(next(), 'the test client'),
    ask(command) {
      child.stdin.write(`${command}\n`);
      return withTimeout(next(), command);
    },
  };
}

// The environment for programs of the system's (managers, compositors):
// without the sanitizer runtime the sanitizer build's tests preload, which
// some of them (xfwm4's session bus) do not start under.
function uninstrumented(env) {
  const out = { ...env };
  for (const name of ['LD_PRELOAD', 'ASAN_OPTIONS', 'UBSAN_OPTIONS']) delete out[name];
  return out;
}

// The window managers the tests run, as users start them: the program and
// its arguments (given the display's private home directory), the
// programs that must be installed (the first argument unless `programs`
// says), and how it is known to run: `wm` once it claims the EWMH check window, `reparent`
// (no EWMH) once it frames a probe window.
const managers = {
  openbox: { argv: () => ['openbox', '--sm-disable'], ready: 'wm' },
  // xfwm4 reads its settings over the session bus, and quits without one.
  xfwm4: {
    argv: () => ['dbus-run-session', '--', 'xfwm4', '--sm-client-disable'],
    programs: ['dbus-run-session', 'xfwm4'],
    ready: 'wm',
    group: true,
  },
  fluxbox: { argv: () => ['fluxbox'], ready: 'wm' },
  icewm: { argv: () => ['icewm'], ready: 'wm' },
  i3: {
    argv: (home) => {
      const config = path.join(home, 'i3.config');
      fs.writeFileSync(config, 'font pango:monospace 8\n');
      return ['i3', '-c', config];
    },
    ready: 'wm',
  },
  twm: { argv: () => ['twm'], ready: 'reparent' },
};

// A manager of the tests' own (tests/x11/stepwise_wm.cc) that frames each
// window and carries out a new size in two steps: the frame, then the
// client `pauseMs` later.
const stepwise = (pauseMs) => ({ argv: () => [path.join(buildDir, 'tests/stepwise_wm'), String(pauseMs)], ready: 'wm' });

// Starts a display. Options: size ('WxH'), depth, wm (true for openbox, a
// name in `managers`, or a manager such as `stepwise(…)`), compositor
// (true for xcompmgr, or a program and its arguments), xvfbArgs (more
// server arguments), number (a display number to take rather than the first free one),
// monitors (RandR monitors, each the arguments of `xrandr --setmonitor`,
// made before the manager starts, as a user's are). Resolves with
// { display, number, serverPid, env, client, stop() }.
async function startDisplay({ size = '640x480', depth = 24, wm = false, compositor = false, xvfbArgs = [], number, monitors = [] } = {}) {
  const started = [];
  const home = fs.mkdtempSync(path.join(tmp, 'x11-'));
  const stop = async () => {
    for (const child of started.reverse()) await end(child);
  };
  try {
    const server = await startServer({ size, depth, xvfbArgs, number });
    started.push(server.xvfb);
    const display = `:${server.number}`;
    const env = { ...process.env, DISPLAY: display, HOME: home, XDG_CONFIG_HOME: home, XDG_CACHE_HOME: home };
    delete env.OMBRIX_DESKTOP;
    delete env.WAYLAND_DISPLAY;
    const client = startClient(env);
    started.push(track(client.child));
    assert(await client.ready, 'ready');
    for (const monitor of monitors) {
      const r = spawnSync('xrandr', ['--setmonitor', ...monitor], { env, encoding: 'utf8' });
      if (r.status !== 0) throw new Error(`xrandr --setmonitor ${monitor.join(' ')}: ${r.stderr}`);
    }
    if (wm) {
      const manager = typeof wm === 'object' ? wm : managers[wm === true ? 'openbox' : wm];
      const [program, ...args] = manager.argv(home);
      started.push(track(spawn(program, args, { env: uninstrumented({ ...env, NO_AT_BRIDGE: '1' }), stdio: 'ignore', detached: !!manager.group }), manager.group));
      assert(await client.ask(manager.ready === 'wm' ? 'wait-wm' : 'wait-reparent'), manager.ready === 'wm' ? 'wm' : 'reparented');
    }
    if (compositor) {
      const [program, ...args] = compositor === true ? ['xcompmgr'] : compositor;
      started.push(track(spawn(program, args, { env: uninstrumented(env), stdio: 'ignore' })));
      assert(await client.ask('wait-compositor'), 'compositor');
    }
    return { display, number: server.number, serverPid: server.xvfb.pid, env, client, stop };
  } catch (error) {
    await stop();
    throw error;
  }
}

// A display of the test's own, behind which servers of ours come and go:
// a TCP display (127.0.0.1:N) that the test listens on itself, where the
// tests' servers never listen (-nolisten tcp), so no other server can take
// it while the test holds it. Each connection is forwarded to the local
// socket of the server given to serve(d) (a display of startDisplay's);
// with none (serve(null)) a connection is closed at once, before the
// server's first word, as a display that has gone away. serve() closes the
// connections forwarded before. Resolves with { display, serve(d), close() }.
async function ownDisplay() {
  const net = require('node:net');
  let target = null;
  const forwarded = new Set();
  const server = net.createServer((client) => {
    if (!target) return void client.destroy();
    const upstream = net.connect(`/tmp/.X11-unix/X${target.number}`);
    const pair = [client, upstream];
    forwarded.add(pair);
    const close = () => {
      forwarded.delete(pair);
      client.destroy();
      upstream.destroy();
    };
    for (const socket of pair) socket.on('error', close).on('close', close);
    client.pipe(upstream);
    upstream.pipe(client);
  });
  for (let n = 400 + Math.floor(Math.random() * 500); ; ++n) {
    const listening = await new Promise((resolve) => {
      server.once('error', () => resolve(false));
      server.listen(6000 + n, '127.0.0.1', () => resolve(true));
    });
    if (!listening) continue;
    server.removeAllListeners('error');
    return {
      display: `127.0.0.1:${n}`,
      serve(d) {
        target = d;
        for (const [client, upstream] of forwarded) {
          client.destroy();
          upstream.destroy();
        }
        forwarded.clear();
      },
      close() {
        this.serve(null);
        server.close();
      },
    };
  }
}

// Waits for `read()` to give a value (a compositor's startup written to a
// file), within the tests' timeout.
async function waitForFile(read, what) {
  const deadline = Date.now() + kTimeoutMs;
  for (;;) {
    const value = read();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out: ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

const readText = (file) => {
  try {
    return fs.readFileSync(file, 'utf8');
  } catch {
    return '';
  }
};

// Starts a headless Wayland session with XWayland, `weston` or `sway`, in a
// runtime directory of its own, and the test client on its X server.
// sway refuses to run as root: a root test runs it as nobody, and lets
// its own user into sway's X server. Resolves with
// { display, wayland, env, client, stop() }.
async function startSession(compositor) {
  const started = [];
  // Beside the tests' own directory, which only its owner may enter.
  const runtime = fs.mkdtempSync(path.join(require('node:os').tmpdir(), `ombrix-${compositor}-`));
  const stop = async () => {
    for (const child of started.reverse()) await end(child);
    fs.rmSync(runtime, { recursive: true, force: true });
  };
  const base = { ...process.env, XDG_RUNTIME_DIR: runtime, HOME: runtime };
  for (const name of ['DISPLAY', 'WAYLAND_DISPLAY', 'OMBRIX_DESKTOP']) delete base[name];
  try {
    let display;
    let wayland;
    if (compositor === 'weston') {
      const log = path.join(runtime, 'weston.log');
      wayland = 'wayland-ombrix';
      const args = ['--backend=headless-backend.so', '--xwayland', `--socket=${wayland}`, '--width=640', '--height=480', `--log=${log}`];
      started.push(track(spawn('weston', args, { env: uninstrumented(base), stdio: 'ignore' })));
      display = await waitForFile(() => /xserver listening on display (:\d+)/.exec(readText(log))?.[1], 'weston');
    } else {
      const asRoot = process.getuid() === 0;
      const user = require('node:os').userInfo().username;
      const said = path.join(runtime, 'session');
      const config = path.join(runtime, 'config');
      fs.writeFileSync(
        config,
        `xwayland force\nexec sh -c 'xhost +si:localuser:${user} >/dev/null; echo "$DISPLAY $WAYLAND_DISPLAY" > ${said}'\n`,
      );
      if (asRoot) {
        const nobody = Number(spawnSync('id', ['-u', 'nobody'], { encoding: 'utf8' }).stdout);
        const nogroup = Number(spawnSync('id', ['-g', 'nobody'], { encoding: 'utf8' }).stdout);
        fs.chownSync(runtime, nobody, nogroup);
      }
      const argv = [...(asRoot ? ['setpriv', '--reuid=nobody', '--regid=nogroup', '--clear-groups'] : []), 'sway', '-c', config];
      const env = { ...base, WLR_BACKENDS: 'headless', WLR_RENDERER: 'pixman', WLR_LIBINPUT_NO_DEVICES: '1' };
      started.push(track(spawn(argv[0], argv.slice(1), { env: uninstrumented(env), stdio: 'ignore' })));
      const line = await waitForFile(() => (readText(said).endsWith('\n') ? readText(said).trim() : ''), 'sway');
      [display, wayland] = line.split(' ');
    }
    const env = { ...base, DISPLAY: display, WAYLAND_DISPLAY: wayland };
    const client = startClient(env);
    started.push(track(client.child));
    assert(await client.ready, 'ready');
    return { display, wayland, env, client, stop };
  } catch (error) {
    await stop();
    throw error;
  }
}

function assert(answer, expected) {
  if (answer !== expected) throw new Error(`expected "${expected}", got "${answer}"`);
}

// Maps a window through the client and returns its id.
async function mapWindow(client, { cls, title = cls, x, y, width, height, rgb, pid = true }) {
  const hex = rgb.map((c) => c.toString(16).padStart(2, '0')).join('');
  const answer = await client.ask(`map ${cls} ${title} ${x} ${y} ${width} ${height} ${hex}${pid ? '' : ' nopid'}`);
  const [word, id] = answer.split(' ');
  if (word !== 'window') throw new Error(`map ${cls}: ${answer}`);
  return Number(id);
}

// The numbers of an answer such as "geometry 1 2 3 4", or null for "... none".
async function numbers(client, command) {
  const words = (await client.ask(command)).split(' ').slice(1);
  return words[0] === 'none' ? null : words.map(Number);
}

// The programs a manager of `managers` needs that are not installed.
function absentPrograms(name) {
  const m = managers[name];
  return (m.programs ?? [m.argv('/tmp')[0]]).filter((p) => !installed(p));
}

module.exports = { absentPrograms, installed, managers, missing, missingManager, notInstalled, stepwise, startDisplay, ownDisplay, startSession, startClient, mapWindow, numbers, testClient };

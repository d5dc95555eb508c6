'use strict';
// Headless sway sessions for the tests and the benchmark: sway on wlroots'
// headless backend with the pixman renderer, in a runtime directory of its
// own, run as an unprivileged user when the tests run as root (sway refuses
// to run as root). Outputs are made and placed through swaymsg, painted by
// swaybg; grim reads them as the reference. stop() ends what was started.
const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const os = require('node:os');
const { installed } = require('./x11_display');
const { encodePng } = require('./png');

const kTimeoutMs = 30000;

// Where sessions keep their files: readable by the user they run as, so
// not the tests' own private directory.
const shared = fs.mkdtempSync(path.join(os.tmpdir(), 'ombrix-wayland-'));
fs.chmodSync(shared, 0o755);
process.on('exit', () => fs.rmSync(shared, { recursive: true, force: true }));

const running = new Set();
process.on('exit', () => {
  for (const child of running) child.kill('SIGKILL');
});

// Why the programs `tools` cannot be run here, or null when they can.
function absentTools(tools) {
  const absent = tools.filter((p) => !installed(p));
  if (absent.length === 0) return null;
  const why = `not installed: ${absent.join(', ')} (Wayland tests skipped)`;
  // CI installs every package the tests need: a missing one there is a fault.
  if (process.env.CI) throw new Error(why);
  return why;
}

// Why sway sessions cannot be had here, or null when they can. `tools`
// names the other programs a case needs.
function missingTools(tools = []) {
  return absentTools(['sway', 'swaymsg', 'swaybg', 'grim', ...tools]);
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The user the session runs as: ours, unless we are root.
function asUser(command, args) {
  if (process.getuid() !== 0) return [command, args];
  return ['setpriv', ['--reuid=nobody', '--regid=nogroup', '--clear-groups', command, ...args]];
}

function hex(rgb) {
  return `#${rgb.map((c) => c.toString(16).padStart(2, '0')).join('')}`;
}

// swaymsg's words for a background: a colour, or a PNG's path shown at its
// own size.
function background(bg) {
  return typeof bg === 'string' ? [bg, 'center'] : [hex(bg), 'solid_color'];
}

// Starts sway with one output (HEADLESS-1) of `size` painted `bg` (a
// colour, or a PNG's path), whose top-left pixel is then `shows`.
// Resolves with { env, swaymsg(...), grim(), addOutput(), stop() }; `env`
// reaches the session (WAYLAND_DISPLAY, XDG_RUNTIME_DIR, and DISPLAY when
// `xwayland`). `runtime` reuses a stopped session's runtime directory.
async function startSession({ size = '640x480', bg = [200, 30, 30], shows = bg, xwayland = false, extraConfig = '', runtime: reused } = {}) {
  const dir = fs.mkdtempSync(path.join(shared, 'session-'));
  const runtime = reused ?? path.join(dir, 'run');
  if (!reused) fs.mkdirSync(runtime, { mode: 0o700 });
  const config = path.join(dir, 'config');
  fs.writeFileSync(
    config,
    [
      `output HEADLESS-1 resolution ${size} position 0 0 bg ${background(bg).join(' ')}`,
      `xwayland ${xwayland ? 'enable' : 'disable'}`,
      'default_border none',
      extraConfig,
      '',
    ].join('\n'),
  );
  fs.chmodSync(dir, 0o755);
  fs.chmodSync(config, 0o644);
  if (process.getuid() === 0) {
    const nobody = Number(spawnSync('id', ['-u', 'nobody'], { encoding: 'utf8' }).stdout);
    const nogroup = Number(spawnSync('id', ['-g', 'nobody'], { encoding: 'utf8' }).stdout);
    fs.chownSync(runtime, nobody, nogroup);
  }
  const sessionEnv = {
    PATH: process.env.PATH,
    HOME: runtime,
    XDG_RUNTIME_DIR: runtime,
    WLR_BACKENDS: 'headless',
    WLR_RENDERER: 'pixman',
    WLR_LIBINPUT_NO_DEVICES: '1',
  };
  const [command, args] = asUser('sway', ['-c', config]);
  const sway = spawn(command, args, { env: sessionEnv, stdio: ['ignore', 'ignore', 'pipe'] });
  running.add(sway);
  sway.once('exit', () => running.delete(sway));
  let log = '';
  sway.stderr.on('data', (d) => (log += d));

  const stop = async () => {
    if (sway.exitCode === null && sway.signalCode === null) {
      const gone = new Promise((resolve) => sway.once('exit', resolve));
      sway.kill('SIGTERM');
      await gone;
    }
  };
  try {
    // Ready once its IPC answers.
    const deadline = Date.now() + kTimeoutMs;
    let socket;
    let display;
    for (;;) {
      if (sway.exitCode !== null) throw new Error(`sway exited: ${log}`);
      const names = fs.readdirSync(runtime);
      socket = names.find((n) => n.startsWith('sway-ipc.'));
      display = names.find((n) => /^wayland-\d+$/.test(n));
      if (socket && display) {
        const probe = spawnSync('swaymsg', ['-s', path.join(runtime, socket), '-t', 'get_outputs'], { encoding: 'utf8' });
        if (probe.status === 0 && probe.stdout.includes('HEADLESS-1')) break;
      }
      if (Date.now() > deadline) throw new Error(`sway did not start: ${log}`);
      await sleep(20);
    }
    const env = { ...process.env, WAYLAND_DISPLAY: display, XDG_RUNTIME_DIR: runtime, SWAYSOCK: path.join(runtime, socket) };
    delete env.DISPLAY;
    delete env.OMBRIX_DESKTOP;
    const swaymsg = (...words) => {
      const r = spawnSync('swaymsg', ['-s', env.SWAYSOCK, ...(words[0] === '-t' ? words : ['--', ...words])], { encoding: 'utf8' });
      if (r.status !== 0) throw new Error(`swaymsg ${words.join(' ')}: ${r.stdout}${r.stderr}`);
      return r.stdout;
    };
    const session = {
      env,
      runtime,
      swaymsg,
      outputs: () => JSON.parse(swaymsg('-t', 'get_outputs', '-r')),
      // What grim reads of the whole session: { width, height, rgb } with
      // the pixels as red, green, blue bytes, rows top first.
      grim(args = []) {
        const r = spawnSync('grim', ['-t', 'ppm', ...args, '-'], { env, maxBuffer: 1 << 28 });
        if (r.status !== 0) throw new Error(`grim: ${r.stderr}`);
        return parsePpm(r.stdout);
      },
      // Makes a new output and places it; resolves with its name.
      async addOutput({ size, x, y, bg, shows = bg }) {
        const before = new Set(session.outputs().map((o) => o.name));
        swaymsg('create_output');
        const name = session.outputs().map((o) => o.name).find((n) => !before.has(n));
        await session.configure(name, { size, x, y, bg, shows });
        return name;
      },
      // Sets an output's mode, place (and background, and more words such
      // as 'transform', '90'), and waits until the compositor reports them
      // and grim sees `shows` at the output's corner.
      // `logical` is the size the compositor then gives the output, when not
      // its mode's (turned sideways, or scaled).
      async configure(name, { size, x, y, bg, shows = bg, more = [], logical }) {
        const turned = more.includes('transform') && /90|270/.test(more[more.indexOf('transform') + 1]);
        const [mw, mh] = size.split('x').map(Number);
        const [w, h] = logical ?? (turned ? [mh, mw] : [mw, mh]);
        swaymsg('output', name, 'resolution', size, 'position', String(x), String(y), ...(bg ? ['bg', ...background(bg)] : []), ...more);
        await until(() => {
          const o = session.outputs().find((p) => p.name === name);
          return o && o.rect.x === x && o.rect.y === y && o.rect.width === w && o.rect.height === h;
        }, `output ${name} at ${x},${y} ${size}`);
        if (shows) await until(() => samePixel(session, x, y, shows), `${name} painted`);
      },
      stop,
      pid: sway.pid,
    };
    if (xwayland) {
      const file = path.join(runtime, 'display');
      swaymsg('exec', `echo $DISPLAY > ${file}`);
      await until(() => fs.existsSync(file) && fs.readFileSync(file, 'utf8').trim(), 'the XWayland display');
      env.DISPLAY = fs.readFileSync(file, 'utf8').trim();
      if (process.getuid() === 0) {
        // XWayland lets in its own user alone: the tests' clients run as
        // root.
        const granted = path.join(runtime, 'xhost');
        swaymsg('exec', `xhost +si:localuser:root > ${granted} 2>&1 && echo done >> ${granted}`);
        await until(() => fs.existsSync(granted) && fs.readFileSync(granted, 'utf8').includes('done'), 'xhost');
      }
    }
    await until(() => samePixel(session, 0, 0, shows), 'HEADLESS-1 painted');
    return session;
  } catch (error) {
    await stop();
    throw error;
  }
}

// Whether grim sees `rgb` at (x, y).
function samePixel(session, x, y, rgb) {
  try {
    const shot = session.grim(['-g', `${x},${y} 1x1`]);
    return shot.rgb[0] === rgb[0] && shot.rgb[1] === rgb[1] && shot.rgb[2] === rgb[2];
  } catch {
    return false;
  }
}

async function until(check, what) {
  const deadline = Date.now() + kTimeoutMs;
  while (!check()) {
    if (Date.now() > deadline) throw new Error(`timed out: ${what}`);
    await sleep(20);
  }
}

function parsePpm(bytes) {
  // "P6\n<width> <height>\n255\n" then the pixels.
  const header = bytes.subarray(0, 64).toString('latin1');
  const match = /^P6\s+(\d+)\s+(\d+)\s+(\d+)\s/.exec(header);
  if (!match) throw new Error('grim wrote no PPM');
  const width = Number(match[1]);
  const height = Number(match[2]);
  return { width, height, rgb: bytes.subarray(match[0].length, match[0].length + width * height * 3) };
}

// Starts headless weston, a compositor with neither screencopy nor a
// portal of its own, in a runtime directory of its own. Resolves with
// { env, stop() }.
async function startWeston() {
  const dir = fs.mkdtempSync(path.join(shared, 'weston-'));
  fs.chmodSync(dir, 0o755);
  const runtime = path.join(dir, 'run');
  fs.mkdirSync(runtime, { mode: 0o700 });
  if (process.getuid() === 0) {
    const nobody = Number(spawnSync('id', ['-u', 'nobody'], { encoding: 'utf8' }).stdout);
    const nogroup = Number(spawnSync('id', ['-g', 'nobody'], { encoding: 'utf8' }).stdout);
    fs.chownSync(runtime, nobody, nogroup);
  }
  const [command, args] = asUser('weston', ['--backend=headless-backend.so', '--socket=wayland-1', '--no-config']);
  const weston = spawn(command, args, { env: { PATH: process.env.PATH, HOME: runtime, XDG_RUNTIME_DIR: runtime }, stdio: 'ignore' });
  running.add(weston);
  weston.once('exit', () => running.delete(weston));
  const stop = async () => {
    if (weston.exitCode === null && weston.signalCode === null) {
      const gone = new Promise((resolve) => weston.once('exit', resolve));
      weston.kill('SIGTERM');
      await gone;
    }
  };
  try {
    await until(() => {
      if (weston.exitCode !== null) throw new Error('weston exited');
      return fs.existsSync(path.join(runtime, 'wayland-1'));
    }, 'weston');
    const env = { ...process.env, WAYLAND_DISPLAY: 'wayland-1', XDG_RUNTIME_DIR: runtime };
    delete env.DISPLAY;
    delete env.OMBRIX_DESKTOP;
    return { env, stop };
  } catch (error) {
    await stop();
    throw error;
  }
}

// A node process that keeps one module loaded in the session's
// environment: ask(expression) evaluates it there (with `ombrix` the
// module, `capture()` a synchronous capture, `captureAsync()` the callback
// form as a promise, `run(...)` spawnSync) and resolves with its value, or
// rejects with the Error it threw. One process sees outputs come and go.
function startProbe(env, binding) {
  const { windowsBinding } = require('./helpers');
  const script = `
    'use strict';
    const readline = require('node:readline');
    const { spawnSync } = require('node:child_process');
    const fs = require('node:fs');
    const ombrix = require(${JSON.stringify(binding ?? windowsBinding)});
    const run = (cmd, ...args) => spawnSync(cmd, args, { encoding: 'utf8' });
    const capture = () => ombrix.CaptureScreenSync();
    const captureAsync = () => new Promise((resolve, reject) =>
      ombrix.CaptureScreen((b) => (b instanceof Buffer ? resolve(b) : reject(b instanceof Error ? b : new Error(String(b))))));
    const lines = readline.createInterface({ input: process.stdin });
    let answers = 0;
    lines.on('line', async (line) => {
      const started = Date.now();
      let answer;
      try {
        const value = await eval(line);
        if (value instanceof Uint8Array) {
          // Images go through a file: a line of them would be megabytes.
          const file = ${JSON.stringify(path.join(shared, 'probe-'))} + process.pid + '-' + ++answers;
          fs.writeFileSync(file, value);
          answer = { file };
        } else {
          answer = { value };
        }
      } catch (e) {
        answer = { error: String(e && e.message) };
      }
      process.stdout.write(JSON.stringify({ ...answer, ms: Date.now() - started }) + '\\n');
    });`;
  const child = spawn(process.execPath, ['-e', script], { env, stdio: ['pipe', 'pipe', 'pipe'] });
  running.add(child);
  child.once('exit', () => running.delete(child));
  let stderr = '';
  child.stderr.on('data', (d) => (stderr += d));
  const answers = require('node:readline').createInterface({ input: child.stdout });
  const waiting = [];
  // The module's own lines on standard output are not answers.
  answers.on('line', (line) => line.startsWith('{"') && waiting.shift()(JSON.parse(line)));
  return {
    // Resolves with { value | buffer | error, ms }.
    ask(expression) {
      return new Promise((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error(`timed out: ${expression}\n${stderr}`)), kTimeoutMs);
        waiting.push((answer) => {
          clearTimeout(timer);
          if (answer.file !== undefined) {
            answer.buffer = fs.readFileSync(answer.file);
            fs.rmSync(answer.file);
          }
          resolve(answer);
        });
        // One line: the child reads an expression a line.
        child.stdin.write(`${expression.replace(/\n/g, " ")}\n`);
      });
    },
    stderr: () => stderr,
    async stop() {
      if (child.exitCode === null && child.signalCode === null) {
        const gone = new Promise((resolve) => child.once('exit', resolve));
        child.stdin.end();
        child.kill('SIGTERM');
        await gone;
      }
    },
  };
}

module.exports = { absentTools, missingTools, startSession, startWeston, startProbe, parsePpm, until, asUser, shared };

// A PNG of `width` × `height` opaque pixels, `rgbAt(x, y)` each: swaybg
// paints outputs with it, so captures can be checked for rows, columns and
// places, not a single colour.
function writePng(file, width, height, rgbAt) {
  fs.writeFileSync(file, encodePng(width, height, rgbAt));
  fs.chmodSync(file, 0o644);
  return file;
}

module.exports.writePng = writePng;

// Starts the ScreenCast portal beside `session`: a private session bus,
// PipeWire and WirePlumber, with xdg-desktop-portal and its wlroots backend
// started by the bus on first use, the backend's chooser set to share
// HEADLESS-1 without asking. With `fake` ({ width, height, monitors, refuse,
// endRestored, lateSelect, resize, square, damage, cursor, loseFirst, silent }), the tests' stand-in portal instead, sharing a
// pattern of that size (see tests/wayland/fake_portal.cc; `resize` the
// milliseconds between its monitors' mode changes; `square` the side of its
// moving square, `damage` 'none', 'empty' or 'square-only' for its damage
// metadata, `cursor` for buffers that bring no frame between frames,
// `loseFirst` for a first frame of each format that reaches nobody,
// `silent` for streams that send no frame).
// Resolves with { env, stateDir, requests(), stop(), pid }; `env` is the
// session's with the bus and a state directory of its own; requests() the
// lines the stand-in wrote for each request; `pid` the stand-in's (SIGUSR1
// moves its square, SIGUSR2 changes its monitors' mode).
async function startPortal(session, { fake, stateDir: keptState } = {}) {
  const dir = fs.mkdtempSync(path.join(shared, 'portal-'));
  const config = path.join(dir, 'config');
  fs.mkdirSync(path.join(config, 'xdg-desktop-portal-wlr'), { recursive: true });
  fs.writeFileSync(path.join(config, 'xdg-desktop-portal-wlr', 'config'), '[screencast]\nchooser_type=none\noutput_name=HEADLESS-1\n');
  const stateDir = keptState ?? path.join(dir, 'state');
  const env = {
    ...session.env,
    XDG_CONFIG_HOME: config,
    XDG_STATE_HOME: stateDir,
    XDG_CURRENT_DESKTOP: 'sway',
    HOME: dir,
  };
  delete env.DBUS_SESSION_BUS_ADDRESS;
  const started = [];
  // Each child's output goes to files, read as they stand when asked: a
  // test that runs a capture synchronously gives no time to read pipes.
  let count = 0;
  const start = (command, args) => {
    const log = path.join(dir, `${path.basename(command)}-${++count}`);
    const out = fs.openSync(`${log}.out`, 'w');
    const err = fs.openSync(`${log}.err`, 'w');
    // The sanitizer run preloads its runtime for node; the services are
    // not built with it.
    const serviceEnv = { ...env };
    delete serviceEnv.LD_PRELOAD;
    const child = spawn(command, args, { env: serviceEnv, stdio: ['ignore', out, err] });
    fs.closeSync(out);
    fs.closeSync(err);
    running.add(child);
    child.once('exit', () => running.delete(child));
    child.output = () => fs.readFileSync(`${log}.out`, 'utf8');
    child.log = () => fs.readFileSync(`${log}.err`, 'utf8');
    started.push(child);
    return child;
  };
  const stop = async () => {
    for (const child of started.reverse()) {
      if (child.exitCode === null && child.signalCode === null) {
        const gone = new Promise((resolve) => child.once('exit', resolve));
        child.kill('SIGTERM');
        await gone;
      }
    }
  };
  try {
    const bus = start('dbus-daemon', ['--session', '--nofork', '--nopidfile', '--print-address=1']);
    await until(() => {
      if (bus.exitCode !== null) throw new Error(`dbus-daemon exited: ${bus.log()}`);
      return bus.output().includes('\n');
    }, 'dbus-daemon');
    env.DBUS_SESSION_BUS_ADDRESS = bus.output().trim();
    start('pipewire', []);
    await until(() => fs.existsSync(path.join(session.runtime, 'pipewire-0')), 'PipeWire');
    start('wireplumber', []);
    let portal;
    if (fake) {
      const { buildDir } = require('./helpers');
      const args = [String(fake.width), String(fake.height), `monitors=${fake.monitors ?? 1}`, ...(fake.refuse ? ['refuse'] : []), ...(fake.endRestored ? ['end-restored'] : []), ...(fake.lateSelect ? ['late-select'] : []), ...(fake.resize ? [`resize=${fake.resize}`] : []), ...(fake.square ? [`square=${fake.square}`] : []), ...(fake.damage ? [`damage=${fake.damage}`] : []), ...(fake.cursor ? ['cursor'] : []), ...(fake.loseFirst ? ['lose-first'] : []), ...(fake.silent ? ['silent'] : [])];
      portal = start(path.join(buildDir, 'tests/fake_portal'), args);
      await until(() => {
        if (portal.exitCode !== null) throw new Error(`fake_portal exited: ${portal.log()}`);
        return portal.output().includes('ready\n');
      }, 'fake_portal');
    } else {
      // Started here rather than by the bus, for its log.
      start('/usr/libexec/xdg-desktop-portal-wlr', ['-l', 'INFO']);
    }
    const requests = () => (portal ? portal.output().split('\n').filter((l) => l && l !== 'ready') : []);
    return { env, stateDir, stop, requests, logs: () => started.map((c) => c.log()).join(''), pid: portal?.pid };
  } catch (error) {
    await stop();
    throw error;
  }
}

module.exports.startPortal = startPortal;

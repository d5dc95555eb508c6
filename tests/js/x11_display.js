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
  for (const child of running) child.kill('SIGKILL');
});
function track(child) {
  running.add(child);
  child.once('exit', () => running.delete(child));
  return child;
}

function installed(program) {
  return spawnSync('sh', ['-c', `command -v ${program}`], { stdio: 'ignore' }).status === 0;
}

// Why live-display tests cannot run here, or null when they can.
function missing({ wm = false, compositor = false } = {}) {
  const needed = ['Xvfb', ...(wm ? ['openbox'] : []), ...(compositor ? ['xcompmgr'] : [])];
  const absent = needed.filter((p) => !installed(p));
  return absent.length ? `not installed: ${absent.join(', ')} (live-display tests skipped)` : null;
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
    child.kill('SIGTERM');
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

// Starts a display. Options: size ('WxH'), depth, wm (openbox), compositor
// (xcompmgr), xvfbArgs (more server arguments), number (the display's
// number; see startDisplayAgain). Resolves with
// { display, number, serverPid, env, client, stop() }.
async function startDisplay({ size = '640x480', depth = 24, wm = false, compositor = false, xvfbArgs = [], number } = {}) {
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
    const client = startClient(env);
    started.push(track(client.child));
    assert(await client.ready, 'ready');
    if (wm) {
      started.push(track(spawn('openbox', ['--sm-disable'], { env, stdio: 'ignore' })));
      assert(await client.ask('wait-wm'), 'wm');
    }
    if (compositor) {
      started.push(track(spawn('xcompmgr', [], { env, stdio: 'ignore' })));
      assert(await client.ask('wait-compositor'), 'compositor');
    }
    return { display, number: server.number, serverPid: server.xvfb.pid, env, client, stop };
  } catch (error) {
    await stop();
    throw error;
  }
}

// Starts a display on `number`, one that a server of ours has just given
// up, as startDisplay does. Another server may have taken the number
// meanwhile (every -displayfd server takes the first free one): then the
// number of a fresh -displayfd server, stopped at once, is tried instead.
async function startDisplayAgain(number, options = {}) {
  for (let attempt = 0; ; ++attempt) {
    try {
      return await startDisplay({ ...options, number });
    } catch (error) {
      if (attempt === 4) throw error;
    }
    const probe = await startServer({ size: '64x64', depth: 24, xvfbArgs: [] });
    number = probe.number;
    await end(probe.xvfb);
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

module.exports = { installed, missing, startDisplay, startDisplayAgain, startClient, mapWindow, numbers, testClient };

'use strict';
// For bench/x11_capture.js: an Xvfb of the benchmark's own (numbered by the server through
// -displayfd), optionally with openbox, and the test client that maps
// windows on it. stop() ends everything started here.
const { spawn, spawnSync } = require('node:child_process');
const path = require('node:path');
const readline = require('node:readline');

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

function within(promise, what) {
  let timer;
  const timeout = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`timed out: ${what}`)), kTimeoutMs);
  });
  return Promise.race([promise, timeout]).finally(() => clearTimeout(timer));
}

async function startServer(buildDir, { size, wm = false }) {
  const started = [];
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
    const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', `${size}x24`, '-nolisten', 'tcp', '-br', '-noreset'], {
      stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
    });
    started.push(track(xvfb));
    const number = await within(
      new Promise((resolve, reject) => {
        let text = '';
        xvfb.stdio[3].on('data', (d) => {
          text += d;
          if (text.includes('\n')) resolve(text.trim());
        });
        xvfb.once('exit', () => reject(new Error('Xvfb exited')));
      }),
      'Xvfb',
    );
    const env = { ...process.env, DISPLAY: `:${number}` };
    delete env.OMBRIX_DESKTOP;
    const client = spawn(path.join(buildDir, 'tests/x11_test_client'), [], { env, stdio: ['pipe', 'pipe', 'inherit'] });
    started.push(track(client));
    const lines = readline.createInterface({ input: client.stdout });
    const waiting = [];
    lines.on('line', (line) => waiting.shift()?.(line));
    const next = () => new Promise((resolve) => waiting.push(resolve));
    const ask = (command) => {
      const answer = next();
      client.stdin.write(`${command}\n`);
      return within(answer, command);
    };
    await within(next(), 'the test client');
    if (wm) {
      started.push(track(spawn('openbox', ['--sm-disable'], { env, stdio: 'ignore' })));
      if ((await ask('wait-wm')) !== 'wm') throw new Error('openbox did not start');
    }
    return { env, ask, stop };
  } catch (error) {
    await stop();
    throw error;
  }
}

module.exports = { installed, startServer };

'use strict';
// Capturing a Wayland session (headless sway of the benchmark's own, one
// output at 1920x1080, then 3840x2160), beside what was measured in the
// same run:
//   grim     the reference screencopy client, one whole `grim -t ppm` run
//            per frame (its copy of the frame, a PPM written to a file);
//   round    the protocol's own floor, in C++: one bare screencopy frame
//            into a kept buffer, and the source's capture of it into the
//            caller's memory (bench/wayland/screencopy_floor_bench.cc);
//   portal   the ScreenCast portal path in a process of its own (the tests'
//            stand-in portal sharing a PipeWire stream of that size; the
//            first capture, which opens the session, apart);
//   X11      the same machine's floor: CaptureScreenSync on an Xvfb of that
//            size;
//   node-screenshots where it works on the session.
// A screencopy frame comes with the output's next frame (60 Hz on the
// headless outputs), so each figure there includes part of a frame's wait.
// Prints medians with their min-max spread and ratios to grim; the
// screencopy capture is checked against grim's image byte for byte, the
// portal's against the stream's pattern.
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { interleaved, spreadOf, format } = require('./timer');
const { missingTools, startSession, startPortal, startProbe, parsePpm, shared, until } = require('../tests/js/wayland_session');
const { installed, startDisplay } = require('../tests/js/x11_display');

const buildDir = process.env.OMBRIX_BUILD_DIR ?? path.join(__dirname, '../build/release');
const windowsBinding = path.join(buildDir, 'lib/windows/binding.node');
const floorProgram = path.join(buildDir, 'bench/wayland/screencopy_floor_bench');
const rounds = Number(process.env.OMBRIX_BENCH_ROUNDS ?? 15);

// grim's image as the capture holds it: red, green, blue, 255.
function rgbaOf(ppm) {
  const { rgb } = parsePpm(ppm);
  const out = Buffer.alloc((rgb.length / 3) * 4, 255);
  for (let i = 0, j = 0; i < rgb.length; i += 3, j += 4) rgb.copy(out, j, i, i + 3);
  return out;
}

// Times `count` synchronous captures in the probe's process; the first
// apart. Resolves with { first, rest: spread, bytes } or { error }.
async function timedInProbe(probe, count) {
  const answer = await probe.ask(`(() => {
    const times = [];
    let last;
    for (let i = 0; i < ${count + 1}; i++) {
      const start = process.hrtime.bigint();
      last = ombrix.CaptureScreenSync();
      times.push(Number(process.hrtime.bigint() - start) / 1e6);
      if (i < ${count}) ombrix.FreeCaptureData();
    }
    return { times, head: [...last.subarray(0, 16)], length: last.length };
  })()`);
  if (answer.error) return { error: answer.error };
  const [first, ...rest] = answer.value.times;
  return { first, rest: spreadOf(rest), head: answer.value.head, length: answer.value.length };
}

async function main() {
  const why = missingTools();
  if (why) {
    console.log(why);
    return;
  }
  const background = [40, 90, 160];
  const session = await startSession({ size: '1920x1080', bg: background });
  // This process captures the session itself, as an app would.
  Object.assign(process.env, session.env);
  delete process.env.OMBRIX_DESKTOP;
  const ombrix = require(windowsBinding);
  const grimFile = path.join(shared, 'grim.ppm');
  try {
    for (const [width, height] of [
      [1920, 1080],
      [3840, 2160],
    ]) {
      const size = `${width}x${height}`;
      await session.configure('HEADLESS-1', { size, x: 0, y: 0 });
      // swaybg paints the grown output on its own time.
      await until(() => session.grim(['-g', `${width - 1},${height - 1} 1x1`]).rgb.join() === background.join(), 'the output painted');
      console.log(`\n${size}, screencopy (sway ${spawnSync('sway', ['--version'], { encoding: 'utf8' }).stdout.trim().split(' ').pop()}, pixman):`);

      // The outputs checked once: ours against grim's.
      const reference = rgbaOf(spawnSync('grim', ['-t', 'ppm', '-'], { env: session.env, maxBuffer: 1 << 28 }).stdout);
      const check = ombrix.CaptureScreenSync();
      console.log(`  output: ${check.equals(reference) ? 'identical to grim' : 'DIFFERS from grim'} (${check.length} bytes)`);
      ombrix.FreeCaptureData();

      const times = await interleaved(rounds, {
        'CaptureScreenSync': () => {
          ombrix.CaptureScreenSync();
          ombrix.FreeCaptureData();
        },
        'CaptureScreen': () =>
          new Promise((resolve) =>
            ombrix.CaptureScreen(() => {
              ombrix.FreeCaptureData();
              resolve();
            }),
          ),
        'grim -t ppm': () => spawnSync('grim', ['-t', 'ppm', grimFile], { env: session.env }),
      });
      for (const [name, t] of Object.entries(times)) {
        console.log(`  ${name.padEnd(20)} ${format(t)}  ${(t.median / times['grim -t ppm'].median).toFixed(2)}x grim`);
      }
      const floors = spawnSync(floorProgram, [String(rounds)], { env: session.env, encoding: 'utf8' });
      if (floors.status !== 0) {
        console.log(`  floors: ${floors.stderr.trim()}`);
      } else {
        const lines = Object.fromEntries(floors.stdout.trim().split('\n').map((l) => JSON.parse(l)).map((f) => [f.name, f]));
        const sync = times.CaptureScreenSync.median;
        console.log(`  bare screencopy round ${format(lines.round)}  CaptureScreenSync is ${(sync / lines.round.median).toFixed(2)}x it`);
        console.log(`  captureOutputs (C++)  ${format(lines.capture)}  ${(lines.capture.median / lines.round.median).toFixed(2)}x the round`);
      }

      // The portal path in a process of its own.
      if (!missingTools(['dbus-daemon', 'pipewire', 'wireplumber'])) {
        const portal = await startPortal(session, { fake: { width, height } });
        const probe = startProbe({ ...portal.env, OMBRIX_WAYLAND_CAPTURE: 'portal' });
        try {
          const r = await timedInProbe(probe, rounds);
          if (r.error) {
            console.log(`  portal: ${r.error}`);
          } else {
            // Pixel (0, 0) and (1, 0) of the pattern: black, then blue 1 and red 1.
            const ok = r.length === width * height * 4 && r.head.slice(0, 8).join() === '0,0,0,255,1,0,1,255';
            console.log(`  portal, first capture (opens the session) ${r.first.toFixed(3)} ms`);
            console.log(`  portal, each after    ${format(r.rest)}  ${(r.rest.median / times['grim -t ppm'].median).toFixed(2)}x grim  output ${ok ? 'is the stream\'s pattern' : 'WRONG'}`);
          }
        } finally {
          await probe.stop();
          await portal.stop();
        }
      }

      // The X11 floor: the same capture on an Xvfb of that size.
      if (installed('Xvfb')) {
        const d = await startDisplay({ size });
        const probe = startProbe({ ...d.env, OMBRIX_DESKTOP: 'x11' });
        try {
          const r = await timedInProbe(probe, rounds);
          console.log(`  X11 (Xvfb) CaptureScreenSync ${r.error ? r.error : `${format(r.rest)}  ${(r.rest.median / times['grim -t ppm'].median).toFixed(2)}x grim`}`);
        } finally {
          await probe.stop();
          await d.stop();
        }
      }

      // node-screenshots, where it can read the session.
      const peer = spawnSync(
        process.execPath,
        ['-e', `const { Monitor } = require('node-screenshots'); const m = Monitor.all()[0]; const s = process.hrtime.bigint(); m.captureImageSync().toRawSync(); console.log(Number(process.hrtime.bigint() - s) / 1e6);`],
        { env: session.env, encoding: 'utf8', timeout: 20000, cwd: path.join(__dirname, '..') },
      );
      const peerMs = Number(peer.stdout.trim().split('\n').pop());
      console.log(`  node-screenshots     ${peer.status === 0 && peerMs > 0 ? `${peerMs.toFixed(3)} ms (one call)` : `does not capture here: ${(peer.stderr || peer.error?.message || '').split('\n').find((l) => /error/i.test(l)) ?? `exit status ${peer.status}`}`}`);
    }
  } finally {
    await session.stop();
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});

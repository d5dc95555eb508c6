'use strict';
// ombrix/desktop's captures on headless sway (one 1920 × 1080 output, the
// pixman renderer), in the same run: the whole output and a 256 × 256
// region (screencopy's region request, the compositor copying that area
// alone), each into the last frame's block and each in a new block
// released at once, taken in turn round after round. A screencopy frame
// comes with the output's next frame, so each figure includes part of a
// frame's wait. Both outputs are checked against grim's image of the same
// area first. Prints medians with their range and the region's ratio to
// the whole capture, then the processor time a capture takes, this
// process's and the compositor's (which copies what screencopy asks for);
// says why and stops where sway or XWayland is missing.
//   node bench/desktop_sway.js [build dir]
const { spawnSync } = require('node:child_process');
const path = require('node:path');
const { interleaved, format } = require('./timer');

const buildDir = path.resolve(process.argv[3] ?? process.argv[2] ?? process.env.OMBRIX_BUILD_DIR ?? path.join(__dirname, '../build/release'));
const rounds = Number(process.env.OMBRIX_BENCH_ROUNDS ?? 200);
const region = { x: 300, y: 200, width: 256, height: 256 };

// Starts the session and a window across the region's edge, then measures
// in a process of its own on it (the desktop a process sees is chosen
// once).
async function onSession() {
  process.env.OMBRIX_BUILD_DIR = buildDir;
  const { missingTools, startSession } = require('../tests/js/wayland_session');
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
    extraConfig: 'for_window [class="Bench"] floating enable',
  });
  let client;
  try {
    client = startClient(session.env);
    await client.ready;
    await mapWindow(client, { cls: 'Bench', x: 400, y: 300, width: 300, height: 200, rgb: [200, 30, 30] });
    session.swaymsg('[class="Bench"] move absolute position 400 300');
    // Once grim shows the window where it was put, the session is still.
    const { until } = require('../tests/js/wayland_session');
    await until(() => {
      const { rgb, width } = session.grim(['-g', '450,350 1x1']);
      return width === 1 && rgb[0] === 200 && rgb[1] === 30 && rgb[2] === 30;
    }, 'the window shown');
    const expected = {
      whole: session.grim(),
      region: session.grim(['-g', `${region.x},${region.y} ${region.width}x${region.height}`]),
    };
    const r = spawnSync(process.execPath, [__filename, '--measure', buildDir], {
      env: { ...session.env, OMBRIX_DESKTOP: 'wayland', OMBRIX_QUIET: '1', SWAY_PID: String(session.pid) },
      input: JSON.stringify({ whole: toHex(expected.whole), region: toHex(expected.region) }),
      stdio: ['pipe', 'inherit', 'inherit'],
      maxBuffer: 1 << 28,
    });
    if (r.status !== 0) process.exitCode = 1;
  } finally {
    client?.child.kill();
    await session.stop();
  }
}

const toHex = ({ width, height, rgb }) => ({ width, height, rgb: Buffer.from(rgb).toString('base64') });

// Whether the RGBA frame shows grim's RGB image.
function sameAsGrim(frame, grim) {
  const rgb = Buffer.from(grim.rgb, 'base64');
  if (frame.width !== grim.width || frame.height !== grim.height) return false;
  for (let y = 0; y < frame.height; y++) {
    for (let x = 0; x < frame.width; x++) {
      const i = y * frame.stride + 4 * x;
      const j = 3 * (y * grim.width + x);
      if (frame.data[i] !== rgb[j] || frame.data[i + 1] !== rgb[j + 1] || frame.data[i + 2] !== rgb[j + 2]) return false;
    }
  }
  return true;
}

async function measure() {
  const expected = JSON.parse(require('node:fs').readFileSync(0, 'utf8'));
  const desktop = require('../desktop/module').moduleOver(require(path.join(buildDir, 'lib/desktop/binding.node')));
  const targets = { whole: undefined, region: { region } };
  let ok = true;
  for (const [what, target] of Object.entries(targets)) {
    const frame = desktop.captureSync(target);
    const same = sameAsGrim(frame, expected[what]);
    console.log(`${what}: ${frame.width}x${frame.height} ${same ? 'pixels = grim' : 'PIXELS DIFFER from grim'}`);
    ok = ok && same;
    frame.release();
  }
  const kept = { whole: desktop.captureSync(targets.whole), region: desktop.captureSync(targets.region) };
  const variants = {};
  for (const what of Object.keys(targets)) {
    variants[`${what} into the last`] = () => {
      kept[what] = desktop.captureSync(targets[what], { into: kept[what] });
    };
    variants[`${what} + release`] = () => desktop.captureSync(targets[what]).release();
  }
  await interleaved(10, variants); // warm-up, not counted
  const figures = await interleaved(rounds, variants);
  console.log(`\nheadless sway, 1920x1080, ${rounds} rounds, median [min-max]`);
  for (const [name, f] of Object.entries(figures)) console.log(`  ${name.padEnd(24)} ${format(f)}`);
  for (const way of ['into the last', '+ release']) {
    const ratio = figures[`region ${way}`].median / figures[`whole ${way}`].median;
    console.log(`256x256 region / whole capture, ${way}: ${ratio.toFixed(3)}`);
  }

  // Processor time per capture, each variant's calls in a row.
  const ticks = Number(spawnSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }).stdout) || 100;
  const swayMs = () => {
    const fields = require('node:fs').readFileSync(`/proc/${process.env.SWAY_PID}/stat`, 'utf8').split(') ')[1].split(' ');
    return ((Number(fields[11]) + Number(fields[12])) * 1000) / ticks;
  };
  const ownMs = () => {
    const u = process.cpuUsage();
    return (u.user + u.system) / 1000;
  };
  console.log(`processor time a capture, ${rounds} in a row each: this process, with sway's`);
  const cpu = {};
  for (const [name, run] of Object.entries(variants)) {
    const own = ownMs();
    const sway = swayMs();
    for (let i = 0; i < rounds; i++) run();
    const mine = (ownMs() - own) / rounds;
    cpu[name] = { own: mine, both: mine + (swayMs() - sway) / rounds };
    console.log(`  ${name.padEnd(24)} ${cpu[name].own.toFixed(3)} ms, ${cpu[name].both.toFixed(3)} ms with sway's`);
  }
  const into = (what) => cpu[`${what} into the last`];
  console.log(`256x256 region / whole capture, into the last: ${(into('region').own / into('whole').own).toFixed(3)} of this process's time, ${(into('region').both / into('whole').both).toFixed(3)} with sway's`);
  if (!ok) process.exitCode = 1;
}

(process.argv[2] === '--measure' ? measure() : onSession()).catch((error) => {
  console.error(error);
  process.exitCode = 1;
});

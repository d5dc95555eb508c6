'use strict';
// How long SetWindowRect (the Windows build) takes under each window
// manager and Wayland session, by what the manager does with the move:
//   applied   a plain move the manager carries out as asked;
//   off-grid  a size off the grid a terminal's WM_NORMAL_HINTS ask for
//             (20 + 6i by 10 + 13j, as xterm's), which the manager rounds;
//   fixed     a new size for a window whose minimum and maximum size are
//             its size (a fixed-size dialog), which the manager refuses.
// Prints each kind's median with its min-max range, in milliseconds, and
// whether the list's bounds after the last move are the frame xwininfo
// reports. OMBRIX_BUILD_DIR picks the build to time.
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { absentPrograms, installed, managers, startDisplay, startSession, mapWindow } = require('../tests/js/x11_display');
const truth = require('../tests/js/x11_truth');

const buildDir = process.env.OMBRIX_BUILD_DIR ?? path.join(__dirname, '../build/release');
const binding = path.join(buildDir, 'lib/windows/binding.node');
const rounds = 9;

function spread(times) {
  const t = [...times].sort((a, b) => a - b);
  const f = (v) => v.toFixed(v < 10 ? 1 : 0);
  return `${f(t[t.length >> 1])} (${f(t[0])}-${f(t[t.length - 1])})`;
}

// Times `rounds` moves of each window in a child on the display.
function timeMoves(env, ids) {
  const script = `
    const ombrix = require(${JSON.stringify(binding)});
    const ids = ${JSON.stringify(ids)};
    const kinds = {
      applied: (i) => [ids.applied, 40 + (i % 2) * 30, 60 + (i % 2) * 20, 220, 150],
      'off-grid': (i) => [ids.grid, 300, 40, 203 + (i % 3) * 17, 121 + (i % 2) * 9],
      fixed: (i) => [ids.fixed, 320, 260, 150 + (i % 2) * 40, 90 + (i % 2) * 30],
    };
    const times = {};
    for (const [kind, args] of Object.entries(kinds)) {
      times[kind] = [];
      for (let i = 0; i < ${rounds}; ++i) {
        const start = process.hrtime.bigint();
        ombrix.SetWindowRect(...args(i), true);
        times[kind].push(Number(process.hrtime.bigint() - start) / 1e6);
      }
    }
    times.listed = ombrix.GetDesktopWindowBounds();
    process.stdout.write(JSON.stringify(times));`;
  const r = spawnSync(process.execPath, ['-e', script], { env: { ...env, OMBRIX_DESKTOP: 'x11', OMBRIX_QUIET: '1' }, encoding: 'utf8' });
  if (r.status !== 0) throw new Error(r.stderr);
  return JSON.parse(r.stdout);
}

async function measure(name, start) {
  const d = await start();
  try {
    const ids = {
      applied: await mapWindow(d.client, { cls: 'Applied', x: 40, y: 60, width: 200, height: 120, rgb: [200, 30, 30] }),
      grid: await mapWindow(d.client, { cls: 'Grid', x: 300, y: 40, width: 200, height: 127, rgb: [30, 160, 60] }),
      fixed: await mapWindow(d.client, { cls: 'Fixed', x: 320, y: 260, width: 150, height: 90, rgb: [40, 60, 220] }),
    };
    await d.client.ask(`size-grid ${ids.grid} 20 10 6 13`);
    await d.client.ask(`fixed ${ids.fixed}`);
    const t = timeMoves(d.env, ids);
    const classes = { applied: 'Applied', grid: 'Grid', fixed: 'Fixed' };
    const disagreements = Object.entries(ids).flatMap(([kind, id]) => {
      const listed = t.listed.find((w) => w.name === classes[kind]);
      const { name, ...bounds } = listed ?? {};
      const server = truth.outerOf(d.env, truth.frameOf(d.env, id));
      return JSON.stringify(bounds) === JSON.stringify(server) ? [] : [`${kind}: listed ${JSON.stringify(bounds)}, server ${JSON.stringify(server)}`];
    });
    const agrees = disagreements.length === 0;
    console.log(`${name.padEnd(8)} | ${spread(t.applied).padEnd(16)} | ${spread(t['off-grid']).padEnd(16)} | ${spread(t.fixed).padEnd(16)} | ${agrees ? 'yes' : `NO (${disagreements.join('; ')})`}`);
  } finally {
    await d.stop();
  }
}

(async () => {
  console.log(`SetWindowRect, ms: median (min-max) of ${rounds}; ${buildDir}`);
  console.log('manager  | applied          | off-grid         | fixed            | listed = xwininfo');
  for (const name of [...Object.keys(managers), 'none']) {
    if (!installed('Xvfb') || (name !== 'none' && absentPrograms(name).length > 0)) continue;
    await measure(name, () => startDisplay({ wm: name === 'none' ? false : name }));
  }
  for (const compositor of ['weston', 'sway']) {
    if (installed(compositor) && installed('Xwayland')) await measure(compositor, () => startSession(compositor));
  }
})().catch((e) => {
  console.error(e);
  process.exit(1);
});

'use strict';
// ombrix/desktop's watch() on a live X display (an Xvfb of the benchmark's
// own, 1920 × 1080, no manager), beside a loop of whole captures
// (captureSync) and node-screenshots' capture loop
// (Monitor.all()[0].captureImageSync()), in one process, round after round:
//   idle: processor time a second while nothing changes: a watch waiting
//     (maxFps 60), whole captures at 60 Hz, node-screenshots' at 60 Hz;
//   blink: a 64 × 64 window repainted, then its frame: time a frame,
//     against a whole capture;
//   video: a 1920 × 1080 window (a 1080p video's area: here the whole
//     screen) repainted at 60 Hz for a second, each frame taken: time a
//     second, against whole captures at 60 Hz;
//   whole screen: that window repainted once, then its frame: time a
//     frame, against a whole capture.
// Repainting is a request to the test client, the same for every
// contender: it is timed alone in the same rounds and taken off. The
// processor time is this process's, every thread; the X server's is shown
// beside it for the loops. Every watch's last frame is checked against a
// whole capture, and node-screenshots' image against ours. Prints medians
// with their range and the ratios.
//   node bench/desktop_watch_x11.js
const fs = require('node:fs');
const path = require('node:path');
const { spreadOf, format } = require('./timer');
const { installed, startDisplay, mapWindow } = require('../tests/js/x11_display');

const buildDir = process.env.OMBRIX_BUILD_DIR ?? path.join(__dirname, '../build/release');
const rounds = 5;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const cpuMs = () => {
  const u = process.cpuUsage();
  return (u.user + u.system) / 1000;
};
// The X server's processor time, in milliseconds (10 ms steps).
const serverCpuMs = (pid) => {
  const fields = fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return ((Number(fields[11]) + Number(fields[12])) * 1000) / 100;
};

async function main() {
  if (!installed('Xvfb')) {
    console.log('Xvfb is not installed: nothing to measure');
    return;
  }
  let Monitor = null;
  try {
    ({ Monitor } = require('node-screenshots'));
  } catch {
    console.log('node-screenshots is not installed: measured without it');
  }
  const server = await startDisplay({ size: '1920x1080' });
  try {
    process.env.DISPLAY = server.display;
    process.env.OMBRIX_DESKTOP = 'x11';
    process.env.OMBRIX_QUIET = '1';
    const desktop = require('../desktop/module').moduleOver(require(path.join(buildDir, 'lib/desktop/binding.node')));
    const video = await mapWindow(server.client, { cls: 'Video', x: 0, y: 0, width: 1920, height: 1080, rgb: [30, 160, 60] });
    const blink = await mapWindow(server.client, { cls: 'Blink', x: 900, y: 500, width: 64, height: 64, rgb: [200, 30, 30] });
    let shade = 0;
    const paint = (id) => server.client.ask(`paint ${id} ${(++shade % 2 ? 0x2850dc : 0xe6e6e6).toString(16)}`);

    const wholeCapture = () => desktop.captureSync().release();
    const screenshotsCapture = () => Monitor.all()[0].captureImageSync();
    const differs = (frame) => {
      const whole = desktop.captureSync();
      const same = whole.data.equals(frame.data);
      whole.release();
      return !same;
    };

    // Processor time of one call of `capture`, over `n`.
    const perCall = (capture, n) => {
      const start = cpuMs();
      for (let i = 0; i < n; i++) capture();
      return (cpuMs() - start) / n;
    };
    // Processor time a second (this process's and the server's) of `body`
    // run for `ms`.
    const perSecond = async (ms, body) => {
      const start = cpuMs();
      const serverStart = serverCpuMs(server.serverPid);
      await body(ms);
      return { own: ((cpuMs() - start) * 1000) / ms, server: ((serverCpuMs(server.serverPid) - serverStart) * 1000) / ms };
    };
    const at60Hz = (capture) => async (ms) => {
      const end = Date.now() + ms;
      for (let next = Date.now(); Date.now() < end; next += 1000 / 60) {
        capture();
        await sleep(Math.max(0, next + 1000 / 60 - Date.now()));
      }
    };
    // A watch waiting for `ms` (its first frame taken before, untimed).
    const idleWatch = async (ms) => {
      const it = desktop.watch(undefined, { maxFps: 60 });
      (await it.next()).value.release();
      const waiting = it.next();
      const s = await perSecond(ms, sleep);
      it.close();
      if (!(await waiting).done) throw new Error('a frame came from an idle screen');
      return s;
    };
    // Processor time of `n` repaints of `id` alone.
    const paintsAlone = async (id, n) => {
      const start = cpuMs();
      for (let i = 0; i < n; i++) await paint(id);
      return (cpuMs() - start) / n;
    };
    // Processor time a frame of a watch while `id` is repainted `n` times,
    // each repaint followed by its frame, repainting included; the last
    // frame checked against a whole capture, once timing has ended (the
    // check costs a whole capture).
    const watchRepaints = async (id, n) => {
      const it = desktop.watch(undefined, { maxFps: 1000 });
      (await it.next()).value.release();
      const start = cpuMs();
      let last = null;
      for (let i = 0; i < n; i++) {
        await paint(id);
        const f = (await it.next()).value;
        if (i < n - 1) f.release();
        else last = f;
      }
      const used = (cpuMs() - start) / n;
      const wrong = differs(last);
      last.release();
      it.close();
      if (wrong) throw new Error(`the last frame while ${id} was repainted differs from a whole capture`);
      return used;
    };
    // A second of `id` repainted at 60 Hz, the watch taking each frame:
    // processor time a second, and the repaints made.
    const watchVideo = async (ms) => {
      const it = desktop.watch(undefined, { maxFps: 60 });
      (await it.next()).value.release();
      let frames = 0;
      const start = cpuMs();
      const serverStart = serverCpuMs(server.serverPid);
      const end = Date.now() + ms;
      let last = null;
      for (let next = Date.now(); Date.now() < end; next += 1000 / 60) {
        await paint(video);
        const f = (await it.next()).value;
        frames++;
        if (last) last.release();
        last = f;
        await sleep(Math.max(0, next + 1000 / 60 - Date.now()));
      }
      const own = ((cpuMs() - start) * 1000) / ms;
      const serverTime = ((serverCpuMs(server.serverPid) - serverStart) * 1000) / ms;
      const wrong = differs(last);
      last.release();
      it.close();
      if (wrong) throw new Error('the last frame of the video differs from a whole capture');
      return { own, server: serverTime, frames };
    };

    // Peak growth of the resident size over `n` whole-screen repaints, the
    // watch taking each frame and releasing the one before: in frames.
    const watchPeakMemory = async (n) => {
      const base = process.memoryUsage().rss;
      let peak = 0;
      const it = desktop.watch(undefined, { maxFps: 1000 });
      let last = (await it.next()).value;
      const size = last.data.length;
      for (let i = 0; i < n; i++) {
        await paint(video);
        const f = (await it.next()).value;
        last.release();
        last = f;
        peak = Math.max(peak, process.memoryUsage().rss - base);
      }
      last.release();
      it.close();
      return peak / size;
    };

    // The outputs first.
    await watchRepaints(blink, 3);
    await watchRepaints(video, 3);
    if (Monitor) {
      const ours = desktop.captureSync();
      const theirs = screenshotsCapture().toRawSync();
      let same = theirs.length === ours.data.length;
      for (let i = 0; same && i < theirs.length; i += 4) {
        same = theirs[i] === ours.data[i] && theirs[i + 1] === ours.data[i + 1] && theirs[i + 2] === ours.data[i + 2];
      }
      ours.release();
      if (!same) throw new Error("node-screenshots' image differs from a whole capture");
    }

    const t = { whole: [], screenshots: [], idleWhole: [], idleScreenshots: [], idleWatch: [], blink: [], screen: [], video: [] };
    const server60 = { idleWhole: [], idleScreenshots: [], idleWatch: [], video: [] };
    for (let round = 0; round < rounds; round++) {
      t.whole.push(perCall(wholeCapture, 10));
      if (Monitor) t.screenshots.push(perCall(screenshotsCapture, 10));
      for (const [name, measure] of [
        ['idleWhole', () => perSecond(1000, at60Hz(wholeCapture))],
        ['idleScreenshots', Monitor && (() => perSecond(1000, at60Hz(screenshotsCapture)))],
        ['idleWatch', () => idleWatch(1000)],
      ]) {
        if (!measure) continue;
        const s = await measure();
        t[name].push(s.own);
        server60[name].push(s.server);
      }
      const blinkPaint = await paintsAlone(blink, 20);
      t.blink.push((await watchRepaints(blink, 20)) - blinkPaint);
      const videoPaint = await paintsAlone(video, 10);
      t.screen.push((await watchRepaints(video, 10)) - videoPaint);
      const v = await watchVideo(1000);
      t.video.push(v.own - videoPaint * v.frames);
      server60.video.push(v.server);
    }
    const peakFrames = await watchPeakMemory(400);
    const s = Object.fromEntries(Object.entries(t).filter(([, v]) => v.length > 0).map(([k, v]) => [k, spreadOf(v)]));
    const x = Object.fromEntries(Object.entries(server60).filter(([, v]) => v.length > 0).map(([k, v]) => [k, spreadOf(v)]));
    const ratio = (a, b) => (a.median / b.median).toFixed(4);
    console.log('processor time of this process, X11 (Xvfb 1920 x 1080), medians of %d rounds [range]; the X server\'s beside the loops', rounds);
    console.log(`whole capture (captureSync)          ${format(s.whole)} a frame`);
    if (s.screenshots) console.log(`node-screenshots captureImageSync    ${format(s.screenshots)} a frame   ratio to captureSync ${ratio(s.screenshots, s.whole)}`);
    console.log(`idle, captureSync at 60 Hz           ${format(s.idleWhole)} a second   server ${format(x.idleWhole)}`);
    if (s.idleScreenshots) console.log(`idle, node-screenshots at 60 Hz      ${format(s.idleScreenshots)} a second   server ${format(x.idleScreenshots)}`);
    console.log(`captureSync().release() at 60 Hz against 60 whole captures in a row: ratio ${(s.idleWhole.median / (60 * s.whole.median)).toFixed(4)}`);
    console.log(`idle, watch (maxFps 60)              ${format(s.idleWatch)} a second   server ${format(x.idleWatch)}   ratio to captures ${ratio(s.idleWatch, s.idleWhole)}`);
    console.log(`64 x 64 repainted, watch             ${format(s.blink)} a frame   ratio to a whole capture ${ratio(s.blink, s.whole)}`);
    console.log(`1920 x 1080 at 60 Hz, watch          ${format(s.video)} a second   server ${format(x.video)}   ratio to captures at 60 Hz ${ratio(s.video, s.idleWhole)}`);
    console.log(`whole screen repainted, watch        ${format(s.screen)} a frame   ratio to a whole capture ${ratio(s.screen, s.whole)}`);
    console.log(`400 whole-screen frames, watch: resident size grew by at most ${peakFrames.toFixed(2)} frames`);
  } finally {
    await server.stop();
  }
}

main().catch((e) => {
  console.error(e);
  process.exitCode = 1;
});

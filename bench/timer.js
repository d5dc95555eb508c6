'use strict';
// The one timer every JS benchmark uses, as bench/timer.h is for the C++
// ones: variants run in turn, round after round, so that a slow stretch of
// the machine lands on all of them alike; each variant's result is the
// median of its rounds with their range, in milliseconds.

function spreadOf(times) {
  const sorted = [...times].sort((a, b) => a - b);
  const n = sorted.length;
  const median = n % 2 === 1 ? sorted[n >> 1] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
  return { median, min: sorted[0], max: sorted[n - 1] };
}

const nowMs = () => Number(process.hrtime.bigint()) / 1e6;

// Runs every variant (name → function; a promise it returns is awaited,
// a synchronous one is timed without a turn of the event loop)
// once per round, in order, for `rounds` rounds; returns name → its times
// in milliseconds, one per round (for a caller that merges the rounds of
// several runs before taking their spread).
async function interleavedTimes(rounds, variants) {
  const times = Object.fromEntries(Object.keys(variants).map((name) => [name, []]));
  for (let round = 0; round < Math.max(rounds, 1); round++) {
    for (const [name, run] of Object.entries(variants)) {
      const start = nowMs();
      const result = run();
      if (typeof result?.then === 'function') await result;
      times[name].push(nowMs() - start);
    }
  }
  return times;
}

// As interleavedTimes, returning name → spread.
async function interleaved(rounds, variants) {
  const times = await interleavedTimes(rounds, variants);
  return Object.fromEntries(Object.entries(times).map(([name, t]) => [name, spreadOf(t)]));
}

// "12.345 ms [12.101-13.020]": the median, then the range.
function format({ median, min, max }, unit = 'ms', scale = 1) {
  const f = (v) => (v * scale).toFixed(3);
  return `${f(median).padStart(9)} ${unit} [${f(min)}-${f(max)}]`;
}

module.exports = { interleaved, interleavedTimes, spreadOf, format };

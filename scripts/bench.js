'use strict';
// Builds the release tree and runs every benchmark: the C++ programs the
// build put in build/release/bench, then every bench/*.js but the shared
// timer under node. Each prints its own figures. Every one runs with
// malloc's mmap threshold fixed (bench/timer.h says why);
// bench/capture_async.js also runs one part with the C heap's defaults, to
// show the difference.
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { build, reportBuildErrors, root } = require('./build');

let buildDir;
reportBuildErrors(() => {
  buildDir = build('release', { tests: true, bench: true });
});
const runs = [];
const binDir = path.join(buildDir, 'bench');
for (const entry of fs.readdirSync(binDir, { withFileTypes: true })) {
  const file = path.join(binDir, entry.name);
  if (!entry.isFile()) continue;
  try {
    fs.accessSync(file, fs.constants.X_OK);
  } catch {
    continue;
  }
  runs.push([file, []]);
}
for (const name of fs.readdirSync(path.join(root, 'bench')).sort()) {
  if (name.endsWith('.js') && name !== 'timer.js') runs.push([process.execPath, ['--expose-gc', path.join(root, 'bench', name)]]);
}

const mmapThreshold = 'glibc.malloc.mmap_threshold=1048576';
console.log(`benchmarks run with GLIBC_TUNABLES=${mmapThreshold}`);
for (const [command, args] of runs) {
  console.log(`\n== ${path.relative(root, args.at(-1) ?? command)}`);
  const { status } = spawnSync(command, args, {
    stdio: 'inherit',
    env: { ...process.env, OMBRIX_BUILD_DIR: buildDir, GLIBC_TUNABLES: mmapThreshold },
  });
  if (status !== 0) process.exitCode = 1;
}

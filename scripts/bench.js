'use strict';
// Runs the benchmarks: every bench/*.js under node, then every executable
// that the build put in build/release/bench. Each prints its own figures.
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const root = path.resolve(__dirname, '..');
const buildDir = process.env.OMBRIX_BUILD_DIR ?? path.join(root, 'build/release');

const runs = [];
for (const name of fs.readdirSync(path.join(root, 'bench')).sort()) {
  if (name.endsWith('.js')) runs.push([process.execPath, ['--expose-gc', path.join(root, 'bench', name)]]);
}
const binDir = path.join(buildDir, 'bench');
if (fs.existsSync(binDir)) {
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
}

for (const [command, args] of runs) {
  console.log(`== ${path.relative(root, args.at(-1) ?? command)}`);
  const { status } = spawnSync(command, args, {
    stdio: 'inherit',
    env: { ...process.env, OMBRIX_BUILD_DIR: buildDir },
  });
  if (status !== 0) process.exitCode = 1;
}

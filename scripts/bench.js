'use strict';
// Builds the release tree and runs every benchmark: the C++ programs under
// build/release/bench and the JS programs under bench/.
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { build, root } = require('./build');

const dir = build('release');
const binDir = path.join(dir, 'bench');
for (const name of fs.readdirSync(binDir).sort()) {
  const file = path.join(binDir, name);
  const stat = fs.statSync(file);
  if (!stat.isFile() || !(stat.mode & 0o111)) continue;
  console.log(`\n== ${name} ==`);
  execFileSync(file, { stdio: 'inherit' });
}
for (const name of fs.readdirSync(path.join(root, 'bench')).filter((f) => f.endsWith('.js')).sort()) {
  console.log(`\n== ${name} ==`);
  execFileSync(process.execPath, ['--expose-gc', path.join(root, 'bench', name)], {
    stdio: 'inherit',
    env: { ...process.env, OMBRIX_BUILD_DIR: dir },
  });
}

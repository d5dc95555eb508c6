'use strict';
// Builds (if needed) and runs every test through CTest: first the release
// build, then the AddressSanitizer/UBSan build of the modules and tests.
const { execFileSync } = require('node:child_process');
const os = require('node:os');
const { build } = require('./build');

let failed = false;
for (const kind of ['release', 'sanitize']) {
  const dir = build(kind);
  console.log(`\n== tests: ${kind} build ==`);
  try {
    execFileSync('ctest', ['--test-dir', dir, '--output-on-failure', '--parallel', String(os.availableParallelism())], {
      stdio: 'inherit',
    });
  } catch {
    failed = true;
  }
}
process.exitCode = failed ? 1 : 0;

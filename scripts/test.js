'use strict';
// Builds (if needed) and runs every test through CTest: the release build,
// then the image fuzzer (seed corpus replayed, then a short fuzzing run),
// then the AddressSanitizer/UBSan build of the modules and tests, then the
// Windows configuration cross-built with mingw-w64 (64- and 32-bit), then
// the Windows routines cross-built and checked under Wine, then the Windows
// build on the MSVC ABI loaded by Windows' own node.exe under Wine.
const { execFileSync } = require('node:child_process');
const os = require('node:os');
const path = require('node:path');
const { build, reportBuildErrors, root } = require('./build');

// CI fuzzes for a minute; a local run for a few seconds.
const fuzzSeconds = process.env.CI ? 60 : 10;
// The titles of the steps that failed: a failed step does not stop the rest.
const failed = [];

function step(title, run) {
  console.log(`\n== ${title} ==`);
  try {
    run();
  } catch {
    failed.push(title);
  }
}

// The release tree is the one `npm run bench` builds too, so the two never
// reconfigure each other; the sanitizer tree has no benchmarks.
function ctest(kind) {
  const dir = build(kind, { tests: true, bench: kind === 'release' });
  step(`tests: ${kind} build`, () =>
    execFileSync('ctest', ['--test-dir', dir, '--output-on-failure', '--parallel', String(typeof os.availableParallelism === 'function' ? os.availableParallelism() : os.cpus().length)], {
      stdio: 'inherit',
    }),
  );
}

reportBuildErrors(() => {
  ctest('release');
  step(`image fuzzer: seed corpus, then ${fuzzSeconds} s`, () =>
    execFileSync('bash', [path.join(root, 'scripts/fuzz.sh'), String(fuzzSeconds)], { stdio: 'inherit' }),
  );
  ctest('sanitize');
});
step('Windows configuration cross-built with mingw-w64', () =>
  execFileSync(process.execPath, [path.join(root, 'tests/mingw/check.js')], { stdio: 'inherit' }),
);
step('Windows routines under Wine', () =>
  execFileSync('bash', [path.join(root, 'tests/wine/run.sh')], { stdio: 'inherit' }),
);
step("the Windows build on the MSVC ABI in Windows' own node.exe under Wine", () =>
  execFileSync(process.execPath, [path.join(root, 'tests/msvc/run.js')], { stdio: 'inherit' }),
);
step("ombrix/desktop's Windows backend in Windows' own node.exe under Wine", () =>
  execFileSync(process.execPath, [path.join(root, 'tests/desktop_win32/run.js')], { stdio: 'inherit' }),
);
step('both builds on every supported Node.js line', () =>
  execFileSync(process.execPath, [path.join(root, 'scripts/test-node-lines.js')], { stdio: 'inherit' }),
);
// Said last, where a long log is read first.
if (failed.length > 0) {
  console.log(`\nFAILED: ${failed.join('; ')}`);
  process.exitCode = 1;
} else {
  console.log('\nevery step passed');
}

'use strict';
// Configures and builds one CMake build tree. Run as the package's install
// script it builds build/release with the two modules alone; `npm test` and
// `npm run bench` build the same tree with the tests and benchmarks too, and
// build/sanitize (AddressSanitizer and UBSan) with --sanitize.
const { spawnSync } = require('child_process');
const os = require('os');
const path = require('path');
const { missingPrerequisites, describeMissing } = require('./prerequisites');

const root = path.resolve(__dirname, '..');

// Thrown when a step fails; its message is all a user needs to see.
class BuildError extends Error {}

function cmake(args) {
  const { status, error } = spawnSync('cmake', args, { stdio: 'inherit' });
  if (error || status !== 0) {
    throw new BuildError(`ombrix: cmake ${args[0]} ${args[1]} failed (see above)`);
  }
}

// How many compiler jobs to run (os.availableParallelism is Node 18.14's).
function parallelism() {
  return typeof os.availableParallelism === 'function' ? os.availableParallelism() : os.cpus().length;
}

// The CMake arguments of a tree: what it builds beside the modules.
function configureArgs(dir, { tests, bench, sanitize }) {
  // The node running this script is the one whose headers the build uses.
  const args = ['-S', root, '-B', dir, '-DCMAKE_BUILD_TYPE=Release', `-DNODE_EXECUTABLE=${process.execPath}`];
  args.push(`-DBUILD_TESTING=${tests ? 'ON' : 'OFF'}`, `-DOMBRIX_BENCH=${bench ? 'ON' : 'OFF'}`);
  if (sanitize) args.push('-DOMBRIX_SANITIZE=ON');
  return args;
}

// Builds build/<kind>; `tests` and `bench` add the tests (with GoogleTest
// and the test-only modules) and the benchmark programs. Returns the tree's
// directory.
function build(kind, { tests = false, bench = false } = {}) {
  const missing = missingPrerequisites({ tests });
  if (missing.length > 0) throw new BuildError(describeMissing(missing));
  const dir = path.join(root, 'build', kind);
  cmake(configureArgs(dir, { tests, bench, sanitize: kind === 'sanitize' }));
  cmake(['--build', dir, '--parallel', String(parallelism())]);
  return dir;
}

// Runs `main`, turning a BuildError into its message and exit status 1.
function reportBuildErrors(main) {
  try {
    main();
  } catch (e) {
    if (!(e instanceof BuildError)) throw e;
    console.error(e.message);
    process.exit(1);
  }
}

module.exports = { build, configureArgs, reportBuildErrors, root };

if (require.main === module) {
  reportBuildErrors(() => build('release'));
}

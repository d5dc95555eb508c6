'use strict';
// Configures and builds one CMake build tree. Run as the package's install
// script it builds build/release with the modules alone (on Linux both, over
// the stand-ins; on Windows the Windows build, on macOS the macOS build);
// `npm test` and `npm run bench` build the same tree with the tests and
// benchmarks too, and build/sanitize (AddressSanitizer and UBSan) with
// --sanitize; build/tsan (ThreadSanitizer) is built by hand.
const { spawnSync } = require('child_process');
const os = require('os');
const path = require('path');
const fs = require('fs');
const {
  missingPrerequisites,
  describeMissing,
  missingForMacosBuild,
  describeSkippedMacosBuild,
} = require('./prerequisites');
const { findNodeHeaders, headersMismatch, cmakeArgs } = require('./node_headers');
const { fittingPrebuilt } = require('../desktop/prebuilt');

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

// Visual Studio's names of the processors Node.js names.
const visualStudioPlatforms = { ia32: 'Win32', x64: 'x64', arm64: 'ARM64' };
// And Apple's.
const appleArchitectures = { x64: 'x86_64', arm64: 'arm64' };

// The arguments that make a tree for the target's processor: Visual
// Studio's platform (unless another generator is chosen through
// CMAKE_GENERATOR, whose compiler environment decides), or the macOS
// architecture.
function processorArgs(platform, arch, env) {
  if (platform === 'win32') {
    const generator = env.CMAKE_GENERATOR || '';
    const visualStudio = generator === '' || generator.startsWith('Visual Studio');
    return visualStudio && visualStudioPlatforms[arch] ? ['-A', visualStudioPlatforms[arch]] : [];
  }
  if (platform === 'darwin' && appleArchitectures[arch]) {
    return [`-DCMAKE_OSX_ARCHITECTURES=${appleArchitectures[arch]}`];
  }
  return [];
}

// The CMake arguments of a tree: what it builds beside the modules (Linux
// only: the tests and benchmarks run over the stand-ins; `macos: false`
// leaves the macOS build out), for which
// processor, against which host headers (`headers`, from node_headers.js;
// without it, CMake's own choice).
function configureArgs(dir, options) {
  const o = options || {};
  const platform = o.platform || process.platform;
  const env = o.env || process.env;
  // The node running this script is the one whose headers the build uses.
  const args = ['-S', root, '-B', dir, '-DCMAKE_BUILD_TYPE=Release', `-DNODE_EXECUTABLE=${process.execPath}`];
  if (platform === 'win32' || platform === 'darwin') {
    args.push(...processorArgs(platform, o.arch || process.arch, env));
  } else {
    args.push(`-DBUILD_TESTING=${o.tests ? 'ON' : 'OFF'}`, `-DOMBRIX_BENCH=${o.bench ? 'ON' : 'OFF'}`);
    args.push(`-DOMBRIX_MACOS_BUILD=${o.macos === false ? 'OFF' : 'ON'}`);
    if (o.sanitize) args.push('-DOMBRIX_SANITIZE=ON');
    if (o.tsan) args.push('-DOMBRIX_TSAN=ON');
  }
  if (o.headers) args.push(...cmakeArgs(o.headers));
  // ombrix/desktop is built only where no prebuilt module is used, said on
  // every configure: the choice is kept in the tree's cache, so a tree that
  // used the prebuilt once builds from source again when it no longer
  // does. On Linux the stand-ins link the prebuilt's desktop layer.
  args.push(`-DOMBRIX_DESKTOP_PREBUILT=${o.desktopPrebuilt ? 'ON' : 'OFF'}`);
  if (platform === 'linux' && o.desktopPrebuilt) args.push(`-DOMBRIX_DESKTOP_PREBUILT_DIR=${path.dirname(o.desktopPrebuilt)}`);
  return args;
}

// Whether the package's prebuilt ombrix/desktop serves this install, and
// the line that says so. A git checkout builds from source unless
// OMBRIX_USE_PREBUILT=1 asks for the prebuilt: a prebuilds/ there is what
// an earlier `npm pack` left, which the sources may have moved past. On
// Windows it fits where there is one for the target's processor. On Linux
// it must also load here (the shared libraries and the glibc it needs are
// present), which a child of this node tries; the tests and the sanitizer
// build take the module built from source.
function chooseDesktopPrebuilt(arch, { tests, bench, sanitize }, { platform = process.platform, packageRoot = root, env = process.env } = {}) {
  const built = (reason) => ({ desktopPrebuilt: null, why: `ombrix/desktop: ${reason}; built from source` });
  const prebuilt = fittingPrebuilt(platform, arch, packageRoot);
  if (!prebuilt) return built(`no prebuilt module for ${platform}-${arch}`);
  const name = `the prebuilt ${path.relative(packageRoot, prebuilt)}`;
  if (fs.existsSync(path.join(packageRoot, '.git')) && env.OMBRIX_USE_PREBUILT !== '1') {
    return built(`${name} is not used in a git checkout (OMBRIX_USE_PREBUILT=1 uses it)`);
  }
  if (platform === 'win32') return { desktopPrebuilt: prebuilt, why: `ombrix/desktop: ${name} fits; not built` };
  if (tests || bench || sanitize) return built(`${name} is not used by the tests, benchmarks or sanitizer builds`);
  if (arch !== process.arch) return built(`${name} cannot be tried here, by a node for ${process.arch}`);
  const problem = loadProblem(prebuilt);
  if (problem) return built(`${name} does not load here (${problem})`);
  return { desktopPrebuilt: prebuilt, why: `ombrix/desktop: ${name} loads here; not built` };
}

// Why the module at `file` does not load in a node like this one, or null
// where it loads. Loading it opens no display; the time limit is for a
// machine too loaded to start node at all.
function loadProblem(file) {
  const tryLoad = `try { require(${JSON.stringify(file)}); } catch (e) { process.stderr.write(String(e.message)); process.exit(1); }`;
  const child = spawnSync(process.execPath, ['-e', tryLoad], { encoding: 'utf8', timeout: 120000 });
  if (child.error) return child.error.message;
  if (child.status === 0) return null;
  return child.stderr.trim() || `the node trying it ended with ${child.signal || `status ${child.status}`}`;
}

// The tree holds one ombrix/desktop: the module built from source
// (desktop.js takes it where it exists) or none; on Linux one desktop layer
// too, the one built here or the prebuilt one's. What an earlier install
// left of the other kind goes.
function keepOneDesktopModule(dir, desktopPrebuilt) {
  const cache = path.join(dir, 'CMakeCache.txt');
  const usedPrebuilt = fs.existsSync(cache) && /^OMBRIX_DESKTOP_PREBUILT:BOOL=ON$/m.test(fs.readFileSync(cache, 'utf8'));
  const stale = desktopPrebuilt ? ['lib/desktop/binding.node'] : usedPrebuilt ? ['lib/libombrix_desktop.so'] : [];
  for (const file of stale) {
    try {
      fs.unlinkSync(path.join(dir, file));
    } catch (e) {
      if (e.code !== 'ENOENT') throw e;
    }
  }
}

// Builds build/<kind>; `tests` and `bench` add the tests (with GoogleTest
// and the test-only modules) and the benchmark programs. On Linux the
// install leaves the macOS build out, with one line saying so, where its
// packages are missing; the tests and benchmarks need it. Returns the
// tree's directory.
function build(kind, options) {
  const o = options || {};
  const tests = Boolean(o.tests);
  const bench = Boolean(o.bench);
  const headers = findNodeHeaders();
  const mismatch = headersMismatch(headers);
  if (mismatch) throw new BuildError(mismatch);
  const linux = process.platform !== 'win32' && process.platform !== 'darwin';
  const macosMissing = linux && !tests && !bench ? missingForMacosBuild() : [];
  const macos = macosMissing.length === 0;
  const missing = missingPrerequisites({ tests, macosBuild: linux && macos, headers });
  if (missing.length > 0) throw new BuildError(describeMissing(missing));
  const dir = path.join(root, 'build', kind);
  if (!macos) {
    console.log(describeSkippedMacosBuild(macosMissing));
    // A macOS build left from an earlier install was made for what was
    // there then.
    try {
      fs.unlinkSync(path.join(dir, 'lib', 'macos', 'binding.node'));
    } catch (e) {
      if (e.code !== 'ENOENT') throw e;
    }
  }
  const { desktopPrebuilt, why } = chooseDesktopPrebuilt(headers.target.arch, { tests, bench, sanitize: kind === 'sanitize' });
  console.log(why);
  keepOneDesktopModule(dir, desktopPrebuilt);
  cmake(
    configureArgs(dir, { tests, bench, macos, sanitize: kind === 'sanitize', tsan: kind === 'tsan', arch: headers.target.arch, headers, desktopPrebuilt }),
  );
  cmake(['--build', dir, '--config', 'Release', '--parallel', String(parallelism())]);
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

module.exports = { build, configureArgs, chooseDesktopPrebuilt, reportBuildErrors, root };

if (require.main === module) {
  reportBuildErrors(() => build('release'));
}

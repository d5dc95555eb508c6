'use strict';
// What a build needs from the system, checked before CMake runs so that a
// missing piece is named in one message with how to get it (on Linux, the
// Debian package that provides it), instead of a CMake error or a stack
// trace. Each platform has its own list; the platform, the environment and
// the way programs are run can be given, so that each platform's check can
// be followed anywhere.
const { spawnSync } = require('child_process');
const fs = require('fs');
const path = require('path');

// Runs a program; { status, stdout }, status null when it could not start.
function defaultRun(command, args, env) {
  const { status, stdout } = spawnSync(command, args, { encoding: 'utf8', env, stdio: ['ignore', 'pipe', 'ignore'] });
  return { status, stdout: stdout || '' };
}

function cmakeVersion(run, env) {
  const { status, stdout } = run('cmake', ['--version'], env);
  if (status !== 0) return undefined;
  const match = /cmake version (\d+)\.(\d+)/.exec(stdout);
  return match ? [Number(match[1]), Number(match[2])] : undefined;
}

// "cmake 3.20 or later", with the version found when it is older; undefined
// when a recent enough one runs.
function missingCmake(run, env) {
  const version = cmakeVersion(run, env);
  if (!version) return 'cmake 3.20 or later';
  if (version[0] < 3 || (version[0] === 3 && version[1] < 20)) return `cmake 3.20 or later (found ${version.join('.')})`;
  return undefined;
}

// The compiler CMake will pick: $CXX, else c++ on the PATH.
function compiler(env) {
  return env.CXX || 'c++';
}

// pkg-config modules of the modules' build: the desktop model's JSON parser,
// the image kit's codecs, the live display's XCB libraries, and the Wayland
// session's libraries (wayland-scanner's program comes with libwayland-dev).
const moduleLibraries = [
  ['nlohmann_json', 'nlohmann-json3-dev'],
  ['libjpeg', 'libjpeg62-turbo-dev'],
  ['libpng', 'libpng-dev'],
  ['libtiff-4', 'libtiff-dev'],
  ['libturbojpeg', 'libturbojpeg0-dev'],
  ['zlib', 'zlib1g-dev'],
  ['libgif', 'libgif-dev'],
  ['xcb', 'libxcb1-dev'],
  ['xcb-shm', 'libxcb-shm0-dev'],
  ['xcb-randr', 'libxcb-randr0-dev'],
  ['xcb-res', 'libxcb-res0-dev'],
  ['xcb-ewmh', 'libxcb-ewmh-dev'],
  ['xcb-icccm', 'libxcb-icccm4-dev'],
  ['xcb-damage', 'libxcb-damage0-dev'],
  ['xcb-composite', 'libxcb-composite0-dev'],
  ['wayland-client', 'libwayland-dev'],
  ['wayland-scanner', 'libwayland-dev'],
  ['wayland-protocols', 'wayland-protocols'],
  ['libsystemd', 'libsystemd-dev'],
  ['libpipewire-0.3', 'libpipewire-0.3-dev'],
];

// And those of the tests (GoogleTest, and libwayland's server side for the
// tests' compositor).
const testLibraries = [
  ['gtest', 'libgtest-dev'],
  ['gmock', 'libgmock-dev'],
  ['wayland-server', 'libwayland-dev'],
];

// gnustep-config: $GNUSTEP_CONFIG, else the one on the PATH (CMake takes
// the same).
function gnustepConfig(env) {
  return env.GNUSTEP_CONFIG || 'gnustep-config';
}

// The Debian packages of the macOS build on Linux.
const macosBuildPackages = ['clang', 'libgnustep-gui-dev', 'gobjc'];

// Linux: what the macOS build lacks, as [what, Debian package] pairs. Its
// core is Objective-C++: clang over GNUstep, with GCC's Objective-C runtime
// headers. A Linux app loads the Windows build, so the install builds the
// macOS one only where these are there; the tests need it.
function missingForMacosBuild(options) {
  const o = options || {};
  const env = o.env || process.env;
  const run = o.run || defaultRun;
  const exists = o.exists || fs.existsSync;
  const runs = (command, args) => run(command, args, env).status === 0;
  const missing = [];
  if (!runs('clang++', ['--version'])) {
    missing.push(['clang++, for the Objective-C++ of the macOS build', 'clang']);
  }
  if (!runs(gnustepConfig(env), ['--variable=GNUSTEP_MAKEFILES'])) {
    missing.push([`GNUstep's Foundation and AppKit (${gnustepConfig(env)})`, 'libgnustep-gui-dev']);
  }
  const gcc = run('gcc', ['-print-file-name=include'], env);
  if (gcc.status !== 0 || !exists(path.join(gcc.stdout.trim(), 'objc', 'objc.h'))) {
    missing.push(["GCC's Objective-C runtime headers (objc/objc.h)", 'gobjc']);
  }
  return missing;
}

// The one line that says the install leaves the macOS build out, and how to
// have it.
function describeSkippedMacosBuild(missing) {
  return (
    `ombrix: skipping the macOS build (ombrix/macos; a Linux app loads the Windows build): missing ` +
    `${missing.map(([what, pkg]) => `${what} (Debian package ${pkg})`).join(', ')}; to build it: ` +
    `apt-get install --no-install-recommends ${macosBuildPackages.join(' ')}, then npm rebuild ombrix`
  );
}

// Linux: what is missing as [what, Debian package] pairs, in the order a
// build would need them; the macOS build's pieces where it must be built
// (for the tests and benchmarks).
function missingOnLinux({ env, tests, macosBuild, run, exists }) {
  const runs = (command, args) => run(command, args, env).status === 0;
  const missing = [];
  const cmake = missingCmake(run, env);
  if (cmake) missing.push([cmake, 'cmake']);
  if (!runs('make', ['--version'])) missing.push(['make', 'make']);
  if (!runs(compiler(env), ['--version'])) {
    missing.push([`a C++17 compiler (${compiler(env)})`, 'g++']);
  }
  if (macosBuild) missing.push(...missingForMacosBuild({ env, run, exists }));
  if (!runs('pkg-config', ['--version'])) {
    missing.push(['pkg-config', 'pkg-config']);
    return missing;
  }
  for (const [module, pkg] of tests ? moduleLibraries.concat(testLibraries) : moduleLibraries) {
    if (!runs('pkg-config', ['--exists', module])) missing.push([`the library ${module}`, pkg]);
  }
  // The image fuzzer's libFuzzer runtime.
  if (tests && runs('clang++', ['--version'])) {
    const runtime = run('clang++', ['-print-file-name=libclang_rt.fuzzer-x86_64.a'], env).stdout.trim();
    if (!path.isAbsolute(runtime) || !exists(runtime)) missing.push(["clang's libFuzzer runtime", 'libclang-rt-14-dev']);
  }
  return missing;
}

const cmakeFromKitware = 'https://cmake.org/download/';

// Windows: CMake, and the C++ tools of Visual Studio 2019 (version 16) or
// later with ATL (for CImage), as vswhere (installed with every Visual
// Studio since 2017) reports them, or as a Developer Command Prompt has them
// set up. [what, how] pairs.
function missingOnWindows({ env, run, exists }) {
  const missing = [];
  const cmake = missingCmake(run, env);
  if (cmake) missing.push([cmake, `${cmakeFromKitware} or: winget install Kitware.CMake`]);
  const tools = 'Microsoft.VisualStudio.Component.VC.Tools.x86.x64';
  const atl = 'Microsoft.VisualStudio.Component.VC.ATL';
  let hasTools;
  let hasAtl;
  if (env.VCToolsInstallDir) {
    hasTools = true;
    hasAtl = exists(path.win32.join(env.VCToolsInstallDir, 'atlmfc', 'include', 'atlimage.h'));
  } else {
    const programFiles = env['ProgramFiles(x86)'] || 'C:\\Program Files (x86)';
    const vswhere = path.win32.join(programFiles, 'Microsoft Visual Studio', 'Installer', 'vswhere.exe');
    const query = (components) =>
      exists(vswhere) &&
      run(vswhere, ['-latest', '-products', '*', '-version', '[16.0,', '-requires'].concat(components, ['-property', 'installationPath']), env)
        .stdout.trim() !== '';
    hasTools = query([tools]);
    hasAtl = hasTools && query([tools, atl]);
  }
  const installer =
    'winget install Microsoft.VisualStudio.2022.BuildTools --override ' +
    `"--add Microsoft.VisualStudio.Workload.VCTools --add ${atl} --includeRecommended --passive"`;
  if (!hasTools) {
    missing.push([
      'a Visual Studio C++ toolchain (MSVC, the Windows SDK and ATL)',
      'Visual Studio 2019 or later, or its Build Tools, with "Desktop development with C++" and ' +
        `"C++ ATL": https://visualstudio.microsoft.com/downloads/ or: ${installer}`,
    ]);
  } else if (!hasAtl) {
    missing.push([
      "Visual Studio's ATL (atlimage.h)",
      `add "C++ ATL for latest build tools" (${atl}) in the Visual Studio Installer`,
    ]);
  }
  return missing;
}

// macOS: CMake and the Command Line Tools (clang, the SDK's frameworks).
function missingOnMacos({ env, run }) {
  const missing = [];
  const cmake = missingCmake(run, env);
  if (cmake) missing.push([cmake, `brew install cmake, or ${cmakeFromKitware}`]);
  if (run('xcode-select', ['-p'], env).status !== 0) {
    missing.push(['the Command Line Tools (clang and the macOS SDK)', 'xcode-select --install']);
  }
  return missing;
}

// Returns what is missing on `platform`, as [what, how to get it] pairs (on
// Linux the how is a Debian package). `tests` adds what `npm test` needs
// beyond the modules (Linux only: the tests run there, and need the macOS
// build, as `macosBuild` does); `headers` is what
// node_headers.js found, and is named when it holds a problem.
function missingPrerequisites(options) {
  const o = options || {};
  const platform = o.platform || process.platform;
  const context = {
    env: o.env || process.env,
    tests: Boolean(o.tests),
    macosBuild: Boolean(o.tests || o.macosBuild),
    run: o.run || defaultRun,
    exists: o.exists || fs.existsSync,
  };
  const missing =
    platform === 'win32' ? missingOnWindows(context) : platform === 'darwin' ? missingOnMacos(context) : missingOnLinux(context);
  const headers = o.headers || {};
  if (headers.setting) {
    // No package mends a setting that names no headers: how to is said
    // instead (on Linux as a third element, in place of a package).
    const how = `point ${headers.setting} at an unpacked headers tarball or a Node.js source tree, or unset it`;
    missing.push(ownTools(platform) ? [headers.problem, how] : [headers.problem, null, how]);
  } else if (headers.problem) {
    const how = ownTools(platform)
      ? 'npm fetches them with node-gyp when it can reach the headers server; or set npm_config_nodedir'
      : 'libnode-dev';
    missing.push([headers.problem, how]);
  }
  return missing;
}

// Windows and macOS builds need the system vendor's tools; elsewhere the
// build is the stand-ins' one, from Debian packages.
function ownTools(platform) {
  return platform === 'win32' || platform === 'darwin';
}

// The one message for what is missing.
function describeMissing(missing, platform) {
  const lines = ['ombrix: cannot build the native modules; missing:'];
  if (ownTools(platform || process.platform)) {
    for (const [what, how] of missing) lines.push(`  - ${what}: ${how}`);
    return lines.join('\n');
  }
  for (const [what, pkg, how] of missing) lines.push(pkg ? `  - ${what} (Debian package ${pkg})` : `  - ${what}: ${how}`);
  const packages = [...new Set(missing.map(([, pkg]) => pkg).filter(Boolean))];
  if (packages.length > 0) lines.push(`Install with: apt-get install --no-install-recommends ${packages.join(' ')}`);
  return lines.join('\n');
}

module.exports = { missingPrerequisites, describeMissing, missingForMacosBuild, describeSkippedMacosBuild, macosBuildPackages };

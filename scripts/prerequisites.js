'use strict';
// What a build needs from the system, checked before CMake runs so that a
// missing piece is named in one message with the Debian package that
// provides it, instead of a CMake error or a stack trace.
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

// Runs a program quietly; true when it exists and exits with status 0.
function runs(command, args, env) {
  const { status } = spawnSync(command, args, { stdio: 'ignore', env });
  return status === 0;
}

function cmakeVersion(env) {
  const { status, stdout } = spawnSync('cmake', ['--version'], { encoding: 'utf8', env });
  if (status !== 0) return undefined;
  const match = /cmake version (\d+)\.(\d+)/.exec(stdout);
  return match ? [Number(match[1]), Number(match[2])] : undefined;
}

// The compiler CMake will pick: $CXX, else c++ on the PATH.
function compiler(env) {
  return env.CXX || 'c++';
}

function objcRuntimeHeadersFound(env) {
  const { stdout } = spawnSync('gcc', ['-print-file-name=include'], { encoding: 'utf8', env });
  return fs.existsSync(path.join(stdout.trim(), 'objc', 'objc.h'));
}

function fuzzerRuntimeFound(env) {
  const { stdout } = spawnSync('clang++', ['-print-file-name=libclang_rt.fuzzer-x86_64.a'], {
    encoding: 'utf8',
    env,
  });
  return path.isAbsolute(stdout.trim()) && fs.existsSync(stdout.trim());
}

// The host's own headers, beside its prefix (/usr/include/node for
// /usr/bin/node). Nothing is downloaded.
function nodeIncludeDir(execPath = process.execPath) {
  return path.resolve(execPath, '..', '..', 'include', 'node');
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
  ['libgif', 'libgif-dev'],
  ['xcb', 'libxcb1-dev'],
  ['xcb-shm', 'libxcb-shm0-dev'],
  ['xcb-randr', 'libxcb-randr0-dev'],
  ['xcb-res', 'libxcb-res0-dev'],
  ['xcb-ewmh', 'libxcb-ewmh-dev'],
  ['xcb-icccm', 'libxcb-icccm4-dev'],
  ['wayland-client', 'libwayland-dev'],
  ['wayland-scanner', 'libwayland-dev'],
  ['wayland-protocols', 'wayland-protocols'],
  ['libsystemd', 'libsystemd-dev'],
  ['libpipewire-0.3', 'libpipewire-0.3-dev'],
];

// And those of the tests (GoogleTest).
const testLibraries = [
  ['gtest', 'libgtest-dev'],
  ['gmock', 'libgmock-dev'],
];

// Returns what is missing as [what, Debian package] pairs, in the order a
// build would need them. `tests` adds what `npm test` needs beyond the
// modules.
function missingPrerequisites({ env = process.env, tests = false, includeDir = nodeIncludeDir() } = {}) {
  const missing = [];
  const version = cmakeVersion(env);
  if (!version) {
    missing.push(['cmake 3.20 or later', 'cmake']);
  } else if (version[0] < 3 || (version[0] === 3 && version[1] < 20)) {
    missing.push([`cmake 3.20 or later (found ${version.join('.')})`, 'cmake']);
  }
  if (!runs('make', ['--version'], env)) missing.push(['make', 'make']);
  if (!runs(compiler(env), ['--version'], env)) {
    missing.push([`a C++17 compiler (${compiler(env)})`, 'g++']);
  }
  // The macOS build's core is Objective-C++: clang over GNUstep, with GCC's
  // Objective-C runtime headers.
  if (!runs('clang++', ['--version'], env)) {
    missing.push(['clang++, for the Objective-C++ of the macOS build', 'clang']);
  }
  if (!runs('gnustep-config', ['--variable=GNUSTEP_MAKEFILES'], env)) {
    missing.push(["GNUstep's Foundation and AppKit (gnustep-config)", 'libgnustep-gui-dev']);
  }
  if (runs('gcc', ['--version'], env) && !objcRuntimeHeadersFound(env)) {
    missing.push(["GCC's Objective-C runtime headers (objc/objc.h)", 'gobjc']);
  }
  if (!fs.existsSync(path.join(includeDir, 'node.h'))) {
    missing.push([`Node.js's headers (node.h in ${includeDir})`, 'libnode-dev']);
  }
  if (!runs('pkg-config', ['--version'], env)) {
    missing.push(['pkg-config', 'pkg-config']);
    return missing;
  }
  for (const [module, pkg] of tests ? [...moduleLibraries, ...testLibraries] : moduleLibraries) {
    if (!runs('pkg-config', ['--exists', module], env)) missing.push([`the library ${module}`, pkg]);
  }
  // The image fuzzer's libFuzzer runtime.
  if (tests && runs('clang++', ['--version'], env) && !fuzzerRuntimeFound(env)) {
    missing.push(["clang's libFuzzer runtime", 'libclang-rt-14-dev']);
  }
  return missing;
}

// The one message for what is missing.
function describeMissing(missing) {
  const lines = ['ombrix: cannot build the native modules; missing:'];
  for (const [what, pkg] of missing) lines.push(`  - ${what} (Debian package ${pkg})`);
  const packages = [...new Set(missing.map(([, pkg]) => pkg))];
  lines.push(`Install with: apt-get install --no-install-recommends ${packages.join(' ')}`);
  return lines.join('\n');
}

module.exports = { missingPrerequisites, describeMissing, nodeIncludeDir };

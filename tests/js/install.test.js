'use strict';
// What the package's install script builds, and what it says when the
// system lacks something.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { tmp } = require('./helpers');
const { configureArgs, root } = require('../../scripts/build');
const { missingPrerequisites } = require('../../scripts/prerequisites');

test("the install's tree holds the two modules and nothing of the tests or benchmarks", () => {
  const dir = path.join(tmp, 'install-tree');
  const configure = spawnSync('cmake', configureArgs(dir, {}), { encoding: 'utf8' });
  assert.equal(configure.status, 0, configure.stderr);
  assert.doesNotMatch(configure.stdout, /GTest|GoogleTest/);
  const help = spawnSync('cmake', ['--build', dir, '--target', 'help'], { encoding: 'utf8' });
  assert.equal(help.status, 0, help.stderr);
  const targets = [...help.stdout.matchAll(/^\.\.\. (\S+)$/gm)].map((m) => m[1]);
  assert.ok(targets.includes('ombrix_windows'), targets.join(' '));
  assert.ok(targets.includes('ombrix_macos_binding'), targets.join(' '));
  const extra = targets.filter((t) => /test|bench|fuzz|state|fixture|gtest|gmock/i.test(t));
  assert.deepEqual(extra, []);
});

test('the packed tarball holds what the install builds from, and no tests or benchmarks', () => {
  const packDir = fs.mkdtempSync(path.join(tmp, 'pack-'));
  const npm = spawnSync('npm', ['pack', '--pack-destination', packDir, '--json'], { cwd: root, encoding: 'utf8' });
  assert.equal(npm.status, 0, npm.stderr);
  const [{ filename, files }] = JSON.parse(npm.stdout);
  const paths = files.map((f) => f.path);
  for (const p of ['CMakeLists.txt', 'scripts/build.js', 'scripts/prerequisites.js', 'load_binding.js', 'windows.d.ts', 'promises.mjs']) {
    assert.ok(paths.includes(p), p);
  }
  assert.deepEqual(paths.filter((p) => /^(tests|bench|build|node_modules)\//.test(p)), []);

  // CMake finds every file the modules' build names in the unpacked
  // tarball (nan, a dependency, beside it as npm would install it).
  const unpacked = path.join(packDir, 'package');
  const tar = spawnSync('tar', ['-xzf', path.join(packDir, filename), '-C', packDir]);
  assert.equal(tar.status, 0);
  fs.mkdirSync(path.join(unpacked, 'node_modules'));
  fs.symlinkSync(path.join(root, 'node_modules/nan'), path.join(unpacked, 'node_modules/nan'));
  const args = configureArgs(path.join(unpacked, 'build/release'), {});
  args[1] = unpacked;
  const configure = spawnSync('cmake', args, { encoding: 'utf8' });
  assert.equal(configure.status, 0, configure.stdout + configure.stderr);
});

// A PATH holding node and pkg-config only, and a pkg-config that finds no
// library.
function bareEnvironment() {
  const bin = fs.mkdtempSync(path.join(tmp, 'bin-'));
  fs.symlinkSync(process.execPath, path.join(bin, 'node'));
  const pkgConfig = spawnSync('sh', ['-c', 'command -v pkg-config'], { encoding: 'utf8' }).stdout.trim();
  fs.symlinkSync(pkgConfig, path.join(bin, 'pkg-config'));
  return { ...process.env, PATH: bin, PKG_CONFIG_LIBDIR: path.join(tmp, 'no-such-dir'), CXX: '' };
}

test('a missing prerequisite stops the install with one message naming it and its Debian package', () => {
  const child = spawnSync(process.execPath, [path.join(root, 'scripts/build.js')], {
    env: bareEnvironment(),
    encoding: 'utf8',
  });
  assert.equal(child.status, 1);
  assert.equal(child.stdout, '');
  for (const line of [
    '  - cmake 3.20 or later (Debian package cmake)',
    '  - a C++17 compiler (c++) (Debian package g++)',
    '  - clang++, for the Objective-C++ of the macOS build (Debian package clang)',
    "  - GNUstep's Foundation and AppKit (gnustep-config) (Debian package libgnustep-gui-dev)",
    '  - the library libpng (Debian package libpng-dev)',
    '  - the library libturbojpeg (Debian package libturbojpeg0-dev)',
    '  - the library nlohmann_json (Debian package nlohmann-json3-dev)',
    '  - the library xcb-shm (Debian package libxcb-shm0-dev)',
    '  - the library xcb-ewmh (Debian package libxcb-ewmh-dev)',
  ]) {
    assert.ok(child.stderr.split('\n').includes(line), `${line}\nin\n${child.stderr}`);
  }
  assert.match(child.stderr, /^ombrix: cannot build the native modules; missing:\n/);
  assert.match(child.stderr, /\nInstall with: apt-get install --no-install-recommends cmake make g\+\+ clang .*libgif-dev .*libxcb-icccm4-dev .*libpipewire-0\.3-dev\n$/);
  assert.doesNotMatch(child.stderr, /^\s+at /m, 'no stack trace');
});

test("Node.js's headers are named when they are not beside node", () => {
  const missing = missingPrerequisites({ includeDir: path.join(tmp, 'no-headers') });
  assert.deepEqual(missing, [[`Node.js's headers (node.h in ${path.join(tmp, 'no-headers')})`, 'libnode-dev']]);
});

test('the tests need GoogleTest as well', () => {
  const env = { ...process.env, PKG_CONFIG_LIBDIR: path.join(tmp, 'no-such-dir') };
  const names = (tests) => missingPrerequisites({ env, tests }).map(([, pkg]) => pkg);
  assert.ok(!names(false).includes('libgtest-dev'));
  assert.ok(names(true).includes('libgtest-dev'));
  assert.ok(names(true).includes('libgmock-dev'));
});

'use strict';
// What the package's install script builds, and what it says when the
// system lacks something.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { tmp, writeScene } = require('./helpers');
const { configureArgs, root } = require('../../scripts/build');
const {
  missingPrerequisites,
  describeMissing,
  missingForMacosBuild,
  describeSkippedMacosBuild,
} = require('../../scripts/prerequisites');
const { findNodeHeaders, headersMismatch, runNodeGypInstall } = require('../../scripts/node_headers');
const { loadBinding } = require('../../load_binding');

// Where the package carries a prebuilt ombrix/desktop for Linux.
const linuxX64 = process.platform === 'linux' && process.arch === 'x64';

// The environment of an install's build: the sanitizer tree's runtime,
// preloaded into every process its tests start, is not the install's, nor
// a choice of the prebuilt made for the checkout running the tests.
function installEnvironment(extra) {
  const env = { ...process.env };
  delete env.LD_PRELOAD;
  delete env.OMBRIX_USE_PREBUILT;
  return { ...env, ...extra };
}

test("the install's tree holds the three modules and nothing of the tests or benchmarks", () => {
  const dir = path.join(tmp, 'install-tree');
  const configure = spawnSync('cmake', configureArgs(dir, {}), { encoding: 'utf8' });
  assert.equal(configure.status, 0, configure.stderr);
  assert.doesNotMatch(configure.stdout, /GTest|GoogleTest/);
  const help = spawnSync('cmake', ['--build', dir, '--target', 'help'], { encoding: 'utf8' });
  assert.equal(help.status, 0, help.stderr);
  const targets = [...help.stdout.matchAll(/^\.\.\. (\S+)$/gm)].map((m) => m[1]);
  assert.ok(targets.includes('ombrix_windows'), targets.join(' '));
  assert.ok(targets.includes('ombrix_macos_binding'), targets.join(' '));
  assert.ok(targets.includes('ombrix_desktop_module'), targets.join(' '));
  // Nor ombrix/desktop over the macOS backend, which only the tests load.
  const extra = targets.filter((t) => /test|bench|fuzz|state|fixture|gtest|gmock|desktop_macos/i.test(t));
  assert.deepEqual(extra, []);
});

test('configured by hand, a tree with the tests (CTest\'s default) builds ombrix/desktop over the macOS backend for them', () => {
  const dir = path.join(tmp, 'by-hand-tests-tree');
  const configure = spawnSync('cmake', ['-S', root, '-B', dir, '-DOMBRIX_BENCH=OFF', `-DNODE_EXECUTABLE=${process.execPath}`], {
    encoding: 'utf8',
    env: installEnvironment(),
  });
  assert.equal(configure.status, 0, configure.stderr);
  const help = spawnSync('cmake', ['--build', dir, '--target', 'help'], { encoding: 'utf8' });
  assert.equal(help.status, 0, help.stderr);
  const targets = [...help.stdout.matchAll(/^\.\.\. (\S+)$/gm)].map((m) => m[1]);
  assert.ok(targets.includes('ombrix_desktop_macos_module'), targets.join(' '));
});

test('the shipped libraries hold no test hooks, and the product includes none of the test views', () => {
  const buildDir = process.env.OMBRIX_BUILD_DIR ?? path.join(root, 'build/release');
  for (const library of ['lib/windows/libombrix_win32.so', 'lib/macos/libombrix_macos.so']) {
    const nm = spawnSync('nm', ['-DC', '--defined-only', path.join(buildDir, library)], { encoding: 'utf8' });
    assert.equal(nm.status, 0, nm.stderr);
    assert.match(nm.stdout, / T (GetDC|CGWindowListCopyWindowInfo)\b/, `${library} exports its platform calls`);
    const hooks = nm.stdout.split('\n').filter((line) => /_testing::|Recorder/.test(line));
    assert.deepEqual(hooks, [], library);
  }
  const product = ['native', 'src', 'core', 'platform/win32/src', 'platform/macos/src', 'platform/desktop'];
  const grep = spawnSync('grep', ['-rlE', '#\\s*(include|import)\\s*[<"][a-z0-9_]*_testing\\.h', ...product], { cwd: root, encoding: 'utf8' });
  assert.equal(grep.stdout, '', 'product files that include a test view');
});

// The checkout's files: git's list in a checkout; in a copy of one (the
// line run's staged trees, inside the checkout's ignored build/), every file
// but the build and the dependencies.
function sourceFiles() {
  const top = spawnSync('git', ['rev-parse', '--show-toplevel'], { cwd: root, encoding: 'utf8' });
  if (top.status === 0 && fs.realpathSync(top.stdout.trim()) === fs.realpathSync(root)) {
    return spawnSync('git', ['ls-files'], { cwd: root, encoding: 'utf8' }).stdout.split('\n').filter(Boolean);
  }
  const files = [];
  const walk = (dir) => {
    for (const entry of fs.readdirSync(path.join(root, dir), { withFileTypes: true })) {
      const p = dir ? `${dir}/${entry.name}` : entry.name;
      if (['build', 'node_modules', '.git'].includes(p)) continue;
      if (entry.isDirectory()) walk(p);
      else files.push(p);
    }
  };
  walk('');
  return files;
}

test('the package holds exactly what the install builds from and an app loads: no tests, runners or stray files', () => {
  const npm = spawnSync('npm', ['pack', '--dry-run', '--json'], { cwd: root, encoding: 'utf8' });
  assert.equal(npm.status, 0, npm.stderr);
  const packed = JSON.parse(npm.stdout)[0].files.map((f) => f.path).sort();
  const tracked = sourceFiles();
  const needed = tracked
    .filter(
      (p) =>
        // The sources the build compiles, but the stand-ins' test views.
        (/^(cmake|core|desktop|native|shared|src|platform)\//.test(p) && !/^platform\/[^/]+\/testing\//.test(p)) ||
        // The entry points and their declarations, the loader, the examples.
        /^[a-z_]+\.(js|mjs|d\.ts|d\.mts)$/.test(p) ||
        p.startsWith('examples/') ||
        ['CMakeLists.txt', 'package.json', 'README.md', 'scripts/build.js', 'scripts/node_headers.js', 'scripts/prerequisites.js'].includes(p),
    )
    // And ombrix/desktop's prebuilt modules, which the prepack step builds
    // (Linux's on a Linux x64 machine, with the desktop layer beside it).
    .concat(['prebuilds/win32-ia32/node.napi.node', 'prebuilds/win32-x64/node.napi.node'])
    .concat(linuxX64 ? ['prebuilds/linux-x64/libombrix_desktop.so', 'prebuilds/linux-x64/node.napi.node'] : [])
    .sort();
  assert.deepEqual(packed, needed);
  for (const p of ['capture.jpg', 'scripts/test.js', 'scripts/test-node-lines.js', 'scripts/run-tests.sh', 'platform/win32/testing/win32_testing.h']) {
    assert.ok(!packed.includes(p), p);
  }
});

// The checkout packed by npm (its prepack step builds the prebuilt
// modules), once for this file's tests.
let packed;
function packedTarball() {
  if (!packed) {
    const packDir = fs.mkdtempSync(path.join(tmp, 'pack-'));
    const npm = spawnSync('npm', ['pack', '--pack-destination', packDir, '--json'], { cwd: root, encoding: 'utf8' });
    assert.equal(npm.status, 0, npm.stderr);
    const [{ filename, files }] = JSON.parse(npm.stdout);
    packed = { packDir, filename, files };
  }
  return packed;
}

test('the packed tarball holds what the install builds from, and no tests or benchmarks', () => {
  const { packDir, filename, files } = packedTarball();
  const paths = files.map((f) => f.path);
  for (const p of ['CMakeLists.txt', 'scripts/build.js', 'scripts/prerequisites.js', 'scripts/node_headers.js', 'load_binding.js', 'windows.d.ts', 'promises.mjs', 'desktop/binding.cc', 'desktop.js', 'desktop.d.mts', 'prebuilds/win32-x64/node.napi.node']) {
    assert.ok(paths.includes(p), p);
  }
  assert.deepEqual(paths.filter((p) => /^(tests|bench|build|node_modules)\//.test(p)), []);

  // CMake finds every file the modules' build names in the unpacked
  // tarball (nan and node-addon-api, its dependencies, beside it as npm
  // would install them).
  const unpacked = path.join(packDir, 'package');
  const tar = spawnSync('tar', ['-xzf', path.join(packDir, filename), '-C', packDir]);
  assert.equal(tar.status, 0);
  fs.mkdirSync(path.join(unpacked, 'node_modules'));
  for (const dependency of ['nan', 'node-addon-api']) {
    fs.symlinkSync(path.join(root, 'node_modules', dependency), path.join(unpacked, 'node_modules', dependency));
  }
  const args = configureArgs(path.join(unpacked, 'build/release'), {});
  args[1] = unpacked;
  const configure = spawnSync('cmake', args, { encoding: 'utf8' });
  assert.equal(configure.status, 0, configure.stdout + configure.stderr);

  // Its install where GNUstep is missing: the Windows build, which ombrix
  // loads on Linux, and one line saying the macOS build is left out; that
  // build's Error then says how to have it.
  const missing = path.join(tmp, 'no-gnustep/gnustep-config');
  const install = spawnSync(process.execPath, [path.join(unpacked, 'scripts/build.js')], {
    cwd: unpacked,
    env: installEnvironment({ GNUSTEP_CONFIG: missing }),
    encoding: 'utf8',
  });
  assert.equal(install.status, 0, install.stdout + install.stderr);
  if (linuxX64) assert.match(install.stdout, /^ombrix\/desktop: the prebuilt prebuilds\/linux-x64\/node\.napi\.node loads here; not built$/m);
  const skipped = install.stdout.split('\n').filter((line) => /macOS build/.test(line));
  assert.deepEqual(skipped, [
    'ombrix: skipping the macOS build (ombrix/macos; a Linux app loads the Windows build): missing ' +
      `GNUstep's Foundation and AppKit (${missing}) (Debian package libgnustep-gui-dev); to build it: ` +
      'apt-get install --no-install-recommends clang libgnustep-gui-dev gobjc, then npm rebuild ombrix',
  ]);
  const app = (env) => {
    const run = spawnSync(
      process.execPath,
      [
        '-e',
        `const ombrix = require(${JSON.stringify(unpacked)});
         let error;
         try { require(${JSON.stringify(path.join(unpacked, 'macos'))}); } catch (e) { error = e; }
         console.log(JSON.stringify({ capture: typeof ombrix.CaptureScreenSync, error: error && error.message, isError: error instanceof Error }));`,
      ],
      { encoding: 'utf8', env: installEnvironment({ OMBRIX_DESKTOP: 'builtin', ...env }) },
    );
    assert.equal(run.status, 0, run.stderr);
    const loaded = JSON.parse(run.stdout);
    assert.equal(loaded.capture, 'function');
    assert.ok(loaded.isError);
    return loaded.error;
  };
  const macosFile = path.join(unpacked, 'build/release/lib/macos/binding.node');
  // What is missing when the app runs, and only that, is named.
  assert.equal(
    app({ GNUSTEP_CONFIG: missing }),
    `ombrix: the macOS build is not built (${macosFile} is missing): on Linux it needs clang, GNUstep's Foundation ` +
      "and AppKit and GCC's Objective-C runtime headers; missing GNUstep's Foundation and AppKit " +
      `(${missing}) (Debian package libgnustep-gui-dev). Install it (apt-get install --no-install-recommends ` +
      'libgnustep-gui-dev) and run npm rebuild ombrix (in a checkout, npm install). ombrix and ombrix/windows load ' +
      'the Windows build, which is built.',
  );
  // With nothing missing any more, no package is blamed.
  assert.equal(
    app({}),
    `ombrix: the macOS build is not built (${macosFile} is missing), though what it needs on Linux (clang, ` +
      "GNUstep's Foundation and AppKit, GCC's Objective-C runtime headers) is installed: the install left it out " +
      'while something was missing, or the build was configured without it (OMBRIX_MACOS_BUILD=OFF). To build it, ' +
      'run npm rebuild ombrix (in a checkout, npm install). ombrix and ombrix/windows load the Windows build, which ' +
      'is built.',
  );
});

// In the app at `dir`, ombrix/desktop and ombrix/windows loaded in `order`
// on the scene of `sceneFile`: the desktop module's file, the desktop
// layers mapped, a pixel inside the window, and the window's bounds in
// ombrix/desktop after ombrix/windows moved it.
function appOnScene(dir, sceneFile, order) {
  const script = `
    const loaded = {};
    for (const name of ${JSON.stringify(order)}) loaded[name] = require('ombrix/' + name);
    const desktop = loaded.desktop;
    const module = Object.keys(require.cache).find((f) => /node\\.napi\\.node$|desktop\\/binding\\.node$/.test(f));
    const layers = require('fs').readFileSync('/proc/self/maps', 'utf8').split('\\n')
      .filter((line) => /libombrix_desktop\\.so$/.test(line)).map((line) => line.split(/\\s+/).pop());
    const shot = desktop.captureSync({ region: { x: 200, y: 200, width: 1, height: 1 } });
    const notes = () => desktop.listWindowsSync().find((w) => w.title === 'notes.txt');
    loaded.windows.SetWindowRect(notes().handle, 500, 20, 120, 90, true);
    const { x, y, width, height } = notes().bounds;
    console.log(JSON.stringify({ module, layers: [...new Set(layers)], pixel: [...shot.data], bounds: [x, y, width, height] }));`;
  const run = spawnSync(process.execPath, ['-e', script], { cwd: dir, encoding: 'utf8', env: installEnvironment({ OMBRIX_DESKTOP: sceneFile }) });
  assert.equal(run.status, 0, run.stderr);
  return JSON.parse(run.stdout);
}

test("the tarball installed with its scripts disabled loads the prebuilt linux-x64 ombrix/desktop; the install script uses it where it loads and builds from source where it does not, saying why", { skip: !linuxX64 && 'the Linux prebuilt is for x64' }, () => {
  const { packDir, filename } = packedTarball();
  const dir = fs.mkdtempSync(path.join(tmp, 'prebuilt-app-'));
  fs.writeFileSync(path.join(dir, 'package.json'), '{"name":"app","version":"1.0.0","private":true}\n');
  const npm = spawnSync('npm', ['install', '--ignore-scripts', '--prefer-offline', '--no-audit', '--no-fund', path.join(packDir, filename)], {
    cwd: dir,
    encoding: 'utf8',
    env: installEnvironment(),
  });
  assert.equal(npm.status, 0, npm.stderr);
  const pkg = path.join(dir, 'node_modules/ombrix');
  const prebuilt = path.join(pkg, 'prebuilds/linux-x64');
  assert.ok(!fs.existsSync(path.join(pkg, 'build')), 'nothing built');
  const sceneFile = writeScene({
    screen: { width: 800, height: 600 },
    windows: [{ title: 'notes.txt', owner: 'Notes', left: 100, top: 80, width: 300, height: 200 }],
  });
  // ombrix/desktop alone: no compiler ran, and it captures the scene (the
  // window white on the black background).
  const desktopAlone = spawnSync(
    process.execPath,
    ['-e', `const d = require('ombrix/desktop'); console.log(JSON.stringify([Object.keys(require.cache).filter((f) => f.endsWith('.node')), [...d.captureSync({ region: { x: 200, y: 200, width: 1, height: 1 } }).data], [...d.captureSync({ region: { x: 50, y: 50, width: 1, height: 1 } }).data]]))`],
    { cwd: dir, encoding: 'utf8', env: installEnvironment({ OMBRIX_DESKTOP: sceneFile }) },
  );
  assert.equal(desktopAlone.status, 0, desktopAlone.stderr);
  assert.deepEqual(JSON.parse(desktopAlone.stdout), [[path.join(prebuilt, 'node.napi.node')], [255, 255, 255, 255], [0, 0, 0, 255]]);

  // The install script, where the prebuilt loads: it says so, builds no
  // ombrix/desktop, and the stand-ins link the prebuilt's desktop layer, so
  // that the app has one desktop, whichever module it loads first.
  const build = (extra) =>
    spawnSync(process.execPath, [path.join(pkg, 'scripts/build.js')], {
      cwd: pkg,
      encoding: 'utf8',
      env: installEnvironment({ GNUSTEP_CONFIG: path.join(tmp, 'no-gnustep/gnustep-config'), ...extra }),
    });
  const layer = (tree) => fs.readFileSync(path.join(tree, 'libombrix_desktop.so'));
  const fits = build();
  assert.equal(fits.status, 0, fits.stdout + fits.stderr);
  assert.match(fits.stdout, /^ombrix\/desktop: the prebuilt prebuilds\/linux-x64\/node\.napi\.node loads here; not built$/m);
  const lib = path.join(pkg, 'build/release/lib');
  assert.ok(!fs.existsSync(path.join(lib, 'desktop/binding.node')), 'ombrix/desktop not built');
  assert.ok(layer(lib).equals(layer(prebuilt)), "the tree's desktop layer is the prebuilt's");
  for (const order of [['desktop', 'windows'], ['windows', 'desktop']]) {
    const seen = appOnScene(dir, sceneFile, order);
    assert.equal(seen.module, path.join(prebuilt, 'node.napi.node'));
    assert.equal(seen.layers.length, 1, seen.layers.join(' '));
    assert.deepEqual([seen.pixel, seen.bounds], [[255, 255, 255, 255], [500, 20, 120, 90]], order.join(' first, then '));
  }

  // The same files as a git checkout, where prebuilds/ is what an earlier
  // `npm pack` left: the install builds from source, saying why, and the
  // app loads that build; OMBRIX_USE_PREBUILT=1 takes the prebuilt again.
  fs.mkdirSync(path.join(pkg, '.git'));
  const checkout = build();
  assert.equal(checkout.status, 0, checkout.stdout + checkout.stderr);
  assert.match(
    checkout.stdout,
    /^ombrix\/desktop: the prebuilt prebuilds\/linux-x64\/node\.napi\.node is not used in a git checkout \(OMBRIX_USE_PREBUILT=1 uses it\); built from source$/m,
  );
  const fromSource = appOnScene(dir, sceneFile, ['desktop', 'windows']);
  assert.deepEqual(
    [fromSource.module, fromSource.layers, fromSource.pixel, fromSource.bounds],
    [path.join(lib, 'desktop/binding.node'), [path.join(lib, 'libombrix_desktop.so')], [255, 255, 255, 255], [500, 20, 120, 90]],
  );
  const asked = build({ OMBRIX_USE_PREBUILT: '1' });
  assert.equal(asked.status, 0, asked.stdout + asked.stderr);
  assert.match(asked.stdout, /^ombrix\/desktop: the prebuilt prebuilds\/linux-x64\/node\.napi\.node loads here; not built$/m);
  assert.equal(appOnScene(dir, sceneFile, ['desktop', 'windows']).module, path.join(prebuilt, 'node.napi.node'));
  fs.rmSync(path.join(pkg, '.git'), { recursive: true });

  // A prebuilt that asks for a library this machine lacks: the install
  // names what stops it loading and builds ombrix/desktop and the layer from
  // source, which the app then loads.
  const working = fs.readFileSync(path.join(prebuilt, 'node.napi.node'));
  const broken = Buffer.from(working);
  const needed = Buffer.from('libturbojpeg.so.0\0');
  assert.ok(broken.includes(needed));
  for (let at = broken.indexOf(needed); at >= 0; at = broken.indexOf(needed, at + 1)) Buffer.from('libombrix_none.so\0').copy(broken, at);
  const fallsBack = () => {
    fs.writeFileSync(path.join(prebuilt, 'node.napi.node'), broken);
    const install = build();
    assert.equal(install.status, 0, install.stdout + install.stderr);
    assert.match(
      install.stdout,
      /^ombrix\/desktop: the prebuilt prebuilds\/linux-x64\/node\.napi\.node does not load here \(.*libombrix_none\.so: cannot open shared object file: No such file or directory\); built from source$/m,
    );
    assert.ok(!layer(lib).equals(layer(prebuilt)), 'the desktop layer built here');
    const seen = appOnScene(dir, sceneFile, ['desktop', 'windows']);
    assert.equal(seen.module, path.join(lib, 'desktop/binding.node'));
    assert.deepEqual([seen.layers, seen.pixel, seen.bounds], [[path.join(lib, 'libombrix_desktop.so')], [255, 255, 255, 255], [500, 20, 120, 90]]);
  };
  fallsBack();
  // And back and forth, as reinstalls go: the tree keeps one of each.
  fs.writeFileSync(path.join(prebuilt, 'node.napi.node'), working);
  assert.equal(build().status, 0);
  assert.ok(!fs.existsSync(path.join(lib, 'desktop/binding.node')), 'the earlier ombrix/desktop is gone');
  assert.ok(layer(lib).equals(layer(prebuilt)), "the tree's desktop layer is the prebuilt's again");
  fallsBack();
});

test('configured by hand, CMake leaves the macOS build out where GNUstep is missing, saying so, unless it is asked for', () => {
  const missing = path.join(tmp, 'no-gnustep/gnustep-config');
  const configure = (name, extra) =>
    spawnSync('cmake', ['-S', root, '-B', path.join(tmp, name), '-DBUILD_TESTING=OFF', '-DOMBRIX_BENCH=OFF', ...extra], {
      encoding: 'utf8',
      env: installEnvironment(),
    });
  const auto = configure('auto-macos-tree', [`-DGNUSTEP_CONFIG=${missing}`]);
  assert.equal(auto.status, 0, auto.stderr);
  assert.deepEqual(
    auto.stdout.split('\n').filter((line) => /macOS build/.test(line)),
    ['-- ombrix: skipping the macOS build (a Linux app loads the Windows build): missing gnustep-config (Debian package libgnustep-gui-dev)'],
  );
  const help = spawnSync('cmake', ['--build', path.join(tmp, 'auto-macos-tree'), '--target', 'help'], { encoding: 'utf8' });
  const targets = [...help.stdout.matchAll(/^\.\.\. (\S+)$/gm)].map((m) => m[1]);
  assert.ok(targets.includes('ombrix_windows'), targets.join(' '));
  assert.deepEqual(targets.filter((t) => /macos/.test(t)), []);
  const required = configure('required-macos-tree', [`-DGNUSTEP_CONFIG=${missing}`, '-DOMBRIX_MACOS_BUILD=ON']);
  assert.notEqual(required.status, 0);
  assert.match(required.stderr.replace(/\s+/g, ' '), /the macOS build needs gnustep-config \(Debian package libgnustep-gui-dev\)/);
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
    '  - the library libpng (Debian package libpng-dev)',
    '  - the library libturbojpeg (Debian package libturbojpeg0-dev)',
    '  - the library zlib (Debian package zlib1g-dev)',
    '  - the library nlohmann_json (Debian package nlohmann-json3-dev)',
    '  - the library xcb-shm (Debian package libxcb-shm0-dev)',
    '  - the library xcb-ewmh (Debian package libxcb-ewmh-dev)',
  ]) {
    assert.ok(child.stderr.split('\n').includes(line), `${line}\nin\n${child.stderr}`);
  }
  assert.match(child.stderr, /^ombrix: cannot build the native modules; missing:\n/);
  assert.match(child.stderr, /\nInstall with: apt-get install --no-install-recommends cmake make g\+\+ nlohmann-json3-dev .*libgif-dev .*libxcb-icccm4-dev .*libpipewire-0\.3-dev\n$/);
  // The macOS build's packages are not the install's to ask for: without
  // them it leaves that build out.
  assert.doesNotMatch(child.stderr, /clang|gnustep|gobjc/i);
  assert.doesNotMatch(child.stderr, /^\s+at /m, 'no stack trace');
});

test("Node.js's headers are named with libnode-dev when neither node nor node-gyp has them", () => {
  const headers = findNodeHeaders({
    env: { XDG_CACHE_HOME: '/cache' },
    platform: 'linux',
    execPath: '/opt/node/bin/node',
    version: 'v20.11.0',
    exists: () => false,
    installHeaders: () => false,
  });
  assert.equal(headers.includeDirs, undefined);
  const missing = missingPrerequisites({ headers }).filter(([, pkg]) => pkg === 'libnode-dev');
  assert.deepEqual(missing, [
    [
      "Node.js 20.11.0's headers, not beside node (/opt/node/include/node) nor in node-gyp's cache " +
        "(/cache/node-gyp/20.11.0); npm's node-gyp, which fetches them, was not found",
      'libnode-dev',
    ],
  ]);
});

test('the tests need GoogleTest as well', () => {
  const env = { ...process.env, PKG_CONFIG_LIBDIR: path.join(tmp, 'no-such-dir') };
  const names = (tests) => missingPrerequisites({ env, tests }).map(([, pkg]) => pkg);
  assert.ok(!names(false).includes('libgtest-dev'));
  assert.ok(names(true).includes('libgtest-dev'));
  assert.ok(names(true).includes('libgmock-dev'));
});

test("the macOS build's packages: what each missing piece is, and the tests need them where the install does not", () => {
  const gccInclude = '/usr/lib/gcc/x86_64-linux-gnu/12/include';
  const everything = {
    'clang++': 'clang version 14\n',
    'gnustep-config': '/usr/share/GNUstep/Makefiles\n',
    gcc: `${gccInclude}\n`,
    cmake: 'cmake version 3.25.1\n',
    make: '',
    'c++': '',
    'pkg-config': '',
  };
  const objc = `${gccInclude}/objc/objc.h`;
  const cases = [
    [{}, {}, [objc], []],
    [{ 'clang++': undefined }, {}, [objc], ['clang']],
    [{ 'gnustep-config': undefined }, {}, [objc], ['libgnustep-gui-dev']],
    // $GNUSTEP_CONFIG names the one to run, as CMake takes it.
    [{}, { GNUSTEP_CONFIG: '/opt/gnustep/bin/gnustep-config' }, [objc], ['libgnustep-gui-dev']],
    [{ 'gnustep-config': undefined, '/opt/gnustep/bin/gnustep-config': '' }, { GNUSTEP_CONFIG: '/opt/gnustep/bin/gnustep-config' }, [objc], []],
    [{}, {}, [], ['gobjc']],
    [{ gcc: undefined }, {}, [objc], ['gobjc']],
  ];
  for (const [changes, env, files, packages] of cases) {
    const programs = { ...everything, ...changes };
    for (const k of Object.keys(programs)) if (programs[k] === undefined) delete programs[k];
    const context = { env, run: runner(programs), exists: machine(files).exists };
    const label = JSON.stringify([changes, env, files]);
    assert.deepEqual(missingForMacosBuild(context).map(([, pkg]) => pkg), packages, label);
    const install = missingPrerequisites({ platform: 'linux', ...context }).map(([, pkg]) => pkg);
    // (Past the fuzzer's runtime, which these programs do not print.)
    const tests = missingPrerequisites({ platform: 'linux', tests: true, ...context })
      .map(([, pkg]) => pkg)
      .filter((pkg) => pkg !== 'libclang-rt-14-dev');
    assert.deepEqual(install, [], label);
    assert.deepEqual(tests, packages, label);
  }
  assert.equal(
    describeSkippedMacosBuild([['clang++, for the Objective-C++ of the macOS build', 'clang']]),
    'ombrix: skipping the macOS build (ombrix/macos; a Linux app loads the Windows build): missing clang++, for the ' +
      'Objective-C++ of the macOS build (Debian package clang); to build it: apt-get install --no-install-recommends ' +
      'clang libgnustep-gui-dev gobjc, then npm rebuild ombrix',
  );
});

// A machine of files: `exists` answers for the paths given (and for those
// `install` adds), in the platform's own path syntax.
function machine(files) {
  const present = new Set(files);
  const installs = [];
  return {
    installs,
    exists: (file) => present.has(file),
    // node-gyp install: records its arguments and leaves `adds` behind.
    installer: (adds, ok = true) => (execPath, args) => {
      installs.push(args.slice(1));
      for (const file of adds) present.add(file);
      return ok;
    },
  };
}

const winCache = 'C:\\Users\\u\\AppData\\Local\\node-gyp\\Cache';
const winGyp = 'C:\\Program Files\\nodejs\\node_modules\\npm\\node_modules\\node-gyp\\bin\\node-gyp.js';
const macGyp = '/usr/local/lib/node_modules/npm/node_modules/node-gyp/bin/node-gyp.js';

// Each row: the platform, npm's settings, the files there before, what
// node-gyp install adds (undefined: it fails), and what is chosen: from
// where, the include directories, node.lib, and node-gyp's arguments if it
// ran.
const headerCases = [
  {
    name: 'Windows: npm_config_nodedir with an unpacked headers tarball and its node.lib',
    platform: 'win32',
    env: { npm_config_nodedir: 'D:\\headers' },
    files: ['D:\\headers\\include\\node\\node.h', 'D:\\headers\\x64\\node.lib', `${winCache}\\20.11.0\\include\\node\\node.h`],
    from: 'npm_config_nodedir',
    includeDirs: ['D:\\headers\\include\\node'],
    nodeLib: 'D:\\headers\\x64\\node.lib',
  },
  {
    name: 'Windows: npm_config_nodedir naming a built source tree',
    platform: 'win32',
    env: { npm_config_nodedir: 'D:\\node' },
    files: ['D:\\node\\src\\node.h', 'D:\\node\\Release\\node.lib'],
    from: 'npm_config_nodedir',
    includeDirs: ['D:\\node\\src', 'D:\\node\\deps\\v8\\include', 'D:\\node\\deps\\uv\\include'],
    nodeLib: 'D:\\node\\Release\\node.lib',
  },
  {
    name: 'Windows: npm_config_nodedir without node.lib is not used half',
    platform: 'win32',
    env: { npm_config_nodedir: 'D:\\headers' },
    files: ['D:\\headers\\include\\node\\node.h', `${winCache}\\20.11.0\\include\\node\\node.h`, `${winCache}\\20.11.0\\x64\\node.lib`],
    problem: 'node.lib for x64 in npm_config_nodedir (no x64\\node.lib or Release\\node.lib in D:\\headers)',
  },
  {
    name: "Windows: node-gyp's cache, for the 32-bit processor npm asks for",
    platform: 'win32',
    env: { LOCALAPPDATA: 'C:\\Users\\u\\AppData\\Local', npm_config_arch: 'ia32' },
    files: [`${winCache}\\20.11.0\\include\\node\\node.h`, `${winCache}\\20.11.0\\x64\\node.lib`, `${winCache}\\20.11.0\\ia32\\node.lib`],
    from: 'node-gyp',
    includeDirs: [`${winCache}\\20.11.0\\include\\node`],
    nodeLib: `${winCache}\\20.11.0\\ia32\\node.lib`,
  },
  {
    name: "Windows: headers cached without this processor's node.lib are fetched again by npm's node-gyp",
    platform: 'win32',
    env: { LOCALAPPDATA: 'C:\\Users\\u\\AppData\\Local' },
    files: [winGyp, `${winCache}\\20.11.0\\include\\node\\node.h`, `${winCache}\\20.11.0\\ia32\\node.lib`],
    adds: [`${winCache}\\20.11.0\\x64\\node.lib`],
    from: 'node-gyp',
    includeDirs: [`${winCache}\\20.11.0\\include\\node`],
    nodeLib: `${winCache}\\20.11.0\\x64\\node.lib`,
    install: ['install', '--ensure', '--target=20.11.0', '--arch=x64', `--devdir=${winCache}`],
  },
  {
    name: "Windows: node-gyp install failing is named",
    platform: 'win32',
    env: { LOCALAPPDATA: 'C:\\Users\\u\\AppData\\Local' },
    files: [winGyp],
    problem: `Node.js 20.11.0's headers and node.lib, not in node-gyp's cache (${winCache}\\20.11.0); \`node-gyp install\` failed (see above)`,
    install: ['install', '--ensure', '--target=20.11.0', '--arch=x64', `--devdir=${winCache}`],
  },
  {
    name: 'macOS: include/node beside node',
    platform: 'darwin',
    env: {},
    files: ['/usr/local/include/node/node.h', '/Users/u/Library/Caches/node-gyp/20.11.0/include/node/node.h'],
    from: 'beside node',
    includeDirs: ['/usr/local/include/node'],
  },
  {
    name: "macOS: node-gyp's cache, filled by npm's node-gyp where node has no headers beside it",
    platform: 'darwin',
    env: {},
    files: [macGyp],
    adds: ['/Users/u/Library/Caches/node-gyp/20.11.0/include/node/node.h'],
    from: 'node-gyp',
    includeDirs: ['/Users/u/Library/Caches/node-gyp/20.11.0/include/node'],
    install: ['install', '--ensure', '--target=20.11.0', '--arch=x64', '--devdir=/Users/u/Library/Caches/node-gyp'],
  },
  {
    name: "macOS, for Electron: its headers from its server, not the running node's beside it",
    platform: 'darwin',
    env: { npm_config_runtime: 'electron', npm_config_target: '30.0.1', npm_config_arch: 'arm64', npm_config_devdir: '~/.electron-gyp', npm_config_node_gyp: '/gyp/node-gyp.js' },
    files: ['/gyp/node-gyp.js', '/usr/local/include/node/node.h'],
    adds: ['/Users/u/.electron-gyp/30.0.1/include/node/node.h'],
    from: 'node-gyp',
    includeDirs: ['/Users/u/.electron-gyp/30.0.1/include/node'],
    install: ['install', '--ensure', '--target=30.0.1', '--arch=arm64', '--devdir=/Users/u/.electron-gyp', '--dist-url=https://electronjs.org/headers'],
  },
  {
    name: 'Windows, for Electron: npm_config_disturl as given',
    platform: 'win32',
    env: { LOCALAPPDATA: 'C:\\Users\\u\\AppData\\Local', npm_config_runtime: 'electron', npm_config_target: 'v30.0.1', npm_config_disturl: 'https://mirror.example/electron' },
    files: [winGyp],
    adds: [`${winCache}\\30.0.1\\include\\node\\node.h`, `${winCache}\\30.0.1\\x64\\node.lib`],
    from: 'node-gyp',
    includeDirs: [`${winCache}\\30.0.1\\include\\node`],
    nodeLib: `${winCache}\\30.0.1\\x64\\node.lib`,
    install: ['install', '--ensure', '--target=30.0.1', '--arch=x64', `--devdir=${winCache}`, '--dist-url=https://mirror.example/electron'],
  },
];

for (const c of headerCases) {
  test(`headers: ${c.name}`, () => {
    const m = machine(c.files);
    const windows = c.platform === 'win32';
    const headers = findNodeHeaders({
      env: c.env,
      platform: c.platform,
      execPath: windows ? 'C:\\Program Files\\nodejs\\node.exe' : '/usr/local/bin/node',
      homedir: windows ? 'C:\\Users\\u' : '/Users/u',
      version: 'v20.11.0',
      arch: 'x64',
      exists: m.exists,
      installHeaders: m.installer(c.adds || [], c.adds !== undefined),
    });
    assert.deepEqual(
      { from: headers.from, includeDirs: headers.includeDirs, nodeLib: headers.nodeLib, problem: headers.problem },
      { from: c.from, includeDirs: c.includeDirs, nodeLib: c.nodeLib, problem: c.problem },
    );
    assert.deepEqual(m.installs, c.install ? [c.install] : []);
  });
}

// Programs as a machine has them: `programs` maps a command to its
// standard output, or to a function of its arguments giving it; absent
// commands do not start.
function runner(programs) {
  return (command, args) => {
    if (!(command in programs)) return { status: null, stdout: '' };
    const out = programs[command];
    return { status: 0, stdout: typeof out === 'function' ? out(args) : out };
  };
}

const vswhere = 'C:\\Program Files (x86)\\Microsoft Visual Studio\\Installer\\vswhere.exe';
const cmake = { cmake: 'cmake version 3.28.1\n' };
// vswhere for an installation of `version` with `components`: the path
// when it is within the version range asked for ("[16.0," means 16.0 or
// later) and has every component asked for, else nothing.
function vswhereWith(components, version = 17.8) {
  return (args) => {
    const asked = args.slice(args.indexOf('-requires') + 1, args.indexOf('-property'));
    const range = args.includes('-version') ? /^\[(\d+(?:\.\d+)?),$/.exec(args[args.indexOf('-version') + 1]) : null;
    const inRange = !args.includes('-version') || (range !== null && version >= Number(range[1]));
    return inRange && asked.every((c) => components.includes(c)) ? 'C:\\BuildTools\r\n' : '';
  };
}
const vcTools = 'Microsoft.VisualStudio.Component.VC.Tools.x86.x64';
const atl = 'Microsoft.VisualStudio.Component.VC.ATL';

const prerequisiteCases = [
  {
    name: 'Windows with nothing installed',
    platform: 'win32',
    programs: {},
    files: [],
    lines: [
      '  - cmake 3.20 or later: https://cmake.org/download/ or: winget install Kitware.CMake',
      '  - a Visual Studio C++ toolchain (MSVC, the Windows SDK and ATL): Visual Studio 2019 or later, or its Build Tools, ' +
        'with "Desktop development with C++" and "C++ ATL": https://visualstudio.microsoft.com/downloads/ or: ' +
        'winget install Microsoft.VisualStudio.2022.BuildTools --override "--add Microsoft.VisualStudio.Workload.VCTools ' +
        `--add ${atl} --includeRecommended --passive"`,
    ],
  },
  {
    name: 'Windows with an old CMake and Visual Studio without ATL',
    platform: 'win32',
    programs: { cmake: 'cmake version 3.16.3\n', [vswhere]: vswhereWith([vcTools]) },
    files: [vswhere],
    lines: [
      '  - cmake 3.20 or later (found 3.16): https://cmake.org/download/ or: winget install Kitware.CMake',
      `  - Visual Studio's ATL (atlimage.h): add "C++ ATL for latest build tools" (${atl}) in the Visual Studio Installer`,
    ],
  },
  {
    name: 'Windows with Visual Studio 2017 alone, too old for the host headers',
    platform: 'win32',
    programs: { ...cmake, [vswhere]: vswhereWith([vcTools, atl], 15.9) },
    files: [vswhere],
    lines: [
      '  - a Visual Studio C++ toolchain (MSVC, the Windows SDK and ATL): Visual Studio 2019 or later, or its Build Tools, ' +
        'with "Desktop development with C++" and "C++ ATL": https://visualstudio.microsoft.com/downloads/ or: ' +
        'winget install Microsoft.VisualStudio.2022.BuildTools --override "--add Microsoft.VisualStudio.Workload.VCTools ' +
        `--add ${atl} --includeRecommended --passive"`,
    ],
  },
  {
    name: 'Windows with CMake and Visual Studio with ATL',
    platform: 'win32',
    programs: { ...cmake, [vswhere]: vswhereWith([vcTools, atl]) },
    files: [vswhere],
    lines: [],
  },
  {
    name: 'Windows: a Developer Command Prompt with ATL, and no vswhere',
    platform: 'win32',
    env: { VCToolsInstallDir: 'C:\\VS\\VC\\Tools\\MSVC\\14.38.33130\\' },
    programs: cmake,
    files: ['C:\\VS\\VC\\Tools\\MSVC\\14.38.33130\\atlmfc\\include\\atlimage.h'],
    lines: [],
  },
  {
    name: 'Windows: a Developer Command Prompt without ATL',
    platform: 'win32',
    env: { VCToolsInstallDir: 'C:\\VS\\VC\\Tools\\MSVC\\14.38.33130\\' },
    programs: cmake,
    files: [],
    lines: [`  - Visual Studio's ATL (atlimage.h): add "C++ ATL for latest build tools" (${atl}) in the Visual Studio Installer`],
  },
  {
    name: 'macOS without CMake or the Command Line Tools',
    platform: 'darwin',
    programs: {},
    files: [],
    lines: [
      '  - cmake 3.20 or later: brew install cmake, or https://cmake.org/download/',
      '  - the Command Line Tools (clang and the macOS SDK): xcode-select --install',
    ],
  },
  {
    name: 'macOS with both',
    platform: 'darwin',
    programs: { ...cmake, 'xcode-select': '/Library/Developer/CommandLineTools\n' },
    files: [],
    lines: [],
  },
];

for (const c of prerequisiteCases) {
  test(`prerequisites: ${c.name}`, () => {
    const m = machine(c.files);
    // Nothing of Linux's list is asked for, whatever the machine has.
    const missing = missingPrerequisites({ platform: c.platform, env: c.env || {}, tests: true, run: runner(c.programs), exists: m.exists });
    if (c.lines.length === 0) {
      assert.deepEqual(missing, []);
      return;
    }
    assert.equal(describeMissing(missing, c.platform), ['ombrix: cannot build the native modules; missing:', ...c.lines].join('\n'));
  });
}

// The pkg-config modules the CMake files ask for, read from them: each
// module with whether only the tests and benchmarks ask for it.
function cmakePkgConfigModules() {
  const modules = new Map();
  const walk = (dir) => {
    for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
      if (['node_modules', 'build', '.git'].includes(entry.name)) continue;
      const file = path.join(dir, entry.name);
      if (entry.isDirectory()) walk(file);
      else if (entry.name === 'CMakeLists.txt' || entry.name.endsWith('.cmake')) {
        const text = fs.readFileSync(file, 'utf8').replace(/#.*$/gm, '');
        const rel = path.relative(root, file);
        const onlyTests = /^(tests|bench)\//.test(rel);
        const asked = [];
        for (const [, args] of text.matchAll(/pkg_check_modules\(([^)]*)\)/g)) {
          asked.push(...args.split(/\s+/).filter(Boolean).slice(1).filter((w) => !/^(REQUIRED|QUIET|IMPORTED_TARGET|GLOBAL)$/.test(w)));
        }
        for (const [, args] of text.matchAll(/pkg_get_variable\(([^)]*)\)/g)) asked.push(args.split(/\s+/).filter(Boolean)[1]);
        for (const m of asked) modules.set(m, (modules.get(m) ?? true) && onlyTests);
      }
    }
  };
  walk(root);
  return modules;
}

test('every pkg-config module the build asks for is checked first, named with a package the setup installs and the README lists', () => {
  const modules = cmakePkgConfigModules();
  assert.ok(modules.has('xcb') && modules.has('wayland-server'), JSON.stringify([...modules]));
  // A machine with every program and no pkg-config module at all.
  const run = (command, args) => {
    if (command === 'pkg-config' && args[0] === '--exists') return { status: 1, stdout: '' };
    return { status: 0, stdout: command === 'cmake' ? 'cmake version 3.25.1\n' : '/usr/lib/found\n' };
  };
  const missing = missingPrerequisites({ platform: 'linux', env: {}, tests: true, run, exists: () => true });
  const named = new Map(missing.map(([what, pkg]) => [/^the library (.+)$/.exec(what)?.[1], pkg]));
  const setup = new Set(fs.readFileSync(path.join(root, 'scripts/debian-packages.txt'), 'utf8').split('\n').map((l) => l.trim()));
  const readme = fs.readFileSync(path.join(root, 'README.md'), 'utf8');
  const aptLine = /```sh\napt-get install --no-install-recommends cmake[^`]*?\n#/.exec(readme)[0].split(/[\s\\]+/);
  const faults = [];
  for (const [module, onlyTests] of modules) {
    const pkg = named.get(module);
    if (!pkg) faults.push(`${module}: not checked before the build`);
    else if (!setup.has(pkg)) faults.push(`${module}: ${pkg} not in scripts/debian-packages.txt`);
    else if (!onlyTests && !aptLine.includes(pkg)) faults.push(`${module}: ${pkg} not in the README's apt-get line`);
  }
  assert.deepEqual(faults, []);
});

test("a Windows or macOS install's missing headers are named with how npm gets them", () => {
  const missing = missingPrerequisites({
    platform: 'darwin',
    env: {},
    run: runner({ ...cmake, 'xcode-select': '/Library/Developer/CommandLineTools\n' }),
    headers: { problem: "Node.js 20.11.0's headers, not beside node (/usr/local/include/node) nor in node-gyp's cache (/c/20.11.0)" },
  });
  assert.equal(
    describeMissing(missing, 'darwin'),
    'ombrix: cannot build the native modules; missing:\n' +
      "  - Node.js 20.11.0's headers, not beside node (/usr/local/include/node) nor in node-gyp's cache (/c/20.11.0): " +
      'npm fetches them with node-gyp when it can reach the headers server; or set npm_config_nodedir',
  );
});

test('an npm_config_nodedir without headers is named with how to mend it, on Linux and on Windows', () => {
  const headers = findNodeHeaders({ env: { npm_config_nodedir: '/no/such/dir' }, platform: 'linux', exists: () => false });
  const linux = missingPrerequisites({ platform: 'linux', env: {}, run: runner({}), headers });
  const how = 'point npm_config_nodedir at an unpacked headers tarball or a Node.js source tree, or unset it';
  assert.match(
    describeMissing(linux, 'linux'),
    new RegExp(
      `\\n  - Node\\.js [\\d.]+'s headers in npm_config_nodedir \\(no include/node/node\\.h or src/node\\.h in /no/such/dir\\): ${how}\\n` +
        'Install with: apt-get install --no-install-recommends cmake make g\\+\\+ ',
    ),
  );
  // Nothing else missing: no apt-get line.
  assert.equal(
    describeMissing(missingPrerequisites({ platform: 'linux', env: {}, run: () => ({ status: 0, stdout: 'cmake version 3.25.1' }), exists: () => true, headers }), 'linux'),
    `ombrix: cannot build the native modules; missing:\n  - ${headers.problem}: ${how}`,
  );
  const windows = missingPrerequisites({
    platform: 'win32',
    env: { VCToolsInstallDir: 'C:\\VC\\' },
    run: runner(cmake),
    exists: () => true,
    headers: findNodeHeaders({ env: { npm_config_nodedir: 'D:\\h' }, platform: 'win32', arch: 'x64', exists: (f) => f === 'D:\\h\\include\\node\\node.h' }),
  });
  assert.deepEqual(windows, [['node.lib for x64 in npm_config_nodedir (no x64\\node.lib or Release\\node.lib in D:\\h)', how]]);
});

// A headers directory as an unpacked tarball holds it (include/node), for
// `modules` (NODE_MODULE_VERSION) of Node.js `version`.
function headersDir(name, modules, version = '10.24.1') {
  const dir = path.join(tmp, name);
  fs.mkdirSync(path.join(dir, 'include/node'), { recursive: true });
  fs.writeFileSync(path.join(dir, 'include/node/node.h'), '');
  const [major, minor, patch] = version.split('.');
  fs.writeFileSync(
    path.join(dir, 'include/node/node_version.h'),
    `#define NODE_MAJOR_VERSION ${major}\n#define NODE_MINOR_VERSION ${minor}\n#define NODE_PATCH_VERSION ${patch}\n` +
      '#if defined(NODE_EMBEDDER_MODULE_VERSION)\n#define NODE_MODULE_VERSION NODE_EMBEDDER_MODULE_VERSION\n#else\n' +
      `#define NODE_MODULE_VERSION ${modules}\n#endif\n`,
  );
  return dir;
}

test("headers of another module version than the running node's stop the build, naming both, their origin and the fix", () => {
  const node10 = headersDir('node-10-headers', 64);
  const running = Number(process.versions.modules);
  const mismatch = (env, options = {}) => headersMismatch(findNodeHeaders({ env, exists: fs.existsSync }), { env, ...options });
  const unset =
    "(an empty --nodedir= on npm's command line unsets the setting; an empty npm_config_nodedir= in the environment " +
    'does not, as npm ignores it; npm config delete nodedir drops it from .npmrc for good)';
  const first =
    `ombrix: the headers in ${node10}/include/node, from npm's nodedir setting (npm_config_nodedir=${node10}), are for ` +
    `NODE_MODULE_VERSION 64 (Node.js 10.24.1), but the node running this build (${process.execPath}, Node.js ` +
    `${process.version.slice(1)}) loads NODE_MODULE_VERSION ${running}: a module built against them would not load.`;
  assert.equal(mismatch({ npm_config_nodedir: node10 }), [first, 'Build for this node with: npm install --nodedir=', unset].join('\n'));
  // Installed in an app: the rebuild as it was, or the install that failed
  // (npm takes the package out again).
  const app = { root: '/app/node_modules/ombrix' };
  assert.match(
    mismatch({ npm_config_nodedir: node10, npm_command: 'rebuild' }, app),
    /\nBuild for this node with: npm rebuild ombrix --nodedir=\n/,
  );
  assert.match(
    mismatch({ npm_config_nodedir: node10, npm_command: 'ci' }, app),
    /\nBuild for this node: run the same npm ci again with --nodedir= added \(npm took the package out again\), as in: npm install ombrix --nodedir=\n/,
  );
  // Installed from a tarball or a directory, the example names that, not a
  // package of the registry that the name may lead to.
  for (const [resolved, spec] of [
    ['file:/tmp/ombrix-0.1.0.tgz', 'file:/tmp/ombrix-0.1.0.tgz'],
    ['file:../ombrix', 'file:../ombrix'],
    ['https://registry.npmjs.org/ombrix/-/ombrix-0.1.0.tgz', 'ombrix'],
  ]) {
    const message = mismatch({ npm_config_nodedir: node10, npm_command: 'install', npm_package_resolved: resolved }, app);
    assert.ok(message.includes(`, as in: npm install ${spec} --nodedir=\n`), message);
  }
  // Headers of the running node's module version, from anywhere.
  const same = headersDir('same-headers', running, '99.0.0');
  assert.equal(mismatch({ npm_config_nodedir: same }), undefined);
  // An empty setting is none: the headers beside the running node.
  assert.equal(findNodeHeaders({ env: { npm_config_nodedir: '' } }).from, 'beside node');
  assert.equal(mismatch({ npm_config_nodedir: '' }), undefined);
  // A target named as Electron's tools name it has a module version of its
  // own, which its headers carry.
  for (const env of [
    { npm_config_runtime: 'electron', npm_config_target: '30.0.1' },
    { npm_config_target: '10.24.1' },
  ]) {
    assert.equal(mismatch({ ...env, npm_config_nodedir: node10 }), undefined, JSON.stringify(env));
  }
  // Headers beside node or in node-gyp's cache that are another line's are
  // named the same way, with their own fix.
  const beside = headersMismatch(
    { target: { running: true }, includeDirs: [`${node10}/include/node`], from: 'beside node' },
    { execPath: '/opt/node-22/bin/node', version: 'v22.24.0', modules: '127' },
  );
  assert.equal(
    beside,
    `ombrix: the headers in ${node10}/include/node, from beside the running node, are for NODE_MODULE_VERSION 64 ` +
      '(Node.js 10.24.1), but the node running this build (/opt/node-22/bin/node, Node.js 22.24.0) loads ' +
      'NODE_MODULE_VERSION 127: a module built against them would not load.\n' +
      "Build for this node with: npm install --nodedir=DIR, DIR holding this node's headers (include/node/node.h)",
  );
});

test('the install script stops before building when npm_config_nodedir names another line, from npm and without it', () => {
  const node10 = headersDir('node-10-install', 64);
  const env = { ...process.env, npm_config_nodedir: node10 };
  const child = spawnSync(process.execPath, [path.join(root, 'scripts/build.js')], { env, encoding: 'utf8' });
  assert.equal(child.status, 1);
  assert.equal(child.stdout, '', 'CMake never ran');
  assert.match(child.stderr, /^ombrix: the headers in .*, from npm's nodedir setting .* are for NODE_MODULE_VERSION 64 \(Node\.js 10\.24\.1\)/);
  assert.match(child.stderr, /\nBuild for this node with: npm install --nodedir=\n/);
  assert.doesNotMatch(child.stderr, /^\s+at /m, 'no stack trace');

  // Through npm, with nodedir in a project's .npmrc, as an app's install
  // meets it.
  const app = fs.mkdtempSync(path.join(tmp, 'npmrc-app-'));
  fs.writeFileSync(path.join(app, 'package.json'), JSON.stringify({ name: 'npmrc-app', version: '1.0.0', scripts: { install: `node ${JSON.stringify(path.join(root, 'scripts/build.js'))}` } }));
  fs.writeFileSync(path.join(app, '.npmrc'), `nodedir=${node10}\n`);
  const npmEnv = { ...process.env };
  for (const key of Object.keys(npmEnv)) if (/^npm_/i.test(key)) delete npmEnv[key];
  const npm = spawnSync('npm', ['run', 'install', '--silent'], { cwd: app, env: npmEnv, encoding: 'utf8' });
  assert.notEqual(npm.status, 0);
  assert.match(npm.stderr, new RegExp(`ombrix: the headers in ${node10}/include/node, from npm's nodedir setting`));
});

test("the configure arguments: Visual Studio's platform or Apple's architecture for the target's processor, and the headers found", () => {
  const headers = { includeDirs: ['C:\\h\\src', 'C:\\h\\deps\\v8\\include'], nodeLib: 'C:\\h\\Release\\node.lib' };
  const cases = [
    ['win32', 'ia32', {}, ['-A', 'Win32']],
    ['win32', 'x64', { CMAKE_GENERATOR: 'Visual Studio 17 2022' }, ['-A', 'x64']],
    ['win32', 'arm64', {}, ['-A', 'ARM64']],
    // Ninja takes the processor from the Developer Command Prompt's compiler.
    ['win32', 'ia32', { CMAKE_GENERATOR: 'Ninja' }, []],
    ['darwin', 'x64', {}, ['-DCMAKE_OSX_ARCHITECTURES=x86_64']],
    ['darwin', 'arm64', {}, ['-DCMAKE_OSX_ARCHITECTURES=arm64']],
  ];
  for (const [platform, arch, env, expected] of cases) {
    const args = configureArgs('build', { platform, arch, env, headers, tests: true });
    // Past the source and build directories, and the settings every tree has.
    const own = args.slice(4).filter((a) => !/^-D(CMAKE_BUILD_TYPE|NODE_EXECUTABLE|OMBRIX_DESKTOP_PREBUILT)=/.test(a));
    assert.deepEqual(own, [...expected, '-DNODE_INCLUDE_DIR=C:/h/src;C:/h/deps/v8/include', '-DNODE_LIB=C:/h/Release/node.lib'], `${platform} ${arch}`);
  }
});

test('npm_config_nodedir reaches CMake, through the install script and in its own fallback', () => {
  // A headers directory as a tarball unpacks: include/node.
  const nodedir = path.join(tmp, 'nodedir');
  fs.mkdirSync(path.join(nodedir, 'include'), { recursive: true });
  fs.symlinkSync(path.resolve(process.execPath, '../../include/node'), path.join(nodedir, 'include/node'));
  const headers = findNodeHeaders({ env: { npm_config_nodedir: nodedir } });
  assert.deepEqual(headers.includeDirs, [path.join(nodedir, 'include/node')]);
  const dir = path.join(tmp, 'nodedir-tree');
  const configure = spawnSync('cmake', configureArgs(dir, { headers }), { encoding: 'utf8' });
  assert.equal(configure.status, 0, configure.stderr);
  const cache = fs.readFileSync(path.join(dir, 'CMakeCache.txt'), 'utf8');
  assert.match(cache, new RegExp(`^NODE_INCLUDE_DIR:STRING=${path.join(nodedir, 'include/node')}$`, 'm'));

  // Configured by hand, CMake looks in npm_config_nodedir itself.
  const empty = path.join(tmp, 'empty-nodedir');
  fs.mkdirSync(empty);
  const byHand = spawnSync('cmake', ['-S', root, '-B', path.join(tmp, 'by-hand-tree')], {
    encoding: 'utf8',
    env: { ...process.env, npm_config_nodedir: empty },
  });
  assert.notEqual(byHand.status, 0);
  assert.match(byHand.stderr.replace(/\s+/g, ' '), new RegExp(`\\(node\\.h\\) not found in ${empty}/include/node:`));
  // An empty one is unset: the headers beside the running node.
  const unset = spawnSync('cmake', ['-S', root, '-B', path.join(tmp, 'unset-nodedir-tree'), '-DBUILD_TESTING=OFF', '-DOMBRIX_BENCH=OFF'], {
    encoding: 'utf8',
    env: installEnvironment({ npm_config_nodedir: '' }),
  });
  assert.equal(unset.status, 0, unset.stderr);
});

test('ombrix/macos on Windows and ombrix/windows on macOS say which platform the build is for', () => {
  assert.throws(() => loadBinding('macos', 'macOS build', 'win32'), {
    message: 'ombrix: the macOS build is for macOS, and is not built on Windows: use ombrix/windows, or ombrix, which loads the build for this platform.',
  });
  assert.throws(() => loadBinding('windows', 'Windows build', 'darwin'), {
    message: 'ombrix: the Windows build is for Windows, and is not built on macOS: use ombrix/macos, or ombrix, which loads the build for this platform.',
  });
  // Each loads on its own platform, and both on Linux (here, from the tree
  // the tests build).
  if (process.env.OMBRIX_BUILD_DIR === undefined || path.resolve(process.env.OMBRIX_BUILD_DIR) === path.join(root, 'build/release')) {
    for (const [build, platform] of [['windows', 'win32'], ['macos', 'darwin'], ['windows', 'linux'], ['macos', 'linux']]) {
      assert.equal(typeof loadBinding(build, build, platform).CaptureScreenSync, 'function', `${build} on ${platform}`);
    }
  }
});

test("headers missing beside node are installed by npm's own node-gyp into its cache, and CMake takes them from there", (t) => {
  const nodeGyp = [process.env.npm_config_node_gyp, path.resolve(process.execPath, '../../lib/node_modules/npm/node_modules/node-gyp/bin/node-gyp.js')].find(
    (f) => f && fs.existsSync(f),
  );
  if (!nodeGyp) {
    t.skip("npm's node-gyp not found");
    return;
  }
  // A node with no headers beside it, and the headers as a local tarball
  // (node-gyp's --tarball), so that nothing is downloaded.
  const prefix = fs.mkdtempSync(path.join(tmp, 'bare-node-'));
  fs.mkdirSync(path.join(prefix, 'bin'));
  fs.symlinkSync(process.execPath, path.join(prefix, 'bin/node'));
  const version = process.version.slice(1);
  const staging = path.join(prefix, 'staging', `node-v${version}`, 'include');
  fs.mkdirSync(staging, { recursive: true });
  fs.symlinkSync(path.resolve(process.execPath, '../../include/node'), path.join(staging, 'node'));
  const tarball = path.join(prefix, 'headers.tar.gz');
  assert.equal(spawnSync('tar', ['-czhf', tarball, '-C', path.join(prefix, 'staging'), `node-v${version}`]).status, 0);

  const devDir = path.join(prefix, 'node-gyp-cache');
  const headers = findNodeHeaders({
    env: { PATH: process.env.PATH, npm_config_node_gyp: nodeGyp, npm_config_devdir: devDir },
    execPath: path.join(prefix, 'bin/node'),
    installHeaders: (execPath, args, env) => runNodeGypInstall(execPath, args.concat([`--tarball=${tarball}`, '--loglevel=silent']), env),
  });
  assert.equal(headers.from, 'node-gyp', headers.problem);
  assert.deepEqual(headers.includeDirs, [path.join(devDir, version, 'include/node')]);
  assert.ok(fs.existsSync(path.join(devDir, version, 'include/node/v8.h')));

  const dir = path.join(tmp, 'node-gyp-tree');
  const configure = spawnSync('cmake', configureArgs(dir, { headers }), { encoding: 'utf8' });
  assert.equal(configure.status, 0, configure.stderr);
});

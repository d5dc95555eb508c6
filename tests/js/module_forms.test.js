'use strict';
// The package's entry points as an app sees them: ES module named imports,
// the promise form, the TypeScript declarations, and what they say when a
// build cannot be loaded.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { tmp, writeScene } = require('./helpers');
const { root } = require('../../scripts/build');
const sharp = require('sharp');

const scene = {
  screen: { left: -2, top: 0, width: 6, height: 3, background: [9, 8, 7] },
  windows: [{ className: 'Note', left: 0, top: 0, width: 2, height: 2, color: [200, 30, 30] }],
};

// Runs an ES module body in the package's directory, so that `ombrix`
// resolves to this package by its own name; returns the JSON line it
// printed (a collected capture may print its finaliser's line after it).
function runModule(body, desktop = scene) {
  const child = spawnSync(process.execPath, ['--input-type=module', '-e', body], {
    cwd: root,
    env: { ...process.env, OMBRIX_DESKTOP: writeScene(desktop) },
    encoding: 'utf8',
  });
  assert.equal(child.status, 0, child.stderr);
  return JSON.parse(child.stdout.split('\n').find((line) => line.startsWith('{')));
}

test('named imports are the functions that require gives, for every entry point', () => {
  const result = runModule(`
    import { createRequire } from 'node:module';
    import * as windows from 'ombrix/windows';
    import * as macos from 'ombrix/macos';
    import * as host from 'ombrix';
    import * as promises from 'ombrix/promises';
    import * as desktop from 'ombrix/desktop';
    const require = createRequire(import.meta.url);
    const same = (esm, cjs) =>
      Object.keys(cjs).every((k) => esm[k] === cjs[k]) && esm.default === cjs;
    console.log(JSON.stringify({
      windows: Object.keys(windows).filter((k) => k !== 'default'),
      macos: Object.keys(macos).filter((k) => k !== 'default'),
      host: Object.keys(host).filter((k) => k !== 'default'),
      promises: Object.keys(promises),
      desktop: Object.keys(desktop).filter((k) => k !== 'default'),
      desktopRequired: Object.keys(require('ombrix/desktop')).sort(),
      sameDesktop: same(desktop, require('ombrix/desktop')),
      sameWindows: same(windows, require('ombrix/windows')),
      sameMacos: same(macos, require('ombrix/macos')),
      sameHost: same(host, require('ombrix')),
      samePromises: promises.captureScreen === require('ombrix/promises').captureScreen,
    }));`);
  const nine = [
    'CaptureScreen',
    'CaptureScreenSync',
    'FreeCaptureData',
    'GetDesktopWindowBounds',
    'GetVirtualScreenRect',
    'GetVirtualScreenSize',
    'SaveImage',
    'SetWindowOpacity',
    'SetWindowRect',
  ];
  const { desktop, desktopRequired, ...rest } = result;
  assert.deepEqual(desktop, desktopRequired);
  assert.ok(desktop.includes('watch') && desktop.includes('Frame'), String(desktop));
  assert.deepEqual(rest, {
    windows: nine,
    macos: ['CaptureScreenSync', 'GetDesktopWindowBounds'],
    host: nine,
    promises: ['captureScreen'],
    sameDesktop: true,
    sameWindows: true,
    sameMacos: true,
    sameHost: true,
    samePromises: true,
  });
});

test('an ES module imports a named function and calls it', () => {
  const result = runModule(`
    import { CaptureScreenSync, GetVirtualScreenRect, FreeCaptureData } from 'ombrix/windows';
    const rect = GetVirtualScreenRect();
    const pixels = [...CaptureScreenSync().subarray(0, 12)];
    FreeCaptureData();
    console.log(JSON.stringify({ rect, pixels }));`);
  assert.deepEqual(result, {
    rect: [-2, 0, 6, 3],
    pixels: [9, 8, 7, 255, 9, 8, 7, 255, 200, 30, 30, 255],
  });
});

test("captureScreen resolves to the capture's Buffer, owning its bytes", () => {
  const result = runModule(`
    import { captureScreen } from 'ombrix/promises';
    import { CaptureScreenSync, FreeCaptureData } from 'ombrix/windows';
    const expected = Buffer.from(CaptureScreenSync());
    FreeCaptureData();
    const pixels = await captureScreen();
    FreeCaptureData();
    console.log(JSON.stringify({ isBuffer: Buffer.isBuffer(pixels), equal: pixels.equals(expected), length: pixels.length }));`);
  assert.deepEqual(result, { isBuffer: true, equal: true, length: 6 * 3 * 4 });
});

test('captureScreen rejects with the Error that the callback receives', () => {
  const result = runModule(
    `
    import { captureScreen } from 'ombrix/promises';
    import { CaptureScreen } from 'ombrix/windows';
    const fromCallback = await new Promise((resolve) => CaptureScreen(resolve));
    const captureHere = () => captureScreen();
    const rejected = await captureHere().then(() => 'resolved', (e) => e);
    console.log(JSON.stringify({
      isError: rejected instanceof Error,
      name: rejected.name,
      message: rejected.message,
      same: rejected.message === fromCallback.message && rejected.constructor === fromCallback.constructor,
      // It names the call that began it: an unhandled rejection says where.
      where: /^Error: the screen capture failed\\n\\s+at captureHere /.test(rejected.stack),
    }));`,
    { ...scene, faults: { fail: ['BitBlt'] } },
  );
  assert.deepEqual(result, { isError: true, name: 'Error', message: 'the screen capture failed', same: true, where: true });
});

test('the BMP helper loads from the package both ways and makes an image SaveImage takes', async () => {
  const out = path.join(tmp, 'helper.jpg');
  const halves = {
    screen: { width: 64, height: 32, background: [0, 0, 200] },
    windows: [{ left: 0, top: 0, width: 32, height: 32, color: [200, 30, 30] }],
  };
  const result = runModule(
    `
    import { createRequire } from 'node:module';
    import { captureToBmp } from 'ombrix/examples/capture_to_bmp.js';
    import { CaptureScreenSync, FreeCaptureData, SaveImage } from 'ombrix/windows';
    const required = createRequire(import.meta.url)('ombrix/examples/capture_to_bmp.js');
    const bmp = captureToBmp(CaptureScreenSync(), 64, 32);
    FreeCaptureData();
    console.log(JSON.stringify({
      same: required.captureToBmp === captureToBmp,
      head: bmp.toString('latin1', 0, 2),
      length: bmp.length,
      saved: SaveImage(${JSON.stringify(out)}, bmp),
    }));`,
    halves,
  );
  assert.deepEqual(result, { same: true, head: 'BM', length: 66 + 64 * 32 * 4, saved: true });
  const { data, info } = await sharp(out).raw().toBuffer({ resolveWithObject: true });
  assert.deepEqual([info.width, info.height], [64, 32]);
  // Red on the left half, blue on the right, within JPEG's loss.
  const at = (x, y) => [...data.subarray((y * 64 + x) * 3, (y * 64 + x) * 3 + 3)];
  const near = (got, want) => got.every((v, i) => Math.abs(v - want[i]) <= 24);
  assert.ok(near(at(8, 16), [200, 30, 30]), String(at(8, 16)));
  assert.ok(near(at(56, 16), [0, 0, 200]), String(at(56, 16)));
});

test('the declarations check a typed example (tsc --noEmit)', () => {
  const tsc = path.join(root, 'node_modules/typescript/bin/tsc');
  const child = spawnSync(process.execPath, [tsc, '--noEmit', '-p', path.join(root, 'tests/types/tsconfig.json')], {
    encoding: 'utf8',
  });
  assert.equal(child.status, 0, child.stdout + child.stderr);
});

test("ombrix/desktop's declarations, both forms, declare exactly the values the module exports", () => {
  const ts = require('typescript');
  const files = ['desktop.d.ts', 'desktop.d.mts'].map((f) => path.join(root, f));
  const program = ts.createProgram(files, {
    noEmit: true,
    strict: true,
    module: ts.ModuleKind.Node16,
    moduleResolution: ts.ModuleResolutionKind.Node16,
    types: ['node'],
  });
  const checker = program.getTypeChecker();
  // The names a file exports that are values (functions, classes,
  // constants), not types alone.
  const valuesOf = (file) => {
    const exports = checker.getExportsOfModule(checker.getSymbolAtLocation(program.getSourceFile(file)));
    const value = (s) => ((s.flags & ts.SymbolFlags.Alias ? checker.getAliasedSymbol(s) : s).flags & ts.SymbolFlags.Value) !== 0;
    return exports.filter(value).map((s) => s.name).sort();
  };
  const { moduleOver } = require('../../desktop/module');
  const exported = Object.keys(moduleOver({})).sort();
  assert.deepEqual(valuesOf(files[0]), exported);
  assert.deepEqual(valuesOf(files[1]), [...exported, 'default'].sort());
});

test("the objects ombrix/desktop gives have exactly the fields its declarations name", async () => {
  const ts = require('typescript');
  const file = path.join(root, 'desktop.d.ts');
  const program = ts.createProgram([file], {
    noEmit: true,
    strict: true,
    module: ts.ModuleKind.Node16,
    moduleResolution: ts.ModuleResolutionKind.Node16,
    types: ['node'],
  });
  const checker = program.getTypeChecker();
  const exports = checker.getExportsOfModule(checker.getSymbolAtLocation(program.getSourceFile(file)));
  const typeOf = (name) => checker.getDeclaredTypeOfSymbol(exports.find((s) => s.name === name));
  // The data fields a type declares (methods left out), sorted.
  const fieldsOf = (type) =>
    checker.getPropertiesOfType(type)
      .filter((p) => !(p.flags & ts.SymbolFlags.Method))
      .map((p) => p.name)
      .sort();
  const appType = checker.getTypeOfSymbolAtLocation(checker.getPropertyOfType(typeOf('Window'), 'app'), program.getSourceFile(file));
  const declared = {
    capabilities: fieldsOf(typeOf('Capabilities')),
    monitor: fieldsOf(typeOf('Monitor')),
    window: fieldsOf(typeOf('Window')),
    app: fieldsOf(appType),
    frame: fieldsOf(typeOf('Frame')),
    watchFrame: fieldsOf(typeOf('WatchFrame')),
  };
  const desk = {
    version: 2,
    screen: { width: 8, height: 4, background: [1, 2, 3] },
    monitors: [{ name: 'Main', left: 0, top: 0, width: 8, height: 4, primary: true }],
    windows: [{ handle: 0x10002, title: 'a', left: 0, top: 0, width: 2, height: 2, color: [9, 9, 9] }],
  };
  const given = runModule(
    `
    import * as desktop from 'ombrix/desktop';
    const keys = (o) => Object.keys(o).sort();
    const [w] = desktop.listWindowsSync();
    const it = desktop.watch();
    const { value } = await it.next();
    it.close();
    console.log(JSON.stringify({
      capabilities: keys(desktop.capabilities()),
      monitor: keys(desktop.listMonitors()[0]),
      window: keys(w),
      app: keys(w.app),
      frame: keys(desktop.captureSync()),
      watchFrame: keys(value),
    }));`,
    desk,
  );
  assert.deepEqual(given, declared);
});

test('an entry point whose build is missing says how to build it', () => {
  const dir = fs.mkdtempSync(path.join(tmp, 'unbuilt-'));
  for (const file of ['index.js', 'windows.js', 'macos.js', 'load_binding.js']) {
    fs.copyFileSync(path.join(root, file), path.join(dir, file));
  }
  for (const [entry, label, build] of [
    ['windows.js', 'Windows build', 'windows'],
    ['macos.js', 'macOS build', 'macos'],
    ['index.js', 'Windows build', 'windows'],
  ]) {
    const file = path.join(dir, 'build/release/lib', build, 'binding.node');
    assert.throws(
      () => require(path.join(dir, entry)),
      (e) =>
        e.message ===
          `ombrix: the ${label} is not built (${file} is missing). The package's install script builds it: ` +
            'run npm rebuild ombrix (if npm skipped the script, approve it first: npm install-scripts approve ombrix); ' +
            'in a checkout, npm install.' && e.cause.code === 'MODULE_NOT_FOUND',
    );
  }
});

test('a second thread loading a build is told to load it once, on the main thread', () => {
  const body = (entry) => `
    const { Worker } = require('node:worker_threads');
    require(${JSON.stringify(entry)});
    new Worker(
      'try { require(' + JSON.stringify(${JSON.stringify(entry)}) + '); } catch (e) {' +
        ' console.log(JSON.stringify({ message: e.message, code: e.code })); }',
      { eval: true },
    );`;
  for (const [entry, label, build] of [
    ['windows.js', 'Windows', 'windows'],
    ['macos.js', 'macOS', 'macos'],
  ]) {
    const child = spawnSync(process.execPath, ['-e', body(path.join(root, entry))], {
      env: { ...process.env, OMBRIX_DESKTOP: writeScene(scene) },
      encoding: 'utf8',
    });
    assert.equal(child.status, 0, child.stderr);
    const file = path.join(root, 'build/release/lib', build, 'binding.node');
    assert.deepEqual(JSON.parse(child.stdout), {
      message:
        `Module did not self-register: '${file}'. The ${label} build of ombrix can be loaded by one thread ` +
        'per process, once: load it on the main thread and keep the module object.',
      code: 'ERR_DLOPEN_FAILED',
    });
  }
});

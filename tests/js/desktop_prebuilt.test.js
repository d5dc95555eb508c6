'use strict';
// When the install uses the package's prebuilt ombrix/desktop, which module
// desktop.js then loads, and what a tree configured once with the prebuilt
// builds when configured again without it.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { tmp } = require('./helpers');
const { chooseDesktopPrebuilt, configureArgs, root } = require('../../scripts/build');
const { prebuiltPath, prebuiltToLoad } = require('../../desktop/prebuilt');

// A package directory holding a prebuilt module for `platform`-`arch` (its
// bytes never loaded here), with a `.git` (a directory, or a file as in a
// worktree) and a module built from source as asked.
function packageDir(name, { platform, arch, git, sourceBuild }) {
  const dir = fs.mkdtempSync(path.join(tmp, `${name}-`));
  const prebuilt = prebuiltPath(platform, arch, dir);
  fs.mkdirSync(path.dirname(prebuilt), { recursive: true });
  fs.writeFileSync(prebuilt, 'prebuilt');
  if (git === 'directory') fs.mkdirSync(path.join(dir, '.git'));
  if (git === 'file') fs.writeFileSync(path.join(dir, '.git'), 'gitdir: /elsewhere/.git/worktrees/x\n');
  if (sourceBuild) {
    fs.mkdirSync(path.join(dir, 'build/release/lib/desktop'), { recursive: true });
    fs.writeFileSync(path.join(dir, 'build/release/lib/desktop/binding.node'), 'built');
  }
  return { dir, prebuilt };
}

test('a git checkout builds ombrix/desktop from source unless OMBRIX_USE_PREBUILT=1 asks for the prebuilt; an unpacked package uses it', () => {
  const checkout = 'is not used in a git checkout (OMBRIX_USE_PREBUILT=1 uses it); built from source';
  // Each row: the platform, the .git, the environment, the build's kind, and
  // whether the prebuilt is used (else the end of the line that says why).
  // Linux's rows never reach the child that tries to load the prebuilt.
  const cases = [
    ['win32', undefined, {}, {}, true],
    ['win32', 'directory', {}, {}, checkout],
    ['win32', 'file', {}, {}, checkout],
    ['win32', 'directory', { OMBRIX_USE_PREBUILT: '1' }, {}, true],
    ['win32', 'directory', { OMBRIX_USE_PREBUILT: '0' }, {}, checkout],
    ['linux', 'directory', {}, {}, checkout],
    ['linux', 'file', {}, {}, checkout],
    ['linux', 'directory', { OMBRIX_USE_PREBUILT: '1' }, { tests: true }, 'is not used by the tests, benchmarks or sanitizer builds; built from source'],
    ['linux', undefined, {}, { sanitize: true }, 'is not used by the tests, benchmarks or sanitizer builds; built from source'],
  ];
  for (const [platform, git, env, kind, expected] of cases) {
    const arch = 'x64';
    const { dir, prebuilt } = packageDir('choice', { platform, arch, git });
    const label = JSON.stringify([platform, git, env, kind]);
    const { desktopPrebuilt, why } = chooseDesktopPrebuilt(arch, kind, { platform, packageRoot: dir, env });
    const name = `ombrix/desktop: the prebuilt ${path.join('prebuilds', `${platform}-${arch}`, 'node.napi.node')}`;
    if (expected === true) {
      assert.deepEqual([desktopPrebuilt, why], [prebuilt, `${name} fits; not built`], label);
    } else {
      assert.deepEqual([desktopPrebuilt, why], [null, `${name} ${expected}`], label);
    }
  }
});

test('desktop.js loads the module the install built where there is one, on Windows as on Linux, else the prebuilt', () => {
  for (const platform of ['win32', 'linux']) {
    const built = packageDir('load', { platform, arch: 'x64', sourceBuild: true });
    assert.equal(prebuiltToLoad(platform, 'x64', built.dir), null, `${platform}: the build`);
    const unbuilt = packageDir('load', { platform, arch: 'x64' });
    assert.equal(prebuiltToLoad(platform, 'x64', unbuilt.dir), unbuilt.prebuilt, `${platform}: the prebuilt`);
    assert.equal(prebuiltToLoad(platform, 'arm64', unbuilt.dir), null, `${platform}: none for arm64`);
  }
});

// The targets of the tree at `dir` (Makefiles' help).
function targetsOf(dir) {
  const help = spawnSync('cmake', ['--build', dir, '--target', 'help'], { encoding: 'utf8' });
  assert.equal(help.status, 0, help.stderr);
  return [...help.stdout.matchAll(/^\.\.\. (\S+)$/gm)].map((m) => m[1]);
}

test('a Windows tree configured once with the prebuilt builds ombrix/desktop again when configured without it, and back', () => {
  // The Windows configuration, cross-compiled with mingw-w64 as the
  // prebuilt modules are; Makefiles, so no Visual Studio platform.
  const dir = path.join(tmp, 'win32-prebuilt-tree');
  const toolchain = `-DCMAKE_TOOLCHAIN_FILE=${path.join(root, 'tests/mingw/x86_64-w64-mingw32.cmake')}`;
  const env = { CMAKE_GENERATOR: 'Unix Makefiles' };
  const prebuilt = prebuiltPath('win32', 'x64', root);
  const configure = (desktopPrebuilt) => {
    const args = configureArgs(dir, { platform: 'win32', arch: 'x64', env, desktopPrebuilt });
    const run = spawnSync('cmake', [...args, toolchain], { encoding: 'utf8', env: { ...process.env, ...env } });
    assert.equal(run.status, 0, run.stdout + run.stderr);
    return targetsOf(dir);
  };
  for (const [desktopPrebuilt, built] of [[prebuilt, false], [null, true], [prebuilt, false], [null, true]]) {
    const targets = configure(desktopPrebuilt);
    assert.ok(targets.includes('ombrix_windows'), targets.join(' '));
    assert.equal(targets.includes('ombrix_desktop_module'), built, `${desktopPrebuilt ? 'with' : 'without'} the prebuilt: ${targets.join(' ')}`);
  }
});

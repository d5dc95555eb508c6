'use strict';
// The macOS configuration, generated on Linux for an Apple target (no
// Apple SDK here, so nothing is compiled): the macOS build alone, over the
// system's frameworks, with the core linked in and the host left to the
// loader, for the processor the install asks for.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { tmp } = require('./helpers');
const { configureArgs, root } = require('../../scripts/build');

const toolchain = path.join(root, 'tests/macos/darwin-without-sdk.cmake');

for (const [arch, appleArch] of [['x64', 'x86_64'], ['arm64', 'arm64']]) {
  test(`the macOS configuration for ${arch}`, () => {
    const dir = path.join(tmp, `macos-${arch}`);
    const args = configureArgs(dir, { platform: 'darwin', arch, env: {} });
    args.push(`-DCMAKE_TOOLCHAIN_FILE=${toolchain}`, '-DCMAKE_EXPORT_COMPILE_COMMANDS=ON');
    const configure = spawnSync('cmake', args, { encoding: 'utf8' });
    assert.equal(configure.status, 0, configure.stdout + configure.stderr);

    const help = spawnSync('cmake', ['--build', dir, '--target', 'help'], { encoding: 'utf8' });
    const targets = [...help.stdout.matchAll(/^\.\.\. (ombrix\S*)$/gm)].map((m) => m[1]).sort();
    assert.deepEqual(targets, ['ombrix_desktop_macos_module', 'ombrix_macos_binding', 'ombrix_macos_core', 'ombrix_macos_pixels']);

    const commands = JSON.parse(fs.readFileSync(path.join(dir, 'compile_commands.json'), 'utf8'));
    // The macOS build's own sources, the core's and the binding's, what it
    // shares with the Windows build, and ombrix/desktop's with its macOS
    // backend, alone.
    const files = commands.map((c) => path.relative(root, c.file)).sort();
    assert.deepEqual(files.filter((f) => !/^(core|src|shared|desktop)\//.test(f) || /^desktop\/(linux|encoding)\//.test(f)), []);
    for (const file of ['core/OmbrixCore.mm', 'core/ZavOmbrixCore.mm', 'src/binding.cc', 'desktop/binding.cc',
      'desktop/macos/macos_backend.mm', 'desktop/macos/image_io_encoder.mm']) {
      assert.ok(files.includes(file), file);
    }
    for (const { command } of commands) {
      assert.deepEqual([...command.matchAll(/-arch (\S+)/g)].map((m) => m[1]), [appleArch], command);
      assert.doesNotMatch(command, /platform\/|GNUstep|gnustep/, command);
    }

    const link = fs.readFileSync(path.join(dir, 'src/CMakeFiles/ombrix_macos_binding.dir/link.txt'), 'utf8');
    for (const piece of [
      '-bundle',
      '-undefined dynamic_lookup',
      '-o ../lib/macos/binding.node',
      '../core/libombrix_macos_core.a',
      '-framework Foundation',
      '-framework AppKit',
      '-framework CoreGraphics',
    ]) {
      assert.ok(link.includes(piece), `${piece} in ${link}`);
    }
    assert.doesNotMatch(link, /ombrix_macos\.|libombrix_desktop|gnustep/i);

    const desktopLink = fs.readFileSync(path.join(dir, 'desktop/macos/CMakeFiles/ombrix_desktop_macos_module.dir/link.txt'), 'utf8');
    for (const piece of ['-bundle', '-undefined dynamic_lookup', '-o ../../lib/desktop/binding.node', '-framework AppKit', '-framework CoreGraphics', '-framework ImageIO']) {
      assert.ok(desktopLink.includes(piece), `${piece} in ${desktopLink}`);
    }
    assert.doesNotMatch(desktopLink, /ombrix_macos\.|libombrix_desktop|gnustep/i);
  });
}

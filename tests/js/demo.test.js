'use strict';
// The demo as the README runs it: what it prints, the JPEG it writes, and a
// capture that fails said in one line.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const sharp = require('sharp');
const { tmp, writeScene } = require('./helpers');
const { root } = require('../../scripts/build');

const demo = path.join(root, 'examples/demo.js');

function runDemo(env, args = [], cwd = undefined) {
  const full = { ...process.env };
  delete full.DISPLAY;
  delete full.WAYLAND_DISPLAY;
  delete full.OMBRIX_DESKTOP;
  Object.assign(full, env);
  return spawnSync(process.execPath, [demo, ...args], { env: full, encoding: 'utf8', cwd });
}

test('the demo prints the desktop, its screen and windows, and writes the capture', async () => {
  const scene = writeScene({
    screen: { left: -4, top: 0, width: 12, height: 8, background: [0, 0, 200] },
    windows: [{ className: 'Notepad', left: 1, top: 2, width: 5, height: 3 }],
  });
  const out = path.join(tmp, 'demo.jpg');
  const child = runDemo({ OMBRIX_DESKTOP: scene }, [out]);
  assert.equal(child.status, 0, child.stderr);
  assert.equal(child.stderr, '');
  assert.equal(
    child.stdout,
    [
      `desktop: OMBRIX_DESKTOP=${scene}`,
      'virtual screen: 12x8 at (-4, 0)',
      'windows, topmost first:',
      '  Notepad              5x3 at (1, 2)',
      `wrote ${out} (${fs.statSync(out).size} bytes of JPEG)`,
      '',
    ].join('\n'),
  );
  const { info } = await sharp(out).raw().toBuffer({ resolveWithObject: true });
  assert.deepEqual([info.width, info.height], [12, 8]);
});

test('without a display, the demo names the built-in desktop and says so', () => {
  const out = path.join(tmp, 'demo-builtin.jpg');
  const child = runDemo({}, [out]);
  assert.equal(child.status, 0, child.stderr);
  assert.equal(child.stderr, '');
  const lines = child.stdout.split('\n');
  assert.equal(lines[0], 'desktop: no display found (DISPLAY and WAYLAND_DISPLAY are unset): the built-in demo desktop');
  assert.equal(lines[1], 'virtual screen: 3200x1080 at (-1280, 0)');
  assert.ok(fs.statSync(out).size > 0);
});

test('without an argument, the demo writes capture.jpg in the current directory, not into the package', () => {
  const cwd = fs.mkdtempSync(path.join(tmp, 'demo-cwd-'));
  const child = runDemo({ OMBRIX_DESKTOP: 'builtin' }, [], cwd);
  assert.equal(child.status, 0, child.stderr);
  const out = path.join(cwd, 'capture.jpg');
  assert.match(child.stdout, new RegExp(`\\nwrote ${out} \\(\\d+ bytes of JPEG\\)\\n$`));
  assert.deepEqual([...fs.readFileSync(out).subarray(0, 2)], [0xff, 0xd8]);
  assert.ok(!fs.existsSync(path.join(root, 'examples/capture.jpg')));
});

test('with a DISPLAY that does not open, the demo shows no made-up desktop: it says why and fails', () => {
  const child = runDemo({ DISPLAY: 'unix:/nonexistent/ombrix-x11' }, [path.join(tmp, 'never2.jpg')]);
  assert.equal(child.status, 1);
  assert.equal(child.stdout.split('\n')[0], 'desktop: your own (OMBRIX_DESKTOP unset)');
  assert.match(child.stderr, /could not capture the screen: the screen capture failed: No display: cannot open the X display "unix:\/nonexistent\/ombrix-x11"\n$/);
  assert.ok(!fs.existsSync(path.join(tmp, 'never2.jpg')));
});

test('a capture that fails is one line on standard error and status 1', () => {
  const child = runDemo({ OMBRIX_DESKTOP: 'x11' }, [path.join(tmp, 'never.jpg')]);
  assert.equal(child.status, 1);
  assert.equal(
    child.stderr,
    'ombrix: cannot open the X display: DISPLAY is not set\n' +
      'could not capture the screen: the screen capture failed: No display: cannot open the X display: DISPLAY is not set\n',
  );
  assert.ok(!fs.existsSync(path.join(tmp, 'never.jpg')));
});

test('npm run demo, which npm runs in the package, writes capture.jpg where npm was run from', () => {
  // What npm gives a package's script: the package's directory as the
  // current one, the directory npm was run from as INIT_CWD.
  const from = fs.mkdtempSync(path.join(tmp, 'demo-npm-'));
  const npm = { npm_lifecycle_event: 'demo', npm_package_json: path.join(root, 'package.json'), INIT_CWD: from };
  for (const args of [[], ['named.jpg']]) {
    const child = runDemo({ OMBRIX_DESKTOP: 'builtin', ...npm }, args, root);
    assert.equal(child.status, 0, child.stderr);
    const out = path.join(from, args[0] || 'capture.jpg');
    assert.match(child.stdout, new RegExp(`\\nwrote ${out} \\(\\d+ bytes of JPEG\\)\\n$`));
    assert.deepEqual([...fs.readFileSync(out).subarray(0, 2)], [0xff, 0xd8]);
  }
  assert.ok(!fs.existsSync(path.join(root, 'capture.jpg')));
  assert.ok(!fs.existsSync(path.join(root, 'named.jpg')));
  // The checkout reached through a symbolic link, as npm names it then.
  const link = path.join(from, 'checkout');
  fs.symlinkSync(root, link);
  const linked = runDemo({ OMBRIX_DESKTOP: 'builtin', ...npm, npm_package_json: path.join(link, 'package.json') }, ['linked.jpg'], root);
  assert.equal(linked.status, 0, linked.stderr);
  assert.ok(fs.existsSync(path.join(from, 'linked.jpg')));
  // An app's own script named demo that runs this one: its current
  // directory, as for any other program.
  const app = fs.mkdtempSync(path.join(tmp, 'demo-app-'));
  const child = runDemo({ OMBRIX_DESKTOP: 'builtin', ...npm, npm_package_json: path.join(app, 'package.json') }, [], app);
  assert.equal(child.status, 0, child.stderr);
  assert.ok(fs.existsSync(path.join(app, 'capture.jpg')));
});

test('bash scripts/demo.sh sets up in the checkout and runs the demo where it was started, with its arguments', () => {
  // The script itself in a checkout of stand-ins: a setup that records
  // where it ran, an npm that does, and a demo that prints its directory
  // and arguments.
  const checkout = fs.mkdtempSync(path.join(tmp, 'demo-sh-'));
  fs.mkdirSync(path.join(checkout, 'scripts'));
  fs.mkdirSync(path.join(checkout, 'examples'));
  fs.mkdirSync(path.join(checkout, 'bin'));
  fs.copyFileSync(path.join(root, 'scripts/demo.sh'), path.join(checkout, 'scripts/demo.sh'));
  fs.writeFileSync(path.join(checkout, 'scripts/setup-debian.sh'), 'echo "setup in $PWD"\n');
  fs.writeFileSync(path.join(checkout, 'bin/npm'), '#!/bin/sh\necho "npm $* in $PWD"\n', { mode: 0o755 });
  fs.writeFileSync(
    path.join(checkout, 'examples/demo.js'),
    'console.log(`demo in ${process.cwd()}: ${JSON.stringify(process.argv.slice(2))}`);\n',
  );
  const from = fs.mkdtempSync(path.join(tmp, 'demo-sh-from-'));
  const child = spawnSync('bash', [path.join(checkout, 'scripts/demo.sh'), 'out.jpg'], {
    cwd: from,
    env: { ...process.env, PATH: `${path.join(checkout, 'bin')}:${path.dirname(process.execPath)}:${process.env.PATH}` },
    encoding: 'utf8',
  });
  assert.equal(child.status, 0, child.stderr);
  assert.equal(
    child.stdout,
    `setup in ${checkout}\nnpm install --no-audit --no-fund in ${checkout}\ndemo in ${from}: ["out.jpg"]\n`,
  );
});

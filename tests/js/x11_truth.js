'use strict';
// What the X server holds, as the standard tools report it: xwininfo for
// windows and their parents, xprop for properties, xwd for the root's
// pixels. The tests hold the builds' answers against these.
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');

function run(env, program, args) {
  return execFileSync(program, args, { env, encoding: program === 'xwd' ? 'buffer' : 'utf8', maxBuffer: 64 << 20 });
}

function field(text, label) {
  const m = new RegExp(`${label}:\\s+(-?\\d+)`).exec(text);
  if (!m) throw new Error(`xwininfo: no "${label}" in ${text}`);
  return Number(m[1]);
}

// The child of the root that holds the window `id` (its frame, or itself).
function frameOf(env, id) {
  let w = id;
  for (;;) {
    const text = run(env, 'xwininfo', ['-id', String(w), '-tree']);
    const m = /Parent window id: (0x[0-9a-f]+)( \(the root window\))?/.exec(text);
    if (!m) throw new Error(`xwininfo: no parent in ${text}`);
    if (m[2]) return w;
    w = Number(m[1]);
  }
}

// A window's rectangle as seen, its border included.
function outerOf(env, id) {
  const text = run(env, 'xwininfo', ['-id', String(id)]);
  const border = field(text, 'Border width');
  return {
    top: field(text, 'Absolute upper-left Y'),
    left: field(text, 'Absolute upper-left X'),
    width: field(text, 'Width') + 2 * border,
    height: field(text, 'Height') + 2 * border,
  };
}

// The class part of WM_CLASS, or '' without one.
function classOf(env, id) {
  const m = /WM_CLASS\(STRING\) = "(?:[^"\\]|\\.)*", "((?:[^"\\]|\\.)*)"/.exec(run(env, 'xprop', ['-id', String(id), 'WM_CLASS']));
  return m ? m[1] : '';
}

// The name of the process that set the window's _NET_WM_PID.
function ownerOf(env, id) {
  const m = /= (\d+)/.exec(run(env, 'xprop', ['-id', String(id), '_NET_WM_PID']));
  if (!m) return null;
  return fs.readFileSync(`/proc/${m[1]}/comm`, 'utf8').replace(/\n$/, '');
}

// The manager's _NET_CLIENT_LIST_STACKING, topmost first, or null.
function stackingOf(env) {
  const text = run(env, 'xprop', ['-root', '_NET_CLIENT_LIST_STACKING']);
  const m = /# (.*)/.exec(text);
  if (!m) return null;
  return m[1].split(',').map((s) => Number(s.trim())).reverse();
}

// The root's children, topmost first, as xwininfo lists them.
function rootChildren(env) {
  const text = run(env, 'xwininfo', ['-root', '-children']);
  return [...text.matchAll(/^\s+(0x[0-9a-f]+) /gm)].map((m) => Number(m[1]));
}

// The root's pixels from xwd, a ZPixmap of 24 or 32 bits a pixel (24 where
// windows of several visuals are shown, which xwd composes): at(x, y) gives
// [red, green, blue].
function rootPixels(env) {
  return xwdPixels(run(env, 'xwd', ['-root', '-silent']));
}

// The pixels xwd reads of the window `id` (its own contents, border
// included, where the server keeps them: a redirected window's).
function windowPixels(env, id) {
  return xwdPixels(run(env, 'xwd', ['-id', String(id), '-silent', '-frame']));
}

function xwdPixels(b) {
  const u = (i) => b.readUInt32BE(i * 4);
  const [headerSize, , format, , width, height] = [u(0), u(1), u(2), u(3), u(4), u(5)];
  const byteOrder = u(7);
  const bitsPerPixel = u(11);
  const bytesPerLine = u(12);
  const ncolors = u(19);
  if (format !== 2 || (bitsPerPixel !== 32 && bitsPerPixel !== 24)) {
    throw new Error(`xwd: format ${format}, ${bitsPerPixel} bits a pixel`);
  }
  const data = headerSize + ncolors * 12;
  const bytes = bitsPerPixel / 8;
  const masks = [u(14), u(15), u(16)];
  return {
    width,
    height,
    at(x, y) {
      const o = data + y * bytesPerLine + x * bytes;
      const p = byteOrder === 0 ? b.readUIntLE(o, bytes) : b.readUIntBE(o, bytes);
      // Each channel's 8 bits, shifted down from its mask's lowest bit.
      return masks.map((m) => ((p & m) >>> (31 - Math.clz32(m & -m))) & 0xff);
    },
  };
}

module.exports = { frameOf, outerOf, classOf, ownerOf, stackingOf, rootChildren, rootPixels, windowPixels };

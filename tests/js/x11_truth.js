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

// xprop's values of one property of the window `id` (or 'root'), as
// strings ("NAME(TYPE) = a, b"); null when it is not set.
function propertyOf(env, id, name) {
  const text = run(env, 'xprop', [...(id === 'root' ? ['-root'] : ['-id', String(id)]), name]);
  // "NAME(WINDOW): window id # 0x400007" for a window.
  const m = /(?:=|: window id #)\s*(.*)$/.exec(text.trim());
  return m ? m[1].split(', ').map((v) => v.trim()) : null;
}

// The window's own rectangle on the root (inside its border), and whether
// the server shows it (xwininfo's "IsViewable").
function clientOf(env, id) {
  const text = run(env, 'xwininfo', ['-id', String(id)]);
  return {
    bounds: { x: field(text, 'Absolute upper-left X'), y: field(text, 'Absolute upper-left Y'), width: field(text, 'Width'), height: field(text, 'Height') },
    viewable: /Map State: IsViewable/.test(text),
  };
}

// What ombrix/desktop's list is to say of the client window `id`, every
// field but z, as the tools read the server: `monitors` as xrandr
// --listmonitors gives them ({ name, bounds }, in its order).
function fieldsOf(env, id, monitors) {
  const outer = outerOf(env, frameOf(env, id));
  const bounds = { x: outer.left, y: outer.top, width: outer.width, height: outer.height };
  const client = clientOf(env, id);
  const ewmh = propertyOf(env, 'root', '_NET_SUPPORTING_WM_CHECK') !== null;
  const states = propertyOf(env, id, '_NET_WM_STATE') ?? [];
  const iconic = /window state: Iconic/.test(run(env, 'xprop', ['-id', String(id), 'WM_STATE']));
  const minimized = states.includes('_NET_WM_STATE_HIDDEN') || (!ewmh && iconic);
  const unquote = (v) => (v ? JSON.parse(v.join(', ')) : null);
  const pid = Number(propertyOf(env, id, '_NET_WM_PID')[0]);
  const active = /window id # (0x[0-9a-f]+)/.exec(run(env, 'xprop', ['-root', '_NET_ACTIVE_WINDOW']));
  const desktop = propertyOf(env, id, '_NET_WM_DESKTOP');
  const current = propertyOf(env, 'root', '_NET_CURRENT_DESKTOP');
  // A window the server shows is on a workspace shown now (i3 shows one on
  // each monitor, and names the focused one current).
  const onCurrentWorkspace =
    desktop && current ? [String(0xffffffff), current[0]].includes(desktop[0]) || client.viewable : null;
  let monitorId = null;
  let most = 0;
  for (const m of monitors) {
    const w = Math.min(bounds.x + bounds.width, m.bounds.x + m.bounds.width) - Math.max(bounds.x, m.bounds.x);
    const h = Math.min(bounds.y + bounds.height, m.bounds.y + m.bounds.height) - Math.max(bounds.y, m.bounds.y);
    if (w > 0 && h > 0 && w * h > most) [most, monitorId] = [w * h, m.name];
  }
  const fields = {
    handle: id,
    title: unquote(propertyOf(env, id, '_NET_WM_NAME') ?? propertyOf(env, id, 'WM_NAME')),
    className: classOf(env, id),
    // No bundles on X11: null, and not missing.
    app: { name: fs.readFileSync(`/proc/${pid}/comm`, 'utf8').replace(/\n$/, ''), pid, path: fs.readlinkSync(`/proc/${pid}/exe`), bundleId: null },
    bounds,
    contentBounds: client.bounds,
    monitorId,
    minimized,
    maximized: states.includes('_NET_WM_STATE_MAXIMIZED_VERT') && states.includes('_NET_WM_STATE_MAXIMIZED_HORZ'),
    fullscreen: states.includes('_NET_WM_STATE_FULLSCREEN'),
    focused: ewmh && active ? Number(active[1]) === id : null,
    visible: client.viewable && !minimized,
    onCurrentWorkspace,
  };
  fields.missing = ['focused', 'onCurrentWorkspace'].filter((k) => fields[k] === null);
  return fields;
}

module.exports = { frameOf, outerOf, classOf, ownerOf, stackingOf, rootChildren, rootPixels, windowPixels, propertyOf, clientOf, fieldsOf };

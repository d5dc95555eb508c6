'use strict';
// Which host headers (and, for Windows, which import library node.lib) the
// modules are built against, found the way node-gyp finds them, so that
// the npm settings electron-rebuild and `npm --runtime=electron` pass work
// here too:
//   1. npm_config_nodedir, when set: an unpacked headers tarball (include/
//      node, and <arch>/node.lib) or a Node.js source tree (src/, deps/,
//      Release/node.lib);
//   2. include/node beside the running node, when the build is for it and
//      the install ships them (Linux and macOS ones do; Windows ones do not,
//      nor node.lib);
//   3. node-gyp's cache of the target's headers, <devdir>/<version>, filled
//      by npm's own node-gyp (`node-gyp install`) where they are missing.
const { spawnSync } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');

const electronDistUrl = 'https://electronjs.org/headers';

// What the build is for: the runtime, its version (no "v") and processor,
// from npm's settings, else the running node.
function buildTarget(env, version, arch) {
  const runtime = env.npm_config_runtime || 'node';
  const target = (env.npm_config_target || version).replace(/^v/, '');
  const distUrl = env.npm_config_disturl || (runtime === 'electron' ? electronDistUrl : undefined);
  return {
    runtime,
    version: target,
    arch: env.npm_config_target_arch || env.npm_config_arch || arch,
    distUrl,
    running: runtime === 'node' && target === version.replace(/^v/, ''),
  };
}

// node-gyp's cache directory ("devdir") on each platform.
function nodeGypDevDir(env, platform, homedir) {
  if (env.npm_config_devdir) return env.npm_config_devdir.replace(/^~/, homedir);
  if (platform === 'win32') {
    return path.win32.join(env.LOCALAPPDATA || path.win32.join(homedir, 'AppData', 'Local'), 'node-gyp', 'Cache');
  }
  if (platform === 'darwin') return path.posix.join(homedir, 'Library', 'Caches', 'node-gyp');
  return path.posix.join(env.XDG_CACHE_HOME || path.posix.join(homedir, '.cache'), 'node-gyp');
}

// npm's bundled node-gyp: npm names it in npm_config_node_gyp for the
// scripts it runs; else where a Node.js install keeps npm.
function nodeGypScript(env, platform, execPath, exists) {
  const p = platform === 'win32' ? path.win32 : path.posix;
  const prefix = p.dirname(execPath);
  const candidates = [
    env.npm_config_node_gyp,
    env.npm_execpath && p.join(p.dirname(env.npm_execpath), '..', 'node_modules', 'node-gyp', 'bin', 'node-gyp.js'),
    platform === 'win32'
      ? p.join(prefix, 'node_modules', 'npm', 'node_modules', 'node-gyp', 'bin', 'node-gyp.js')
      : p.join(prefix, '..', 'lib', 'node_modules', 'npm', 'node_modules', 'node-gyp', 'bin', 'node-gyp.js'),
  ];
  return candidates.find((c) => c && exists(c));
}

// The headers of one directory: an unpacked headers tarball or a source
// tree. undefined when it holds neither.
function headersIn(dir, p, exists) {
  if (exists(p.join(dir, 'include', 'node', 'node.h'))) return [p.join(dir, 'include', 'node')];
  if (exists(p.join(dir, 'src', 'node.h'))) {
    return [p.join(dir, 'src'), p.join(dir, 'deps', 'v8', 'include'), p.join(dir, 'deps', 'uv', 'include')];
  }
  return undefined;
}

function nodeLibIn(dir, arch, p, exists) {
  return [p.join(dir, arch, 'node.lib'), p.join(dir, 'Release', 'node.lib')].find((f) => exists(f));
}

// Finds the headers. Returns { includeDirs, nodeLib, from, target } (nodeLib
// on Windows only), or { problem, target } saying what was looked for (with
// `setting` when it is a setting of the user's that names no headers).
// Everything it reads of the machine can be given, so that each platform's
// choice can be followed anywhere.
function findNodeHeaders(options) {
  const o = options || {};
  const env = o.env || process.env;
  const platform = o.platform || process.platform;
  const execPath = o.execPath || process.execPath;
  const homedir = o.homedir || os.homedir();
  const exists = o.exists || fs.existsSync;
  const installHeaders = o.installHeaders || runNodeGypInstall;
  const target = buildTarget(env, o.version || process.version, o.arch || process.arch);
  const p = platform === 'win32' ? path.win32 : path.posix;
  const windows = platform === 'win32';
  const label = `${target.runtime === 'electron' ? 'Electron' : 'Node.js'} ${target.version}`;

  // An empty setting is no setting (npm itself drops an empty
  // npm_config_nodedir from the environment, and `--nodedir=` passes one).
  if (env.npm_config_nodedir) {
    const dir = p.resolve(env.npm_config_nodedir);
    const includeDirs = headersIn(dir, p, exists);
    if (!includeDirs) {
      return {
        target,
        setting: 'npm_config_nodedir',
        problem: `${label}'s headers in npm_config_nodedir (no include/node/node.h or src/node.h in ${dir})`,
      };
    }
    const nodeLib = windows ? nodeLibIn(dir, target.arch, p, exists) : undefined;
    if (windows && !nodeLib) {
      return {
        target,
        setting: 'npm_config_nodedir',
        problem: `node.lib for ${target.arch} in npm_config_nodedir (no ${target.arch}\\node.lib or Release\\node.lib in ${dir})`,
      };
    }
    return { target, includeDirs, nodeLib, from: 'npm_config_nodedir' };
  }

  const beside = p.resolve(execPath, '..', '..', 'include', 'node');
  if (target.running && !windows && exists(p.join(beside, 'node.h'))) {
    return { target, includeDirs: [beside], from: 'beside node' };
  }

  const devDir = nodeGypDevDir(env, platform, homedir);
  const dir = p.join(devDir, target.version);
  const cached = () => {
    const includeDirs = headersIn(dir, p, exists);
    const nodeLib = windows ? nodeLibIn(dir, target.arch, p, exists) : undefined;
    return includeDirs && (nodeLib || !windows) ? { target, includeDirs, nodeLib, from: 'node-gyp' } : undefined;
  };
  let found = cached();
  let failure = '';
  if (!found) {
    const script = nodeGypScript(env, platform, execPath, exists);
    if (!script) {
      failure = "; npm's node-gyp, which fetches them, was not found";
    } else {
      const args = [script, 'install', '--ensure', `--target=${target.version}`, `--arch=${target.arch}`, `--devdir=${devDir}`];
      if (target.distUrl) args.push(`--dist-url=${target.distUrl}`);
      if (!installHeaders(execPath, args, env)) failure = `; \`node-gyp install\` failed (see above)`;
      found = cached();
    }
  }
  if (found) return found;
  const where = [target.running && !windows ? `beside node (${beside})` : undefined, `in node-gyp's cache (${dir})`];
  return {
    target,
    problem: `${label}'s headers${windows ? ' and node.lib' : ''}, not ${where.filter(Boolean).join(' nor ')}${failure}`,
  };
}

// What a set of headers declares in node_version.h: { modules, version }
// (NODE_MODULE_VERSION, and the Node.js version when it names one), or
// undefined when they hold no module version.
function declaredVersions(includeDirs, readFile) {
  for (const dir of includeDirs) {
    let text;
    try {
      text = readFile(path.join(dir, 'node_version.h'));
    } catch (e) {
      continue;
    }
    const define = (name) => {
      const match = new RegExp(`^#\\s*define\\s+${name}\\s+(\\d+)\\s*$`, 'm').exec(text);
      return match ? match[1] : undefined;
    };
    const modules = define('NODE_MODULE_VERSION');
    if (modules === undefined) continue;
    const parts = ['NODE_MAJOR_VERSION', 'NODE_MINOR_VERSION', 'NODE_PATCH_VERSION'].map(define);
    return { modules: Number(modules), version: parts.every(Boolean) ? parts.join('.') : undefined };
  }
  return undefined;
}

// Where the headers came from, as a message names it.
function originOf(headers, env) {
  if (headers.from === 'npm_config_nodedir') return `npm's nodedir setting (npm_config_nodedir=${env.npm_config_nodedir})`;
  if (headers.from === 'beside node') return 'beside the running node';
  return "node-gyp's cache";
}

// When the build is for the running node (no other target named, as
// Electron's tools name one) and `headers` declare another module version
// than it loads, the message that stops the build: both versions, where
// the headers came from, and the command that builds for the running node.
// undefined when they agree, or when either is not known.
function headersMismatch(headers, options) {
  const o = options || {};
  const env = o.env || process.env;
  const execPath = o.execPath || process.execPath;
  const readFile = o.readFile || ((f) => fs.readFileSync(f, 'utf8'));
  if (!headers.includeDirs || !headers.target.running) return undefined;
  const declared = declaredVersions(headers.includeDirs, readFile);
  const running = Number(o.modules || process.versions.modules);
  if (declared === undefined || declared.modules === running) return undefined;
  const theirs = `NODE_MODULE_VERSION ${declared.modules}${declared.version ? ` (Node.js ${declared.version})` : ''}`;
  const version = (o.version || process.version).replace(/^v/, '');
  // The npm command to run again: a rebuild as it was; in an app, the
  // install that failed (npm takes the package out again); in a checkout,
  // its install.
  const dependency = path.basename(path.dirname(o.root || path.resolve(__dirname, '..'))) === 'node_modules';
  // What the app installed, as npm resolved it: a tarball or directory
  // (file:) is named as it is, since the bare name would fetch whatever
  // the registry holds under it.
  const resolved = env.npm_package_resolved || '';
  const spec = resolved.startsWith('file:') ? resolved : 'ombrix';
  const fix = (flag) => {
    if (env.npm_command === 'rebuild') return `Build for this node with: npm rebuild ombrix ${flag}`;
    if (!dependency) return `Build for this node with: npm install ${flag}`;
    return (
      `Build for this node: run the same npm ${env.npm_command || 'install'} again with ${flag} added ` +
      `(npm took the package out again), as in: npm install ${spec} ${flag}`
    );
  };
  const lines = [
    `ombrix: the headers in ${headers.includeDirs[0]}, from ${originOf(headers, env)}, are for ${theirs}, ` +
      `but the node running this build (${execPath}, Node.js ${version}) loads NODE_MODULE_VERSION ` +
      `${running}: a module built against them would not load.`,
  ];
  if (headers.from === 'npm_config_nodedir') {
    lines.push(
      fix('--nodedir='),
      "(an empty --nodedir= on npm's command line unsets the setting; an empty npm_config_nodedir= in the environment " +
        'does not, as npm ignores it; npm config delete nodedir drops it from .npmrc for good)',
    );
  } else {
    lines.push(`${fix('--nodedir=DIR')}, DIR holding this node's headers (include/node/node.h)`);
  }
  return lines.join('\n');
}

// Runs npm's node-gyp to fetch the headers into its cache; true on success.
function runNodeGypInstall(execPath, args, env) {
  const { status } = spawnSync(execPath, args, { stdio: ['ignore', 'inherit', 'inherit'], env });
  return status === 0;
}

// The CMake arguments naming what was found, with forward slashes, which
// CMake takes on Windows too (a backslash in a path can read as an escape).
function cmakeArgs(headers) {
  const cmakePath = (p) => p.split('\\').join('/');
  const args = [`-DNODE_INCLUDE_DIR=${headers.includeDirs.map(cmakePath).join(';')}`];
  if (headers.nodeLib) args.push(`-DNODE_LIB=${cmakePath(headers.nodeLib)}`);
  return args;
}

module.exports = { findNodeHeaders, headersMismatch, declaredVersions, cmakeArgs, buildTarget, nodeGypDevDir, runNodeGypInstall };

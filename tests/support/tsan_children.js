'use strict';
// Loaded first (NODE_OPTIONS=--require) by every node of the
// ThreadSanitizer run. node is not instrumented, so the runtime is
// preloaded for it; the shells, servers and compositors the tests start
// crash under it, so it is taken out of the environment children inherit
// and given back only to the node processes among them.
const childProcess = require('child_process');

const runtime = process.env.OMBRIX_TSAN_RUNTIME;
delete process.env.LD_PRELOAD;

function isNode(file) {
  return file === process.execPath || file === 'node';
}

// (file, args?, options?) as the child_process functions take them, with
// the runtime preloaded for a node child.
function withRuntime(file, rest) {
  const at = rest.findIndex((a) => a !== null && typeof a === 'object' && !Array.isArray(a));
  const options = at >= 0 ? rest[at] : {};
  const env = { ...(options.env || process.env), LD_PRELOAD: runtime };
  const out = [...rest];
  if (at >= 0) {
    out[at] = { ...options, env };
  } else {
    // Options follow the arguments, before any callback.
    const cb = out.length > 0 && typeof out[out.length - 1] === 'function' ? out.pop() : null;
    if (out.length === 0) out.push([]);
    out.push({ env });
    if (cb) out.push(cb);
  }
  return out;
}

if (runtime) {
  for (const name of ['spawn', 'spawnSync', 'execFile', 'execFileSync']) {
    const original = childProcess[name];
    childProcess[name] = function (file, ...rest) {
      return original.call(this, file, ...(isNode(file) ? withRuntime(file, rest) : rest));
    };
  }
  const fork = childProcess.fork;
  childProcess.fork = function (modulePath, ...rest) {
    return fork.call(this, modulePath, ...withRuntime(modulePath, rest));
  };
}

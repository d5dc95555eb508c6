'use strict';
// Loads one build's binding.node, turning the two load failures a user
// meets into errors that say what to do.
const fs = require('fs');
const path = require('path');

// Sets `cause` as new Error(message, { cause }) does; lines before Node 16.9
// ignore that option.
function withCause(error, cause) {
  Object.defineProperty(error, 'cause', { value: cause, writable: true, configurable: true });
  return error;
}

// Where each build is made: the Windows build is not made on macOS, nor the
// macOS build on Windows (Linux makes both, over its stand-ins).
const notBuiltOn = { windows: 'darwin', macos: 'win32' };
const platformNames = { darwin: 'macOS', win32: 'Windows' };

// On Linux the install leaves the macOS build out where clang and GNUstep
// are missing (it says so), and builds the Windows build, which `ombrix`
// loads there: the Error for the macOS build says what is missing now, and
// how to have it; or, with nothing missing, that the build was left out.
function macosBuildSkipped(file, platform) {
  const windows = path.join(__dirname, 'build', 'release', 'lib', 'windows', 'binding.node');
  if (platform === 'win32' || platform === 'darwin' || !fs.existsSync(windows)) return undefined;
  const { missingForMacosBuild } = require('./scripts/prerequisites');
  const missing = missingForMacosBuild();
  const rebuild = 'run npm rebuild ombrix (in a checkout, npm install). ombrix and ombrix/windows load the Windows build, which is built.';
  if (missing.length === 0) {
    return new Error(
      `ombrix: the macOS build is not built (${file} is missing), though what it needs on Linux (clang, GNUstep's ` +
        "Foundation and AppKit, GCC's Objective-C runtime headers) is installed: the install left it out while " +
        `something was missing, or the build was configured without it (OMBRIX_MACOS_BUILD=OFF). To build it, ${rebuild}`,
    );
  }
  return new Error(
    `ombrix: the macOS build is not built (${file} is missing): on Linux it needs clang, GNUstep's Foundation and ` +
      `AppKit and GCC's Objective-C runtime headers; missing ` +
      `${missing.map(([what, pkg]) => `${what} (Debian package ${pkg})`).join(', ')}. Install ` +
      `${missing.length === 1 ? 'it' : 'them'} (apt-get install --no-install-recommends ` +
      `${[...new Set(missing.map(([, pkg]) => pkg))].join(' ')}) and ${rebuild}`,
  );
}

// `build` is "windows" or "macos"; `label` names it in messages.
function loadBinding(build, label, platform = process.platform) {
  if (notBuiltOn[build] === platform) {
    const own = build === 'windows' ? 'macos' : 'windows';
    throw new Error(
      `ombrix: the ${label} is for ${platformNames[notBuiltOn[own]]}, and is not built on ${platformNames[platform]}: ` +
        `use ombrix/${own}, or ombrix, which loads the build for this platform.`,
    );
  }
  const file = path.join(__dirname, 'build', 'release', 'lib', build, 'binding.node');
  try {
    return require(file);
  } catch (e) {
    if (e.code === 'MODULE_NOT_FOUND' && e.message.includes(file)) {
      const skipped = build === 'macos' ? macosBuildSkipped(file, platform) : undefined;
      if (skipped) throw withCause(skipped, e);
      throw withCause(
        new Error(
          `ombrix: the ${label} is not built (${file} is missing). The package's install script builds it: ` +
            'run npm rebuild ombrix (if npm skipped the script, approve it first: npm install-scripts approve ombrix); ' +
            'in a checkout, npm install.',
        ),
        e,
      );
    }
    if (/Module did not self-register/.test(e.message)) {
      // The library is already open in this process: another thread loaded
      // it, or it is being loaded again after leaving require.cache. Its
      // registration ran once, at that first load.
      const error = withCause(
        new Error(
          `${e.message} The ${label} of ombrix can be loaded by one thread per process, once: ` +
            'load it on the main thread and keep the module object.',
        ),
        e,
      );
      error.code = e.code;
      throw error;
    }
    throw e;
  }
}

module.exports = { loadBinding };

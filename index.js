'use strict';
// The build for the host platform: macOS on darwin, Windows elsewhere.
module.exports = process.platform === 'darwin' ? require('./macos') : require('./windows');

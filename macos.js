'use strict';
// The macOS build of ombrix.
module.exports = require('./build/release/lib/macos/binding.node');

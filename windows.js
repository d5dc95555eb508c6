'use strict';
// The Windows build of ombrix.
module.exports = require('./build/release/lib/windows/binding.node');

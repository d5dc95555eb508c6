'use strict';
// The macOS build of ombrix.
module.exports = require('./load_binding').loadBinding('macos', 'macOS build');

'use strict';
// The Windows build of ombrix.
module.exports = require('./load_binding').loadBinding('windows', 'Windows build');

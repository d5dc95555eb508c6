'use strict';
// ombrix/desktop: the desktop's capabilities, its monitors and windows, and
// captures of the virtual screen, a monitor or an area into frames, over
// Node-API (one binary for every Node.js line).
const { loadBinding } = require('./load_binding');
const { moduleOver } = require('./desktop/module');

module.exports = moduleOver(loadBinding('desktop', 'desktop module'));

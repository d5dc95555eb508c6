'use strict';
// ombrix/desktop: the desktop's capabilities, its monitors and windows, and
// captures of the virtual screen, a monitor or an area into frames, over
// Node-API (one binary for every Node.js line): the package's prebuilt
// module where one fits this platform and processor (on Linux, where the
// install built none because the prebuilt one loads), else the install's
// build.
const { loadBinding } = require('./load_binding');
const { moduleOver } = require('./desktop/module');
const { prebuiltToLoad } = require('./desktop/prebuilt');

const prebuilt = prebuiltToLoad();
module.exports = moduleOver(prebuilt ? require(prebuilt) : loadBinding('desktop', 'desktop module'));

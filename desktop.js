'use strict';
// ombrix/desktop: the desktop's capabilities, its monitors and windows, and
// captures of the virtual screen, a monitor or an area into frames, over
// Node-API (one binary for every Node.js line): the install's build where
// it made one (in a git checkout, or where no prebuilt module fits or, on
// Linux, loads), else the package's prebuilt module for this platform and
// processor.
const { loadBinding } = require('./load_binding');
const { moduleOver } = require('./desktop/module');
const { prebuiltToLoad } = require('./desktop/prebuilt');

const prebuilt = prebuiltToLoad();
module.exports = moduleOver(prebuilt ? require(prebuilt) : loadBinding('desktop', 'desktop module'));

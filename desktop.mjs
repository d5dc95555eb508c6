// ombrix/desktop as an ES module: the functions of the module object that
// require('ombrix/desktop') gives, as named exports.
import { createRequire } from 'module';

const desktop = createRequire(import.meta.url)('./desktop.js');

export const {
  capabilities, listMonitors, listWindowsSync, listWindows, getWindow, captureSync, capture, encodeSync, encode, watch, Frame,
} = desktop;
export default desktop;

// The macOS build of ombrix as an ES module: the functions of the one
// module object that require('ombrix/macos') gives, as named exports.
import { createRequire } from 'module';

const ombrix = createRequire(import.meta.url)('./macos.js');

export const { CaptureScreenSync, GetDesktopWindowBounds } = ombrix;
export default ombrix;

// The Windows build of ombrix as an ES module: the functions of the one
// module object that require('ombrix/windows') gives, as named exports.
import { createRequire } from 'module';

const ombrix = createRequire(import.meta.url)('./windows.js');

export const {
  SaveImage,
  CaptureScreenSync,
  CaptureScreen,
  GetVirtualScreenSize,
  GetVirtualScreenRect,
  SetWindowRect,
  GetDesktopWindowBounds,
  SetWindowOpacity,
  FreeCaptureData,
} = ombrix;
export default ombrix;

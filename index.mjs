// The build for the host platform as an ES module. Every name of the
// Windows build is exported; on darwin, where this is the macOS build, the
// seven it lacks are undefined.
import { createRequire } from 'module';

const ombrix = createRequire(import.meta.url)('./index.js');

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

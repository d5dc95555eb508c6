'use strict';
// The functions of ombrix/desktop over its native binding (desktop.js gives
// it the package's own build; tests give it the build under test).

// moduleOver(native) -> { capabilities, listMonitors, listWindowsSync,
// listWindows, getWindow, captureSync, capture, Frame }
function moduleOver(native) {
  const pixels = Symbol('pixels');

  // A captured image: `data` holds `height` rows of `stride` bytes, top row
  // first, each pixel red, green, blue, alpha (0 where no monitor shows the
  // area). release() empties `data` (and every view of its memory) at once
  // and lets go of it, so its memory goes back at the next collection, or
  // once native code still reading it (a pending fs.write) is done.
  class Frame {
    constructor({ data, width, height, stride, bounds, scale }) {
      Object.defineProperty(this, pixels, { value: data, writable: true });
      this.data = data;
      this.width = width;
      this.height = height;
      this.stride = stride;
      this.bounds = bounds;
      this.scale = scale;
    }

    release() {
      if (this[pixels] === null) return;
      native.releaseFrameData(this[pixels]);
      this[pixels] = null;
      this.data = Buffer.alloc(0);
    }
  }

  function capabilities() {
    return native.capabilities();
  }

  function listMonitors() {
    return native.listMonitors();
  }

  function listWindowsSync(opts) {
    return native.listWindowsSync(opts);
  }

  function listWindows(opts) {
    return native.listWindows(opts);
  }

  function getWindow(handle) {
    return native.getWindow(handle);
  }

  function captureSync(target, opts) {
    return new Frame(native.captureSync(target, opts));
  }

  function capture(target, opts) {
    return native.capture(target, opts).then((frame) => new Frame(frame));
  }

  function encodeSync(image, opts) {
    return native.encodeSync(image, opts);
  }

  function encode(image, opts) {
    return native.encode(image, opts);
  }

  return {
    capabilities, listMonitors, listWindowsSync, listWindows, getWindow, captureSync, capture, encodeSync, encode, Frame,
  };
}

module.exports = { moduleOver };

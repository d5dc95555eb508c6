'use strict';
// The functions of ombrix/desktop over its native binding (desktop.js gives
// it the package's own build; tests give it the build under test).

// moduleOver(native) -> { capabilities, listMonitors, listWindowsSync,
// listWindows, getWindow, captureSync, capture, watch, Frame }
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

  // An Error the binding makes as a call on the worker pool ends holds no
  // JavaScript frames: a rejection with one is given those of the call
  // that began it, so that an unhandled rejection says where that was.
  // `site` holds them, taken by callSite(caller) as the call began.
  function callSite(caller) {
    const site = {};
    Error.captureStackTrace(site, caller);
    return site;
  }
  function framedBy(site, e) {
    if (e instanceof Error && typeof e.stack === 'string' && !/\n\s+at /.test(e.stack)) {
      const stack = String(site.stack);
      const frames = stack.indexOf('\n');
      if (frames !== -1) e.stack += stack.slice(frames);
    }
    return e;
  }
  function rejectingFrom(site, promise) {
    return promise.catch((e) => {
      throw framedBy(site, e);
    });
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
    return rejectingFrom(callSite(listWindows), native.listWindows(opts));
  }

  function getWindow(handle) {
    return native.getWindow(handle);
  }

  // The options the binding takes: opts.into, a Frame, becomes its live
  // block (undefined once released).
  function nativeOptions(opts) {
    if (opts === undefined || opts === null || typeof opts !== 'object' || opts.into === undefined) {
      return opts;
    }
    const { into } = opts;
    if (!(into instanceof Frame) || into instanceof WatchFrame) {
      throw new TypeError('ombrix: opts.into must be a Frame of captureSync or capture');
    }
    return Object.assign({}, opts, { into: into[pixels] === null ? undefined : into[pixels] });
  }

  // Calls `read` with the binding's options; a frame given as opts.into is
  // left empty, as released, once the binding took its block (arguments
  // refused before that leave it as it was).
  function withInto(opts, read) {
    const options = nativeOptions(opts);
    const into = options !== null && typeof options === 'object' ? options.into : undefined;
    try {
      return read(options);
    } finally {
      if (into !== undefined && into.length === 0) {
        opts.into[pixels] = null;
        opts.into.data = Buffer.alloc(0);
      }
    }
  }

  // A synchronous capture's fields but its data, written by the binding:
  // width, height, stride, bounds' x, y, width, height, scale.
  const fields = new Float64Array(8);
  function captureSync(target, opts) {
    const data = withInto(opts, (options) => native.captureSync(target, options, fields));
    const bounds = { x: fields[3], y: fields[4], width: fields[5], height: fields[6] };
    return new Frame({ data, width: fields[0], height: fields[1], stride: fields[2], bounds, scale: fields[7] });
  }

  function capture(target, opts) {
    try {
      const site = callSite(capture);
      return rejectingFrom(site, withInto(opts, (options) => native.capture(target, options))).then((frame) => new Frame(frame));
    } catch (e) {
      return Promise.reject(e);
    }
  }

  // A frame of a watch: a Frame with the areas changed since the watch's
  // frame before (`damage`, screen coordinates) and when it was read
  // (`timestamp`, milliseconds since 1970). release() gives its block back
  // to the watch, which reads a later frame into it once the emptied Buffer
  // is collected (native code may still read it until then).
  const watchHandle = Symbol('watch');
  const watchWake = Symbol('wake');
  class WatchFrame extends Frame {
    constructor(handle, fields) {
      super(fields);
      Object.defineProperty(this, watchHandle, { value: handle });
      this.damage = fields.damage;
      this.timestamp = fields.timestamp;
    }

    release() {
      native.watchRelease(this[watchHandle], this[pixels]);
      this.data = this[pixels];
    }
  }

  function watchOptions(opts) {
    if (opts === undefined || opts === null) opts = {};
    if (typeof opts !== 'object') throw new TypeError('ombrix: opts must be an object');
    const { maxFps = 30, maxPending = 2 } = opts;
    if (typeof maxFps !== 'number') throw new TypeError('ombrix: opts.maxFps must be a number');
    if (!(maxFps > 0 && maxFps <= 1000)) throw new RangeError('ombrix: opts.maxFps must be more than 0 and at most 1000');
    if (typeof maxPending !== 'number') throw new TypeError('ombrix: opts.maxPending must be a number');
    if (!Number.isInteger(maxPending) || maxPending < 1 || maxPending > 1024) {
      throw new RangeError('ombrix: opts.maxPending must be an integer from 1 to 1024');
    }
    return { maxFps, maxPending };
  }

  // watch(target, { maxFps, maxPending }): an async iterator of frames,
  // the first the whole target, each later one only once something in the
  // target changed, at most maxFps a second. While the consumer holds
  // maxPending frames unreleased, what changes is merged into the next.
  // close() (or leaving a for await loop) ends it and frees its memory;
  // frames still held stay the consumer's until released or collected.
  function watch(target, opts) {
    const { maxFps, maxPending } = watchOptions(opts);
    const interval = 1000 / maxFps;
    let closed = false;
    let lastFrame = -Infinity;
    const waiting = []; // { resolve, reject, site } of each next() not yet settled, oldest first
    let timer = null;
    let reading = false;
    // Whether a frame may be ready: the first one, or the native side said
    // so since the last look (damage came, the display went away, a held
    // frame was given back). Nothing runs here while nothing changes.
    let woken = true;
    const wake = () => {
      woken = true;
      schedule();
    };
    const handle = native.watchOpen(target, maxPending, wake);

    function settle(fn, value) {
      const w = waiting.shift();
      if (waiting.length === 0 && !closed) native.watchWaiting(handle, false);
      if (w) w[fn](value);
    }

    function close() {
      if (closed) return;
      closed = true;
      if (timer !== null) clearTimeout(timer);
      timer = null;
      native.watchClose(handle);
      while (waiting.length > 0) settle('resolve', { value: undefined, done: true });
    }

    function fail(e) {
      const w = waiting.shift();
      close();
      if (w) w.reject(framedBy(w.site, e));
    }

    // Looks for a frame once woken and a next() waits, no sooner than an
    // interval after the frame before.
    function schedule() {
      if (closed || waiting.length === 0 || timer !== null || reading || !woken) return;
      const delay = lastFrame + interval - Date.now();
      if (delay <= 0) {
        tick();
        return;
      }
      timer = setTimeout(tick, delay);
    }

    function tick() {
      timer = null;
      if (closed || waiting.length === 0) return;
      woken = false;
      let ready;
      try {
        ready = native.watchPoll(handle);
      } catch (e) {
        // The display went away: the next() waiting fails, the watch ends.
        fail(e);
        return;
      }
      if (!ready) return;
      // A small damage is read at once; a larger one on the worker pool.
      let small;
      try {
        small = native.watchNextSmall(handle);
      } catch (e) {
        fail(e);
        return;
      }
      if (small !== undefined) {
        made(small);
        return;
      }
      reading = true;
      native.watchNext(handle).then((fields) => {
        reading = false;
        if (closed) {
          // Read as the watch closed: give its block back at once.
          if (fields !== null) native.watchRelease(handle, fields.data);
          return;
        }
        made(fields);
      }, (e) => {
        reading = false;
        fail(e);
      });
    }

    function made(fields) {
      if (fields !== null) {
        lastFrame = Date.now();
        settle('resolve', { value: new WatchFrame(handle, fields), done: false });
      }
      schedule();
    }

    const iterator = {
      next() {
        if (closed) return Promise.resolve({ value: undefined, done: true });
        const site = callSite(iterator.next);
        return new Promise((resolve, reject) => {
          waiting.push({ resolve, reject, site });
          if (waiting.length === 1) native.watchWaiting(handle, true);
          schedule();
        });
      },
      return() {
        close();
        return Promise.resolve({ value: undefined, done: true });
      },
      close,
      [Symbol.asyncIterator]() {
        return this;
      },
    };
    // The native side holds `wake` weakly while no next() waits: the
    // iterator keeps it.
    Object.defineProperty(iterator, watchWake, { value: wake });
    return iterator;
  }

  function encodeSync(image, opts) {
    return native.encodeSync(image, opts);
  }

  function encode(image, opts) {
    return rejectingFrom(callSite(encode), native.encode(image, opts));
  }

  return {
    capabilities, listMonitors, listWindowsSync, listWindows, getWindow, captureSync, capture, encodeSync, encode, watch, Frame,
  };
}

module.exports = { moduleOver };

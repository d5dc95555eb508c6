/// <reference types="node" />
// ombrix/desktop: the desktop's capabilities, monitors and captures.

/** A rectangle in screen coordinates (the units SetWindowRect takes); x and
 * y may be negative. */
export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** What the process's desktop offers; reading it never asks the user.
 * `permission` is 'unknown' where the desktop asks at the first capture
 * (the ScreenCast portal), 'denied' once the user refused. */
export interface Capabilities {
  session: 'x11' | 'wayland' | 'scene' | 'windows' | 'macos' | 'none';
  windows: 'all' | 'xwayland' | 'none';
  move: boolean;
  opacity: boolean;
  windowCapture: boolean;
  permission: 'granted' | 'denied' | 'unknown' | 'not-needed';
}

export interface Monitor {
  /** What `{ monitor: id }` names; on X11 and in scenes the monitor's name. */
  id: string;
  name: string;
  bounds: Rect;
  /** Without panels and docks; null where unknown. */
  workArea: Rect | null;
  /** Device pixels per screen unit. */
  scale: number;
  pixelWidth: number;
  pixelHeight: number;
  /** Degrees clockwise: 0, 90, 180 or 270. */
  rotation: number;
  /** In Hz; null where unknown. */
  refreshRate: number | null;
  primary: boolean;
}

/** A top-level window. A field the platform cannot give for this window is
 * null and named in `missing` ("app.pid", "contentBounds", ...). */
export interface Window {
  /** The 32-bit handle SetWindowRect and SetWindowOpacity take. */
  handle: number;
  title: string | null;
  className: string | null;
  /** `bundleId`: the application bundle's identifier (com.apple.Notes), on
   * macOS only; null elsewhere, without being named in `missing`. */
  app: { name: string | null; pid: number | null; path: string | null; bundleId: string | null };
  /** The whole window as the user sees it, frame included. */
  bounds: Rect;
  contentBounds: Rect | null;
  /** The monitor showing most of the window (on a tie, the first of
   * listMonitors()); null when none does. */
  monitorId: string | null;
  /** 0 the topmost. */
  z: number;
  minimized: boolean | null;
  maximized: boolean | null;
  fullscreen: boolean | null;
  focused: boolean | null;
  visible: boolean;
  onCurrentWorkspace: boolean | null;
  missing: string[];
}

export interface WindowListOptions {
  /** Default false. */
  includeHidden?: boolean;
  /** Default false: true adds the windows of workspaces not shown. */
  allWorkspaces?: boolean;
}

/** What a capture reads: the virtual screen (undefined), one monitor by its
 * id, one area, or one window's frame by its handle (also when covered;
 * ERR_UNSUPPORTED where the desktop cannot, see capabilities()). */
export type CaptureTarget = undefined | null | { monitor: string } | { region: Rect } | { window: number };

/** What a watch follows: the virtual screen, one monitor or one area. */
export type WatchTarget = undefined | null | { monitor: string } | { region: Rect };

/** The `code` of an Error the module throws or rejects with (a bad
 * argument is a TypeError or RangeError without one). */
export type ErrorCode =
  | 'ERR_NO_DISPLAY'
  | 'ERR_PERMISSION'
  | 'ERR_UNSUPPORTED'
  | 'ERR_WINDOW_GONE'
  | 'ERR_MONITOR_GONE'
  | 'ERR_OUT_OF_BOUNDS'
  | 'ERR_TIMEOUT'
  | 'ERR_ENCODE'
  | 'ERR_OUT_OF_MEMORY';

export interface DesktopError extends Error {
  code: ErrorCode;
}

export interface CaptureOptions {
  /** A frame whose block the capture reads into when it has the same
   * width, height and stride (else a new block); the frame is left empty. */
  into?: Frame;
}

/** A captured image: `height` rows of `stride` bytes, top row first, each
 * pixel red, green, blue, alpha (alpha 0 where no monitor shows the area,
 * 255 elsewhere). */
export class Frame {
  private constructor();
  data: Buffer;
  width: number;
  height: number;
  stride: number;
  /** What was read, in screen coordinates. */
  bounds: Rect;
  /** The largest scale of the monitors the frame shows (for a window, the
   * scale its own pixels are drawn at). The pixels need not follow it: a
   * Wayland output at scale 2 is read at one pixel for each screen unit. */
  scale: number;
  /** Empties `data` (and every view of its memory) at once and lets go of
   * it: the memory goes back at the next collection, or once native code
   * still reading it (a pending fs.write) is done. Calling it again does
   * nothing. */
  release(): void;
}

export function capabilities(): Capabilities;

/** Every monitor; empty without a desktop. */
export function listMonitors(): Monitor[];

/** The top-level windows, topmost first, every monitor. One window that
 * cannot be read (gone meanwhile) is left out; none fails the list. */
export function listWindowsSync(opts?: WindowListOptions): Window[];

/** listWindowsSync on the worker pool. */
export function listWindows(opts?: WindowListOptions): Promise<Window[]>;

/** The window with `handle` (its unsigned value or the negative number with
 * the same 32 bits), hidden or not; null when there is none. */
export function getWindow(handle: number): Window | null;

/** Throws a TypeError or RangeError naming a bad argument, else a
 * DesktopError: ERR_NO_DISPLAY, ERR_PERMISSION (the user or the system
 * refused the recording), ERR_OUT_OF_BOUNDS (an area that meets no monitor,
 * or a monitor id that none has), ERR_WINDOW_GONE (no window has the
 * handle), ERR_UNSUPPORTED, ERR_TIMEOUT, ERR_OUT_OF_MEMORY. Never an image
 * of nothing reported as a capture. */
export function captureSync(target?: CaptureTarget, opts?: CaptureOptions): Frame;

/** captureSync on the worker pool; rejects as captureSync throws. */
export function capture(target?: CaptureTarget, opts?: CaptureOptions): Promise<Frame>;

export interface WatchOptions {
  /** At most this many frames a second (more than 0, at most 1000);
   * default 30. */
  maxFps?: number;
  /** Frames the consumer may hold unreleased before changes merge into the
   * next frame (1 to 1024); default 2. */
  maxPending?: number;
}

/** A frame of a watch: a Frame with what changed since the frame before. */
export interface WatchFrame extends Frame {
  /** The rectangles changed since the watch's frame before, in screen
   * coordinates; the first frame's is the whole of `bounds`. */
  damage: Rect[];
  /** When the frame was read, in milliseconds since 1970. */
  timestamp: number;
}

export interface Watch extends AsyncIterableIterator<WatchFrame> {
  /** Ends the watch at once: a waiting next() resolves done. */
  close(): void;
}

/** Frames of `target` as it changes: the whole target first, then one
 * only when something in it changed. Throws as captureSync does, and
 * ERR_UNSUPPORTED where the desktop cannot say what changed; a waiting
 * next() rejects with ERR_MONITOR_GONE when the watched monitor goes, and
 * with ERR_NO_DISPLAY when the desktop does. */
export function watch(target?: WatchTarget, opts?: WatchOptions): Watch;

/** RGBA pixels to encode: `height` rows `stride` bytes apart (default
 * 4 × width). A Frame is one. */
export interface Image {
  data: Uint8Array;
  width: number;
  height: number;
  stride?: number;
}

export interface EncodeOptions {
  type: 'png' | 'jpeg';
  /** JPEG, 1 to 100; default 90. 4:2:0 subsampled; alpha is dropped. */
  quality?: number;
  /** PNG, zlib's level 0 to 9; default 6. */
  compression?: number;
}

/** The image as a PNG or JPEG in a new Buffer (zlib and TurboJPEG on
 * Linux, WIC on Windows, ImageIO on macOS). Throws a TypeError or
 * RangeError naming a bad argument, else a DesktopError: ERR_ENCODE (the
 * encoder refused the image), ERR_OUT_OF_MEMORY. */
export function encodeSync(image: Image, opts: EncodeOptions): Buffer;

/** encodeSync on the worker pool, over a copy of the pixels (a frame
 * released meanwhile is encoded as it stood). */
export function encode(image: Image, opts: EncodeOptions): Promise<Buffer>;

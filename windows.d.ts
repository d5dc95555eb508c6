/// <reference types="node" />
// The Windows build of ombrix.

/** A top-level window: its whole rectangle in screen coordinates (not
 * clipped, so left and top may be negative) and its class name. Properties
 * come in the order top, left, width, height, name. */
export interface WindowBounds {
  top: number;
  left: number;
  width: number;
  height: number;
  name: string;
}

/** Decodes the BMP, GIF, JPEG, PNG or TIFF file held in `image` and writes
 * it to `path` as a baseline JPEG, whatever the extension. True when the
 * file was written; false when nothing could be decoded or written. A
 * capture is raw RGBA, not an encoded image: give it a BMP header first. */
export function SaveImage(path: string, image: ArrayBufferView): boolean;

/** The whole virtual screen: 4 × width × height bytes, rows top to bottom,
 * each pixel red, green, blue, 255. The bytes belong to the module until
 * FreeCaptureData(), after which this Buffer reads as empty. */
export function CaptureScreenSync(): Buffer;

/** Captures on the worker pool and calls `callback` once with a Buffer that
 * owns its memory, or with an Error when the capture failed (the callback
 * is not error-first). */
export function CaptureScreen(callback: (result: Buffer | Error) => void): void;

/** The virtual screen's size. */
export function GetVirtualScreenSize(): [width: number, height: number];

/** The virtual screen's origin (negative when a monitor lies left of or
 * above the primary one) and size. */
export function GetVirtualScreenRect(): [left: number, top: number, width: number, height: number];

/** Moves and resizes the window named by the 32 bits of `handle` (an HWND,
 * or on Linux an X window id; e.g. the low 32 bits of Electron's
 * getNativeWindowHandle()). */
export function SetWindowRect(
  handle: number,
  x: number,
  y: number,
  width: number,
  height: number,
  repaint?: boolean,
): void;

/** The enabled, visible top-level windows on the desktop, topmost first. */
export function GetDesktopWindowBounds(): WindowBounds[];

/** Makes the window a layered tool window with the opacity of `alpha`'s low
 * 8 bits (255 opaque, 0 transparent). */
export function SetWindowOpacity(handle: number, alpha: number): void;

/** Frees the block of the most recent CaptureScreenSync(). */
export function FreeCaptureData(): void;

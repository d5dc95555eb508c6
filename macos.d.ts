/// <reference types="node" />
// The macOS build of ombrix.

/** An on-screen window: its bounds truncated toward zero and its owning
 * application's name. Properties come in the order name, top, left, width,
 * height. */
export interface WindowBounds {
  name: string;
  top: number;
  left: number;
  width: number;
  height: number;
}

/** The window server's whole-screen image, each pixel red, green, blue,
 * 255. The Buffer keeps the bitmap under it alive until it is collected. */
export function CaptureScreenSync(): Buffer;

/** The on-screen windows in the window server's order. */
export function GetDesktopWindowBounds(): WindowBounds[];

/// <reference types="node" />
// The BMP helper: a capture as an image SaveImage can take.

/** A capture (top-down RGBA, 4 × width × height bytes, as CaptureScreenSync
 * gives it) as a BMP file in a new Buffer: a 66-byte header with bit-field
 * masks, then a copy of the capture's bytes, so the capture can be freed
 * afterwards. `width` and `height` are the capture's, in pixels. Throws a
 * RangeError when the capture does not hold 4 × width × height bytes (one
 * freed by FreeCaptureData() holds none). */
export function captureToBmp(rgba: Uint8Array, width: number, height: number): Buffer;

/// <reference types="node" />
// The BMP helper as an ES module; see capture_to_bmp.d.ts.

/** A capture (top-down RGBA, 4 × width × height bytes) as a BMP file in a
 * new Buffer: a 66-byte header, then a copy of the capture's bytes. */
export function captureToBmp(rgba: Uint8Array, width: number, height: number): Buffer;

'use strict';
// A capture (top-down RGBA, as CaptureScreenSync gives it) as a BMP file,
// the form SaveImage can take. The README shows this function; apps load
// it as require('ombrix/examples/capture_to_bmp.js').

function captureToBmp(rgba, width, height) {
  if (!(rgba instanceof Uint8Array)) throw new TypeError('captureToBmp: the capture must be a Buffer or Uint8Array');
  if (!(Number.isInteger(width) && Number.isInteger(height) && width > 0 && height > 0)) {
    throw new RangeError(`captureToBmp: the size ${width}x${height} is not a screen's`);
  }
  // A capture freed by FreeCaptureData() reads as empty.
  if (rgba.length !== 4 * width * height) {
    throw new RangeError(`captureToBmp: the capture holds ${rgba.length} bytes, not 4 x ${width} x ${height}`);
  }
  const header = Buffer.alloc(66);
  header.write('BM', 0, 'latin1');
  header.writeUInt32LE(66 + rgba.length, 2); // file size
  header.writeUInt32LE(66, 10); // the pixels follow the header
  header.writeUInt32LE(40, 14); // BITMAPINFOHEADER
  header.writeInt32LE(width, 18);
  header.writeInt32LE(-height, 22); // negative: rows run top to bottom
  header.writeUInt16LE(1, 26); // planes
  header.writeUInt16LE(32, 28); // bits per pixel
  header.writeUInt32LE(3, 30); // BI_BITFIELDS: masks give each channel's place
  header.writeUInt32LE(rgba.length, 34); // image size
  header.writeUInt32LE(0x000000ff, 54); // red: first byte
  header.writeUInt32LE(0x0000ff00, 58); // green: second byte
  header.writeUInt32LE(0x00ff0000, 62); // blue: third byte
  return Buffer.concat([header, rgba]); // a copy: the capture can be freed
}

module.exports = { captureToBmp };

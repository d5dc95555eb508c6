'use strict';
// What a JPEG's start-of-frame marker says: enough to read back a written
// JPEG's size and channels without a decoder. Runs on every line the JS
// tests run on, Windows' node.exe included.

// Width, height and component count, or undefined for bytes that are not
// a JPEG with a frame header.
function jpegInfo(bytes) {
  if (bytes[0] !== 0xff || bytes[1] !== 0xd8) return undefined;
  for (let i = 2; i + 9 < bytes.length; ) {
    const marker = bytes[i + 1];
    const length = bytes.readUInt16BE(i + 2);
    if (marker === 0xc0 || marker === 0xc1 || marker === 0xc2) {
      return {
        baseline: marker === 0xc0,
        height: bytes.readUInt16BE(i + 5),
        width: bytes.readUInt16BE(i + 7),
        components: bytes[i + 9],
      };
    }
    i += 2 + length;
  }
  return undefined;
}

module.exports = { jpegInfo };

'use strict';
// A copy of an executable whose export table no longer finds some of its
// functions, as a host of an older or partial Node-API is: each name's
// last letter moved one on, checked to leave the names in the order the
// loader's binary search needs.
const fs = require('node:fs');

function copyLackingExports(exe, names, to) {
  const image = fs.readFileSync(exe);
  const pe = image.readUInt32LE(0x3c);
  if (image.readUInt32LE(pe) !== 0x4550) throw new Error(`${exe}: no PE image`);
  const sectionCount = image.readUInt16LE(pe + 6);
  const optional = pe + 24;
  const sections = optional + image.readUInt16LE(pe + 20);
  // The data directories follow 96 bytes of PE32's optional header, 112 of
  // PE32+'s; the export table is the first.
  const directories = optional + (image.readUInt16LE(optional) === 0x20b ? 112 : 96);
  const offsetOf = (rva) => {
    for (let i = 0; i < sectionCount; ++i) {
      const header = sections + 40 * i;
      const start = image.readUInt32LE(header + 12);
      const size = Math.max(image.readUInt32LE(header + 8), image.readUInt32LE(header + 16));
      if (rva >= start && rva < start + size) return image.readUInt32LE(header + 20) + rva - start;
    }
    throw new Error(`${exe}: RVA 0x${rva.toString(16)} in no section`);
  };
  const table = offsetOf(image.readUInt32LE(directories));
  const nameCount = image.readUInt32LE(table + 24);
  const nameList = offsetOf(image.readUInt32LE(table + 32));
  const nameAt = (i) => offsetOf(image.readUInt32LE(nameList + 4 * i));
  const nameOf = (i) => image.toString('latin1', nameAt(i), image.indexOf(0, nameAt(i)));
  const all = Array.from({ length: nameCount }, (_, i) => nameOf(i));
  for (const name of names) {
    const i = all.indexOf(name);
    if (i < 0) throw new Error(`${exe} exports no ${name}`);
    image[nameAt(i) + name.length - 1] += 1;
    all[i] = nameOf(i);
  }
  for (let i = 1; i < all.length; ++i) {
    if (!(all[i - 1] < all[i])) throw new Error(`${exe}: renaming ${names.join(', ')} leaves ${all[i - 1]} before ${all[i]}`);
  }
  fs.writeFileSync(to, image);
}

module.exports = { copyLackingExports };

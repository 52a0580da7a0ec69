// A .zip of stored (uncompressed) files: device files are a few kilobytes
// and hardly compress, and stored entries need nothing but CRC-32.
//
//   local header   50 4B 03 04, version 20, flags (bit 11: UTF-8 names),
//                  method 0, time, date, crc, size, size, name length, 0
//   name, data     ... one of these per file, then the central directory:
//   central entry  50 4B 01 02, the same fields and the local header's offset
//   end record     50 4B 05 06, entry count, directory size and offset

const crcTable = (() => {
  const table = new Uint32Array(256);
  for (let n = 0; n < 256; ++n) {
    let c = n;
    for (let k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c >>> 0;
  }
  return table;
})();

function crc32(bytes) {
  let crc = 0xFFFFFFFF;
  for (let i = 0; i < bytes.length; ++i) crc = crcTable[(crc ^ bytes[i]) & 0xFF] ^ (crc >>> 8);
  return (crc ^ 0xFFFFFFFF) >>> 0;
}

// MS-DOS time and date words of a Date (2-second steps, years from 1980).
function dosTime(date) {
  return {
    time: (date.getHours() << 11) | (date.getMinutes() << 5) | (date.getSeconds() >> 1),
    date: ((Math.max(date.getFullYear(), 1980) - 1980) << 9) | ((date.getMonth() + 1) << 5) | date.getDate(),
  };
}

// files: [{ name, bytes: Uint8Array }] -> Uint8Array of the .zip.
function makeZip(files, when = new Date()) {
  const encoder = new TextEncoder();
  const stamp = dosTime(when);
  const entries = files.map((file) => ({ name: encoder.encode(file.name), bytes: file.bytes, crc: crc32(file.bytes) }));
  const localSize = entries.reduce((sum, e) => sum + 30 + e.name.length + e.bytes.length, 0);
  const centralSize = entries.reduce((sum, e) => sum + 46 + e.name.length, 0);
  const out = new Uint8Array(localSize + centralSize + 22);
  const view = new DataView(out.buffer);
  let at = 0;
  const u16 = (v) => { view.setUint16(at, v, true); at += 2; };
  const u32 = (v) => { view.setUint32(at, v, true); at += 4; };
  const common = (e) => { u16(20); u16(0x0800); u16(0); u16(stamp.time); u16(stamp.date); u32(e.crc); u32(e.bytes.length); u32(e.bytes.length); u16(e.name.length); };
  for (const e of entries) {
    e.offset = at;
    u32(0x04034B50); common(e); u16(0);
    out.set(e.name, at); at += e.name.length;
    out.set(e.bytes, at); at += e.bytes.length;
  }
  const centralStart = at;
  for (const e of entries) {
    u32(0x02014B50); u16(20); common(e);
    u16(0); u16(0); u16(0); u16(0); u32(0); u32(e.offset); // extra, comment, disk, attributes, offset
    out.set(e.name, at); at += e.name.length;
  }
  const centralLength = at - centralStart;
  u32(0x06054B50); u16(0); u16(0); u16(entries.length); u16(entries.length);
  u32(centralLength); u32(centralStart); u16(0);
  return out;
}

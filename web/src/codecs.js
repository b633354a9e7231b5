// What quarn's WebAssembly build calls for in place of zlib and libgcrypt:
// pako's inflate (zlib's own code carried into JavaScript, driven through
// zlib's interface) and its CRC-32, and incremental MD5 and SHA-1. Bundled
// ahead of the program (em++ --pre-js), it keeps each stream's state by a
// number the program holds.
const inflateApi = require('pako/lib/zlib/inflate.js');
const ZStream = require('pako/lib/zlib/zstream.js');
const crc32 = require('pako/lib/zlib/crc32.js');
const md5 = require('js-md5');
const sha1 = require('js-sha1');

const Z_OK = 0;
const Z_STREAM_END = 1;
const Z_BUF_ERROR = -5;
const Z_NO_FLUSH = 0;

const streams = new Map();
const hashers = new Map();
let next = 1;

function keep(map, value) {
  const id = next++;
  map.set(id, value);
  return id;
}

globalThis.quarnCodecs = {
  inflateStart(gzip) {
    const stream = new ZStream();
    if (inflateApi.inflateInit2(stream, gzip ? 15 + 16 : -15) !== Z_OK) return 0;
    return keep(streams, stream);
  },
  inflateReset(id) {
    inflateApi.inflateReset(streams.get(id));
  },
  inflateEnd(id) {
    inflateApi.inflateEnd(streams.get(id));
    streams.delete(id);
  },
  // Unpacks from heap[input, input + inputSize) into heap[output, ...), as
  // zlib's inflate does; counts[0] and counts[1] get what was taken and given.
  // 0 going, 1 the end, 2 stuck, 3 wrong (the message then is kept).
  inflateRun(id, heap, input, inputSize, output, outputSize, counts, at) {
    const stream = streams.get(id);
    stream.input = heap;
    stream.next_in = input;
    stream.avail_in = inputSize;
    stream.output = heap;
    stream.next_out = output;
    stream.avail_out = outputSize;
    const result = inflateApi.inflate(stream, Z_NO_FLUSH);
    counts[at] = inputSize - stream.avail_in;
    counts[at + 1] = outputSize - stream.avail_out;
    stream.input = null;
    stream.output = null;
    if (result === Z_STREAM_END) return 1;
    if (result === Z_BUF_ERROR) return 2;
    return result === Z_OK ? 0 : 3;
  },
  inflateMessage(id) {
    return streams.get(id).msg || 'the deflated bytes are wrong';
  },
  crc32(crc, heap, at, size) {
    return crc32(crc, heap, size, at) >>> 0;
  },
  hashStart(withMd5, withSha1) {
    return keep(hashers, {
      crc: 0,
      md5: withMd5 ? md5.create() : null,
      sha1: withSha1 ? sha1.create() : null,
      withMd5,
      withSha1,
    });
  },
  hashBytes(id, heap, at, size) {
    const hasher = hashers.get(id);
    const bytes = heap.subarray(at, at + size);
    hasher.crc = crc32(hasher.crc, heap, size, at) >>> 0;
    if (hasher.md5) hasher.md5.update(bytes);
    if (hasher.sha1) hasher.sha1.update(bytes);
  },
  // The sums of every byte since the last call, "crc md5 sha1" (a sum not
  // made is empty); the hasher starts again.
  hashFinish(id) {
    const hasher = hashers.get(id);
    const text = [
      hasher.crc.toString(16).padStart(8, '0'),
      hasher.md5 ? hasher.md5.hex() : '',
      hasher.sha1 ? hasher.sha1.hex() : '',
    ].join(' ');
    hasher.crc = 0;
    hasher.md5 = hasher.withMd5 ? md5.create() : null;
    hasher.sha1 = hasher.withSha1 ? sha1.create() : null;
    return text;
  },
  hashEnd(id) {
    hashers.delete(id);
  },
};

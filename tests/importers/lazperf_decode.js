// Decodes a LAZ file with laz-perf, an independent decoder, and writes the
// point records one after the other:
//   node lazperf_decode.js LAZPERF_MODULE_DIR IN.laz OUT.bin
const fs = require('fs');
const { createLazPerf } = require(process.argv[2]);

(async () => {
  const lazperf = await createLazPerf();
  const data = fs.readFileSync(process.argv[3]);
  const file = lazperf._malloc(data.length);
  lazperf.HEAPU8.set(data, file);
  const reader = new lazperf.LASZip();
  reader.open(file, data.length);
  const count = reader.getCount();
  const length = reader.getPointLength();
  const point = lazperf._malloc(length);
  const out = Buffer.alloc(count * length);
  for (let i = 0; i < count; ++i) {
    reader.getPoint(point);
    out.set(lazperf.HEAPU8.subarray(point, point + length), i * length);
  }
  fs.writeFileSync(process.argv[4], out);
  reader.delete();
})().catch((error) => {
  console.error(String(error));
  process.exit(1);
});

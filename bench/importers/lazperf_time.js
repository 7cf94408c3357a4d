// Times laz-perf decoding every point of a LAZ file under node:
//   node lazperf_time.js LAZPERF_MODULE_DIR IN.laz ROUNDS
// Prints the best round's points per second.
const fs = require('fs');
const { createLazPerf } = require(process.argv[2]);

(async () => {
  const lazperf = await createLazPerf();
  const data = fs.readFileSync(process.argv[3]);
  const rounds = Number(process.argv[4] || 3);
  const file = lazperf._malloc(data.length);
  lazperf.HEAPU8.set(data, file);
  let best = 0;
  for (let round = 0; round < rounds; ++round) {
    const start = process.hrtime.bigint();
    const reader = new lazperf.LASZip();
    reader.open(file, data.length);
    const count = reader.getCount();
    const point = lazperf._malloc(reader.getPointLength());
    for (let i = 0; i < count; ++i) reader.getPoint(point);
    reader.delete();
    const seconds = Number(process.hrtime.bigint() - start) / 1e9;
    best = Math.max(best, count / seconds);
  }
  console.log(best.toFixed(0));
})().catch((error) => {
  console.error(String(error));
  process.exit(1);
});

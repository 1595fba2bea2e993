// Node's JSON.parse and JSON.stringify over the bytes of one file: the floor that the
// JSON layer and the large results of the gateway are measured against.
//
//   node node_floor.mjs FILE REPS
//
// Reads FILE as UTF-8 text once (not timed), then REPS times parses it and writes the
// value back, after one untimed warm-up round. Prints one JSON line:
//   {"bytes":N,"outBytes":M,"parseNs":[...],"stringifyNs":[...],"roundTripNs":[...]}
import { readFileSync } from 'node:fs';

const [file, repsText] = process.argv.slice(2);
const reps = Number.parseInt(repsText ?? '', 10);
if (!file || !(reps > 0)) {
  process.stderr.write('usage: node node_floor.mjs FILE REPS\n');
  process.exit(2);
}

const bytes = readFileSync(file);
const text = bytes.toString('utf8');
const parseNs = [];
const stringifyNs = [];
const roundTripNs = [];
let outBytes = 0;
for (let i = 0; i <= reps; i++) {
  const t0 = process.hrtime.bigint();
  const value = JSON.parse(text);
  const t1 = process.hrtime.bigint();
  const out = JSON.stringify(value);
  const t2 = process.hrtime.bigint();
  if (i === 0) {
    outBytes = Buffer.byteLength(out, 'utf8');
    continue;
  }
  parseNs.push(Number(t1 - t0));
  stringifyNs.push(Number(t2 - t1));
  roundTripNs.push(Number(t2 - t0));
}
process.stdout.write(JSON.stringify({ bytes: bytes.length, outBytes, parseNs, stringifyNs, roundTripNs }) + '\n');

// Parses the same corpus lines as dateread with chrono-node's casual parser, each against its own send
// time, and reports throughput plus how often the two agree on the day. Run by dateread_vs_chrono.sh.
//   node chrono_compare.js <chrono-node module dir> <corpus file> <dateread output file>
//   node chrono_compare.js <chrono-node module dir> <corpus file> --once   (one cold pass, for timing
//                                                                        the whole process)
'use strict';
const fs = require('fs');
const chrono = require(process.argv[2]);
const lines = fs.readFileSync(process.argv[3], 'utf8').split('\n').filter((l) => l.length > 0);
if (process.argv[4] === '--once') {
  for (const line of lines) {
    const tab = line.indexOf('\t');
    chrono.casual.parse(line.slice(tab + 1).replace(/\\n/g, '\n'), new Date(line.slice(0, tab)));
  }
  process.exit(0);
}
const ours = fs.readFileSync(process.argv[4], 'utf8').split('\n').filter((l) => l.length > 0).map((l) => JSON.parse(l));

const inputs = lines.map((line) => {
  const tab = line.indexOf('\t');
  return { ref: new Date(line.slice(0, tab)), text: line.slice(tab + 1).replace(/\\n/g, '\n') };
});

function pass() {
  const found = new Array(inputs.length);
  for (let i = 0; i < inputs.length; i++) {
    const results = chrono.casual.parse(inputs[i].text, inputs[i].ref);
    found[i] = results.length ? results[0].start.date() : null;
  }
  return found;
}

// A warm-up pass, so the JIT has compiled the parser, then the best of several timed passes, as
// dateread --time times its own.
const ROUNDS = 7;
let found = pass();
let seconds = Infinity;
for (let round = 0; round < ROUNDS; round++) {
  const started = process.hrtime.bigint();
  found = pass();
  seconds = Math.min(seconds, Number(process.hrtime.bigint() - started) / 1e9);
}

// Agreement: same calendar day (in the send time's own offset) where both read a date.
const day = (iso) => iso.slice(0, 10);
const localDay = (date, isoWithOffset) => {
  const m = /([+-])(\d\d):(\d\d)$/.exec(isoWithOffset);
  const offsetMin = m ? (m[1] === '-' ? -1 : 1) * (Number(m[2]) * 60 + Number(m[3])) : 0;
  return new Date(date.getTime() + offsetMin * 60000).toISOString().slice(0, 10);
};
let both = 0, same = 0, onlyOurs = 0, onlyChrono = 0;
for (let i = 0; i < inputs.length; i++) {
  const mine = ours[i] && ours[i].date ? ours[i].date.when : null;
  const theirs = found[i];
  if (mine && theirs) {
    both++;
    if (day(mine) === localDay(theirs, mine)) same++;
  } else if (mine) onlyOurs++;
  else if (theirs) onlyChrono++;
}
console.log(JSON.stringify({ lines: inputs.length, seconds, per_second: inputs.length / seconds,
                             both, same_day: same, only_dateread: onlyOurs, only_chrono: onlyChrono }));

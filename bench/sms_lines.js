// Turns the ordinary ("ham") lines of the SMS Spam Collection into dateread's input lines, each with a
// send time of its own spread over the days of the week and the waking hours (wall-clock time, no
// offset), as bench/sms_corpus.py gives them, so that relative words land on every weekday.
//   node sms_lines.js <SMSSpamCollection> > lines.tsv
'use strict';
const fs = require('fs');

const BASE = Date.UTC(2025, 2, 3); // a Monday
const pad = (n) => String(n).padStart(2, '0');

function sendTime(i) {
  const day = new Date(BASE + (i % 7 + 7 * (Math.floor(i / 7) % 4)) * 86400000);
  const hour = 8 + (i * 7) % 14;
  const minute = (i * 13) % 60;
  return `${day.getUTCFullYear()}-${pad(day.getUTCMonth() + 1)}-${pad(day.getUTCDate())}` +
         `T${pad(hour)}:${pad(minute)}:00`;
}

const out = [];
let i = 0;
for (const line of fs.readFileSync(process.argv[2], 'utf8').split('\n')) {
  const tab = line.indexOf('\t');
  if (tab < 0 || line.slice(0, tab) !== 'ham') continue;
  out.push(`${sendTime(i)}\t${line.slice(tab + 1)}`);
  i++;
}
process.stdout.write(out.join('\n') + '\n');

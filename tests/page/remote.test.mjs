// Mail and the course feed on the page: assignments read by the first background pass land approved
// under Assignments with their course pages, a finished one under Finished, a mail item opens in Gmail,
// and the course feed's notes and failures are said in the sidebar without the feed's secret address.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { test } from 'node:test';

import { DAY, GOOGLE_CLIENT, openApp, sleep } from './harness.mjs';

const TOKEN = '7~Zq3SecretFeedToken0000000000';

// A date `days` from now as iCalendar writes it (UTC).
function icalDate(days, withTime) {
  const d = new Date(Date.now() + days * DAY * 1000);
  const p = (n) => String(n).padStart(2, '0');
  const date = `${d.getUTCFullYear()}${p(d.getUTCMonth() + 1)}${p(d.getUTCDate())}`;
  return withTime ? `${date}T170000Z` : date;
}

// A student's feed as Canvas writes it: CRLF, a folded summary, an appointment among the assignments.
function feedText() {
  const event = (lines) => ['BEGIN:VEVENT', ...lines, 'END:VEVENT'];
  return [
    'BEGIN:VCALENDAR', 'VERSION:2.0', 'PRODID:icalendar-ruby', 'METHOD:PUBLISH',
    ...event(['DTSTAMP:20260101T120000Z', `DTSTART:${icalDate(3, true)}`, 'SUMMARY:Office hours [ENGL 101]',
      'UID:event-appointment-group-5']),
    ...event(['DTSTAMP:20260101T120000Z', `DTSTART:${icalDate(3, true)}`,
      'SUMMARY:Essay 2\\, close reading of a poem of your choice with two secondary sou',
      ' rces [ENGL 101 Writing Seminar]', 'UID:event-assignment-1',
      'URL;VALUE=URI:https://school.example/calendar?include_contexts=course_12&month=01#assignment_1']),
    ...event(['DTSTAMP:20260101T120000Z', `DTSTART;VALUE=DATE:${icalDate(5, false)}`, 'SUMMARY:Lab report 4 [CHEM 110L]',
      'UID:event-assignment-2', 'URL;VALUE=URI:https://school.example/calendar?include_contexts=course_9#assignment_2']),
    'END:VCALENDAR', '',
  ].join('\r\n');
}

// The course host: serves the feed at its secret path, or refuses it.
async function canvasHost(t, { refuse = false } = {}) {
  const server = http.createServer((req, res) => {
    if (refuse || req.url !== `/feeds/calendars/user_${TOKEN}.ics`) {
      res.writeHead(404, { 'content-type': 'text/html' });
      res.end('<p>Not found</p>');
      return;
    }
    res.writeHead(200, { 'content-type': 'text/calendar; charset=utf-8' });
    res.end(feedText());
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  t.after(() => new Promise((resolve) => server.close(resolve)));
  return `http://127.0.0.1:${server.address().port}/feeds/calendars/user_${TOKEN}.ics`;
}

// Waits for the server's first background pass, which reads the remote sources, to finish.
async function firstPass(app) {
  for (let i = 0; i < 200; i += 1) {
    const status = await app.get('/api/status');
    if (status.checked_at && !status.checking) return;
    await sleep(100);
  }
  throw new Error('the first background pass did not finish');
}

async function openedLinks(app) {
  const file = path.join(app.dir, 'opened.txt');
  for (let i = 0; i < 50 && !fs.existsSync(file); i += 1) await sleep(100);
  return fs.existsSync(file) ? fs.readFileSync(file, 'utf8').trim().split('\n') : [];
}

async function openScope(app) {
  await app.page.click('button.sec-h[data-sec="scope"]');
  await app.page.waitForSelector('#scope .grp', { state: 'visible' });
  await app.page.evaluate(() => Ferrowin.panels.drawScope());
  await app.settle();
}

const MAIL = {
  guid: 'gm:ann@example.com:18c2f0a1', source: 'gmail', sender: 'Sam Lee', thread: 'Budget review', thread_raw: '18c2f0a1',
  body: 'Budget review\nHi Ana,\nplease confirm the budget by Friday at 5pm.', summary: 'please confirm the budget by Friday at 5pm.',
  due: 2 * DAY, intents: ['deadline'],
};
const FINISHED = {
  guid: 'event-assignment-0', source: 'canvas', sender: 'HIST 210', thread: 'HIST 210', thread_raw: 'HIST 210 Modern Europe',
  body: 'Reading response is due in HIST 210.', summary: 'Reading response', title: 'Reading response', due: DAY,
  intents: ['deadline'], status: 'approved', link: 'https://school.example/courses/4/assignments/7',
  scheduled: { tasks: { id: 'task-7', link: 'https://tasks.google.com/task/7', list: 'list-1', done: true } },
};

test('the course feed fills Assignments and mail opens in Gmail', async (t) => {
  const feed = await canvasHost(t);
  const app = await openApp(t, { items: [MAIL, FINISHED] }, { source: `canvas_feed = "${feed}"` });
  await firstPass(app);

  await app.showList('nav-s');
  const rows = await app.rows();
  assert.deepEqual(rows.map((row) => row.guid), ['event-assignment-1', 'event-assignment-2'], 'approved, soonest first, no appointment');
  assert.equal(rows[0].heading, 'Essay 2, close reading of a poem of your choice with two secondary sources');
  assert.match(rows[0].meta, /open in Canvas ↗/);
  assert.equal(await app.page.textContent('#c-s'), '2');
  await app.page.click('#feed .row[data-guid="event-assignment-1"] button.lnk');
  assert.deepEqual(await openedLinks(app), ['https://school.example/courses/12/assignments/1']);

  await app.showList('nav-f');
  assert.deepEqual((await app.rows()).map((row) => row.guid), ['event-assignment-0']);

  await app.showList('nav-e');
  await app.page.click('#feed .row[data-guid="gm:ann@example.com:18c2f0a1"]');
  await app.page.waitForSelector('#detail-body button[data-link^="https://mail.google.com/"]');
  assert.equal((await app.page.textContent('#detail-body button[data-link^="https://mail.google.com/"]')).trim(), 'Open in Gmail ↗');
  await app.page.click('#detail-body button[data-link^="https://mail.google.com/"]');
  await sleep(300);
  assert.deepEqual((await openedLinks(app)).at(-1), 'https://mail.google.com/mail/u/ann@example.com/#all/18c2f0a1');

  // Without a Tasks account the feed is still read; the sidebar says so beside it, not as a failure.
  await openScope(app);
  assert.equal(await app.page.$('#scope .problem'), null);
  assert.equal((await app.page.textContent('#scope .srcnote')).trim(),
    'Canvas: No Google account with the Tasks scope — assignments are in the queue but not on a list.');
  const sources = await app.get('/api/sources');
  assert.equal(sources.find((s) => s.key === 'canvas').broken, false);
});

test('a feed that fails is a Canvas problem that never shows its address', async (t) => {
  const feed = await canvasHost(t, { refuse: true });
  const app = await openApp(t, { items: [MAIL] }, { source: `canvas_feed = "${feed}"` });
  await firstPass(app);
  await app.open();  // the sidebar drawn after the pass
  await openScope(app);
  const port = new URL(feed).port;
  assert.equal((await app.page.textContent('#scope .problem')).trim(),
    `Canvas could not be read. The Canvas feed (http://127.0.0.1:${port}/feeds/calendars/…) answered with HTTP status 404; ` +
    'copy the address again from Calendar → Calendar Feed in Canvas.');
  await app.page.waitForSelector('#sources .src.broken');
  assert.match(await app.page.textContent('#sources .src.broken'), /Canvas/);
  // The mailbox's item is still listed; the address is nowhere the user or a log could see it.
  await app.showList('nav-e');
  assert.deepEqual((await app.rows()).map((row) => row.guid), [MAIL.guid]);
  assert.ok(!(await app.page.content()).includes(TOKEN), 'the page never holds the feed token');
  assert.ok(!app.serverLog.join('').includes(TOKEN), 'the program never prints the feed token');
});

test('a mailbox whose grant Google ended is marked for reconnecting and its problem is shown', async (t) => {
  const person = 'person@example.com';
  const app = await openApp(t, { items: [MAIL] }, {
    google: true, keyring: true,
    settings: `[connect]\ngoogle_client_id = "${GOOGLE_CLIENT.id}"\ngoogle_client_secret = "${GOOGLE_CLIENT.secret}"\n`,
    // Linked earlier; Google no longer knows the grant it kept.
    prepare: async (a) => {
      fs.mkdirSync(path.join(a.dir, 'data'), { recursive: true });
      fs.writeFileSync(path.join(a.dir, 'data', 'accounts.json'), JSON.stringify([{ provider: 'google', ident: person,
        scopes: ['https://www.googleapis.com/auth/gmail.readonly'], added_at: '2026-01-01T00:00:00+00:00', needs_reconnect: false }]));
      await a.keepSecret(`google:${person}`, '1//a-grant-google-has-ended');
    },
  });
  await firstPass(app);
  await app.open();
  await app.page.waitForSelector('#accounts .acc.again');
  assert.equal((await app.page.textContent('#accounts .acc.again .acc-warn')).trim(),
    'Google ended this grant — this mailbox is not being read.');
  await openScope(app);
  assert.equal((await app.page.textContent('#scope .problem')).trim(),
    `Gmail (${person}) could not be read. Google has ended this account's grant. Connect it again to keep reading it.`);
  assert.match(await app.page.textContent('#sources .src.broken'), /Gmail/);
});

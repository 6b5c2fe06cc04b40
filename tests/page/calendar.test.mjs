// The calendar view against the fake Google: the month of Google events and the queue's items on their
// local days (in New York, across the night the clocks go forward), a day's agenda, an event in full,
// the layers and their colours, where approved items go, and what shows when Google cannot be read.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { App, DAY, HOUR, PERSON, openWithGoogle } from './harness.mjs';
import { chips, dayKey, daysOf, gotoMonth, nextSpringForward, nextUp, redrawn, exactly, ymd } from './calendar_support.mjs';

const NEW_YORK = { timezone: 'America/New_York', serverTimezone: 'America/New_York' };
const MINE_ID = 'a'.repeat(40);  // the shape of the ids this program gives the events it makes
const who = (n, name) => ({ sender: `+1555060${n}`, thread: name, thread_raw: `+1555060${n}` });

// The weekend New York moves its clocks forward: Saturday (EST, -05:00), Sunday and Monday (EDT, -04:00).
const SPRING = nextSpringForward();
const { year: Y, month: M, day: SUN } = SPRING;
const at = (days, time, offset) => `${ymd(Y, M, SUN, days)}T${time}:00${offset}`;
const utc = (text) => Date.parse(text);

const DST_FIXTURE = {
  items: [
    { guid: 'sun-item', ...who(1, 'Ana Ruiz'), body: 'Call me Sunday at 10', due: exactly(utc(at(0, '10:00', '-04:00'))), title: 'Sunday call' },
    // Half past eleven on Saturday night in New York is already Sunday in UTC.
    { guid: 'sat-late', source: 'gmail', sender: 'ben@example.com', thread: 'Reply late', body: 'Reply by Saturday night',
      due: exactly(utc(at(-1, '23:30', '-05:00'))), title: 'Late reply' },
    { guid: 'mon-all', ...who(2, 'Cleo'), body: 'Museum on Monday', due: exactly(utc(at(1, '12:00', '-04:00'))), time_known: false,
      all_day: true, status: 'approved', title: 'Museum' },
    { guid: 'on-cal', ...who(3, 'Dev'), body: 'Cake on Sunday at 3', due: exactly(utc(at(0, '15:00', '-04:00'))), status: 'approved',
      title: 'Cake pickup', scheduled: { calendar: { how: 'google', id: MINE_ID, link: null, account: PERSON, calendar: 'primary' } } },
  ],
};

async function putDstEvents(app) {
  await app.fake('/calendar/calendars', { id: 'work@group.calendar.google.com', summary: 'Work', entry: { backgroundColor: '#16a765' } });
  const put = (event, calendar) => app.fake('/calendar/events', { calendar, event });
  await put({ summary: 'Brunch', start: { dateTime: at(0, '09:00', '-04:00') }, end: { dateTime: at(0, '10:00', '-04:00') } });
  await put({ summary: 'Trip', start: { date: ymd(Y, M, SUN, -1) }, end: { date: ymd(Y, M, SUN, 2) } });
  await put({ summary: 'Early', start: { dateTime: at(1, '00:30', '-04:00') }, end: { dateTime: at(1, '01:00', '-04:00') } });
  await put({ summary: 'Friday night', start: { dateTime: at(-2, '23:30', '-05:00') }, end: { dateTime: at(-1, '00:30', '-05:00') } });
  await put({ id: MINE_ID, summary: 'Cake (by Ferrowin)', start: { dateTime: at(0, '15:00', '-04:00') }, end: { dateTime: at(0, '16:00', '-04:00') } });
  await put({ summary: 'Standup', start: { dateTime: at(1, '09:00', '-04:00') }, end: { dateTime: at(1, '09:15', '-04:00') } }, 'work@group.calendar.google.com');
}

test('the month draws Google\'s events and the queue\'s items on their local days across the clocks going forward', async (t) => {
  const app = await openWithGoogle(t, DST_FIXTURE, NEW_YORK, putDstEvents);
  assert.deepEqual(await nextUp(app), { text: `Google Calendar · ${PERSON}`, error: false });
  await gotoMonth(app, Y, M);

  // 42 days from the Sunday on or before the first.
  const grid = await app.page.$$eval('#feed .cal .cell', (cells) => cells.map((c) => Number(c.dataset.day)));
  assert.equal(grid.length, 42);
  assert.equal(await app.page.evaluate((key) => new Date(key).getDay(), grid[0]), 0, 'the grid starts on a Sunday');
  assert.ok(grid.indexOf(await dayKey(app, Y, M, 1)) < 7, 'the first of the month is in the first week');

  const day = (offset) => dayKey(app, Y, M, SUN + offset);
  const expected = {
    'Friday night': [await day(-2)], 'Late reply': [await day(-1)], Trip: [await day(-1), await day(0), await day(1)],
    Brunch: [await day(0)], 'Sunday call': [await day(0)], 'Cake (by Ferrowin)': [await day(0)],
    Early: [await day(1)], Museum: [await day(1)], Standup: [await day(1)], 'Cake pickup': [],
  };
  for (const [title, days] of Object.entries(expected)) assert.deepEqual(await daysOf(app, title), days, title);

  const drawn = Object.fromEntries((await chips(app)).map((c) => [c.title, c]));
  assert.deepEqual([drawn.Brunch.kind, drawn.Brunch.text], ['timed', '9am Brunch']);
  assert.deepEqual([drawn['Sunday call'].kind, drawn['Sunday call'].text, drawn['Sunday call'].color], ['pend', '10am Sunday call', '#f2b98b']);
  assert.deepEqual([drawn['Late reply'].kind, drawn['Late reply'].color], ['pend', '#e8a0d0'], 'a mail item waits in the mail layer');
  assert.deepEqual([drawn.Museum.kind, drawn.Museum.color], ['bar', '#7cc79b'], 'an approved all-day item');
  assert.equal(drawn['Cake (by Ferrowin)'].color, '#3fa66f', 'an event this program made is in its own layer');
  assert.equal(drawn.Trip.kind, 'bar');
  // The tooltip, written when the pointer first reaches the chip: the full time and the title.
  const brunch = app.page.locator('#feed .cal .ce', { hasText: 'Brunch' });
  await brunch.hover();
  const sundayShort = await app.page.evaluate((key) => new Date(key).toLocaleDateString(undefined, { weekday: 'long', month: 'short', day: 'numeric' }), await day(0));
  assert.equal(await brunch.getAttribute('title'), `${sundayShort} · 9:00 AM – 10:00 AM\nBrunch`);

  // A day's agenda: all-day first, then by time; each row says where it comes from.
  await app.page.click(`#feed .cal .cell[data-day="${await day(0)}"] .dn`);
  await app.page.waitForSelector('#detail .agenda');
  assert.equal(await app.page.textContent('#detail .pill'), 'Day');
  const sunday = await app.page.evaluate((key) => new Date(key).toLocaleDateString(undefined, { weekday: 'long', month: 'long', day: 'numeric' }), await day(0));
  assert.equal(await app.page.textContent('#detail h2'), sunday);
  const rows = await app.page.$$eval('#detail .ag-row', (all) => all.map((r) => [r.querySelector('.ag-time').textContent,
    r.querySelector('.ag-title').textContent, r.querySelector('.ag-sub').textContent]));
  assert.deepEqual(rows, [
    ['all day', 'Trip', PERSON],
    ['9:00 AM', 'Brunch', PERSON],
    ['10:00 AM', 'Sunday call', 'Waiting for review · Ana Ruiz'],
    ['3:00 PM', 'Cake (by Ferrowin)', 'Added by Ferrowin'],
  ]);
  assert.equal(await app.page.locator(`#feed .cal .cell.sel`).getAttribute('data-day'), String(await day(0)));

  // An all-day event over three days names its first and last day.
  await app.page.locator('#feed .cal .ce.bar', { hasText: 'Trip' }).first().click();
  await app.page.waitForSelector('#detail .ev-when');
  const [first, last] = await app.page.evaluate(([a, b]) => [a, b].map((k) => new Date(k).toLocaleDateString(undefined,
    { weekday: 'long', month: 'short', day: 'numeric' })), [await day(-1), await day(1)]);
  assert.match(await app.page.textContent('#detail .ev-when'), new RegExp(`^${first} – ${last} `));

  // A day with nothing on it.
  await app.page.click(`#feed .cal .cell[data-day="${await day(3)}"]`);
  await app.page.waitForSelector('#detail .ag-empty');
  assert.equal((await app.page.textContent('#detail .ag-empty')).trim(), 'Nothing on this day.');
});

test('layers hide, show alone, take colours, and Google\'s own hidden calendars start hidden, all kept across a reload', async (t) => {
  const items = [
    { guid: 'chat', ...who(4, 'Eli'), body: 'Lunch tomorrow?', due: DAY + 2 * HOUR, title: 'Lunch' },
    { guid: 'mail', source: 'gmail', sender: 'f@example.com', thread: 'Form', body: 'Form due tomorrow', due: DAY + 3 * HOUR, title: 'Send the form' },
  ];
  const tomorrow = new Date(Date.now() + DAY * 1000);
  const date = tomorrow.toISOString().slice(0, 10);
  const app = await openWithGoogle(t, { items }, {}, async (a) => {
    await a.fake('/calendar/calendars', { id: 'holidays@group.calendar.google.com', summary: 'Holidays', entry: { selected: false } });
    await a.fake('/calendar/events', { calendar: 'holidays@group.calendar.google.com', event: { summary: 'Holiday', start: { date }, end: { date: ymd(...date.split('-').map(Number), 1) } } });
    await a.fake('/calendar/events', { event: { summary: 'Dentist', start: { dateTime: `${date}T15:00:00Z` }, end: { dateTime: `${date}T16:00:00Z` } } });
  });
  const titles = async () => (await chips(app)).map((c) => c.title).sort();
  const pill = (name) => app.page.locator('#feed .layer[data-layer]', { hasText: name });
  assert.deepEqual(await titles(), ['Dentist', 'Lunch', 'Send the form'], 'the calendar hidden in Google starts hidden');
  assert.equal(await pill('Holidays').getAttribute('class'), 'layer off');
  assert.equal(await pill('Holidays').getAttribute('title'), 'Click to show · double-click to show only this');
  assert.equal(await pill('Waiting · Mail').getAttribute('title'), 'Click to hide · double-click to show only this');
  assert.equal(await app.page.isVisible('#feed [data-cal="showall"]'), true);

  await pill('Holidays').locator('.ln').click();
  assert.deepEqual(await titles(), ['Dentist', 'Holiday', 'Lunch', 'Send the form']);
  assert.equal(await app.page.isVisible('#feed [data-cal="showall"]'), false, '"Show all" only while something is hidden');

  await pill('Waiting · Mail').locator('.ln').dblclick();
  assert.deepEqual(await titles(), ['Send the form'], 'a double click shows that layer alone');
  await app.reload();
  assert.deepEqual(await titles(), ['Send the form'], 'the choice survives a reload');
  await app.page.click('#feed [data-cal="showall"]');
  assert.deepEqual(await titles(), ['Dentist', 'Holiday', 'Lunch', 'Send the form'], 'Holidays stays shown: it was switched on here');

  // A colour picked for a layer repaints its chips and is kept.
  await pill('Waiting · Messages').locator('input[type="color"]').fill('#00aaff');
  assert.equal((await chips(app)).find((c) => c.title === 'Lunch').color, '#00aaff');
  assert.equal(await app.page.evaluate(() => JSON.parse(localStorage.getItem('frw.colors'))['pend-chat']), '#00aaff');
  await app.reload();
  assert.equal((await chips(app)).find((c) => c.title === 'Lunch').color, '#00aaff');
  assert.equal(await pill('Holidays').getAttribute('class'), 'layer');

  // What this browser kept is read as colours and layer names only: anything else is the default.
  await app.page.evaluate(() => {
    localStorage.setItem('frw.colors', JSON.stringify({ 'pend-mail': 'red;background:url(https://example.com/x.png)' }));
    localStorage.setItem('frw.hidden', '{"pend-chat": true}');
  });
  await app.reload();
  assert.deepEqual(Object.fromEntries((await chips(app)).map((c) => [c.title, c.color])),
    { Dentist: '#039be5', Holiday: '#7986cb', Lunch: '#f2b98b', 'Send the form': '#e8a0d0' });
});

test('"Add events to" lists the choices with an ended grant marked, and a press sends approved items there', async (t) => {
  const app = await openWithGoogle(t, DST_FIXTURE, NEW_YORK, putDstEvents);
  await app.page.waitForSelector('#calendar .tgt');
  const rows = () => app.page.$$eval('#calendar .tgt', (all) => all.map((r) => ({
    tick: r.querySelector('.tick').textContent, label: r.querySelector('.tl').textContent, detail: r.querySelector('.td').textContent,
    stale: r.classList.contains('stale'), title: r.title })));
  assert.deepEqual(await rows(), [
    { tick: '', label: 'This computer', detail: 'Calendar app', stale: false, title: 'This computer' },
    { tick: '✓', label: PERSON, detail: 'Google', stale: false, title: PERSON },
  ]);

  // Google ended the grant: the account is still a choice, marked.
  const index = path.join(app.dir, 'data', 'accounts.json');
  const accounts = JSON.parse(fs.readFileSync(index, 'utf8'));
  accounts[0].needs_reconnect = true;
  fs.writeFileSync(index, JSON.stringify(accounts));
  await app.reload();
  await app.page.waitForSelector('#calendar .tgt.stale');
  assert.deepEqual((await rows())[1], { tick: '✓', label: PERSON, detail: 'Google', stale: true,
    title: `${PERSON} — Google ended this grant — connect it again under Accounts.` });
  accounts[0].needs_reconnect = false;
  fs.writeFileSync(index, JSON.stringify(accounts));

  // To this computer's calendar: the month shows only this program's items, the one on Google as its own chip.
  await gotoMonth(app, Y, M);
  let before = (await app.toasts()).length;
  await redrawn(app, () => app.page.click('#calendar .tgt[data-target="mac"]'));
  await app.waitForToast('Approved items will go to this computer’s calendar.', { from: before });
  assert.deepEqual(await nextUp(app), { text: 'Ferrowin’s items only — choose a Google calendar in the sidebar to see everything', error: false });
  assert.equal((await rows())[0].tick, '✓');
  const drawn = await chips(app);
  // The item on Google took its event's title when the month was read (the view keeps items in step).
  assert.deepEqual(drawn.map((c) => c.title).sort(), ['Cake (by Ferrowin)', 'Late reply', 'Museum', 'Sunday call']);
  assert.equal(drawn.find((c) => c.title === 'Cake (by Ferrowin)').color, '#3fa66f', 'an item on a calendar is "Added by Ferrowin"');
  assert.match(fs.readFileSync(app.config, 'utf8'), /calendar_target = "mac"/);

  before = (await app.toasts()).length;
  await redrawn(app, () => app.page.click(`#calendar .tgt[data-target="${PERSON}"]`));
  await app.waitForToast(`Approved items will go to ${PERSON}’s Google Calendar.`, { from: before });
  assert.deepEqual(await nextUp(app), { text: `Google Calendar · ${PERSON}`, error: false });
});

test('with no Google account there is one choice and a word on connecting one', async (t) => {
  const app = new App({}, { view: 'calendar' });
  t.after(() => app.close());
  await app.start();
  await app.page.waitForSelector('#calendar .tgt');
  assert.equal(await app.page.locator('#calendar .tgt').count(), 1);
  assert.equal((await app.page.textContent('#calendar .muted-note')).trim(), 'Connect a Google account to send events to Google Calendar.');
  assert.equal(await app.page.locator('#feed .cal .ce').count(), 0, 'an empty month');
  assert.equal(await app.page.isVisible('#feed [data-acc="reconnect"]'), false);
});

test('when Google cannot be read the month says why in red and still draws the queue\'s items', async (t) => {
  const items = [{ guid: 'soon', ...who(5, 'Gia'), body: 'Coffee tomorrow at 10?', due: DAY, title: 'Coffee' }];
  const app = await openWithGoogle(t, { items }, {}, (a) => a.fake('/calendar/events', { event: { summary: 'Gym',
    start: { dateTime: new Date(Date.now() + DAY * 1000).toISOString() }, end: { dateTime: new Date(Date.now() + (DAY + HOUR) * 1000).toISOString() } } }));
  assert.deepEqual((await chips(app)).map((c) => c.title).sort(), ['Coffee', 'Gym']);

  // Without the calendar list's grant only the main calendar is read, and the page offers to widen the grant.
  await app.fake('/calendar/refuse-list', { refuse: true });
  await redrawn(app, () => app.page.keyboard.press('r'));
  assert.equal((await app.page.textContent('#feed [data-acc="reconnect"]')).trim(), '+ all my calendars');
  assert.equal(await app.page.getAttribute('#feed [data-acc="reconnect"]', 'title'), 'Reconnect to let Ferrowin see the names and colours of your calendars');
  const before = (await app.toasts()).length;
  await app.page.click('#feed [data-acc="reconnect"]');
  await app.waitForToast('Approve it in the browser — this window will catch up.', { from: before });

  app.googleProcess.kill('SIGKILL');
  await redrawn(app, () => app.page.click('#scan'));
  const line = await nextUp(app);
  assert.equal(line.error, true, 'the error is drawn in red');
  assert.ok(line.text.length > 0);
  assert.deepEqual((await chips(app)).map((c) => c.title), ['Coffee'], 'the queue\'s items are still drawn');
});

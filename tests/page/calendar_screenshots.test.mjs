// Pictures of the calendar view at desktop and phone sizes, written to tests/page/out/ for a person to
// look at: a month with a crowded day and all-day events over several days, the editor for a timed and
// an all-day item, an event with guests and a meeting link, an empty month, and the month when Google
// cannot be reached. The layout facts the pictures rely on are checked too.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { OUT_DIR, PERSON, openWithGoogle } from './harness.mjs';
import { gotoMonth, redrawn, exactly, ymd } from './calendar_support.mjs';

const now = new Date();
const at = (days, hour, minute = 0) => Date.UTC(now.getUTCFullYear(), now.getUTCMonth(), now.getUTCDate() + days, hour, minute);
const dateOf = (days) => ymd(now.getUTCFullYear(), now.getUTCMonth() + 1, now.getUTCDate(), days);
const iso = (ms) => new Date(ms).toISOString().replace('.000Z', 'Z');
const who = (n, name) => ({ sender: `+1555090${n}`, thread: name, thread_raw: `+1555090${n}` });

const FIXTURE = {
  items: [
    { guid: 'cake', ...who(1, 'Ana Ruiz'), body: 'Can you pick up the cake on Friday at 4pm? The bakery on Elm closes at five.', due: exactly(at(2, 16)), title: 'Pick up the cake' },
    { guid: 'drill', ...who(2, 'Ben Okafor'), body: 'Drill back by Thursday?', due: exactly(at(3, 12)), time_known: false, all_day: true, title: 'Return the drill' },
    { guid: 'form', source: 'gmail', sender: 'office@school.example', thread: 'Permission slip', body: 'Please return the permission slip by Monday.',
      due: exactly(at(4, 9)), title: 'Return the permission slip' },
    { guid: 'ok', ...who(3, 'Cleo'), body: 'Dinner Saturday at 8', due: exactly(at(5, 20)), status: 'approved', title: 'Dinner with Cleo' },
  ],
};

async function putEvents(app) {
  await app.fake('/calendar/calendars', { id: 'work@group.calendar.google.com', summary: 'Work', entry: { backgroundColor: '#16a765' } });
  await app.fake('/calendar/calendars', { id: 'family@group.calendar.google.com', summary: 'Family', entry: { backgroundColor: '#cd74e6' } });
  const events = [];
  const put = (event, calendar = 'primary') => events.push({ calendar, event });
  // A crowded day.
  for (let i = 0; i < 14; i += 1) {
    put({ summary: ['Standup', 'Design review', 'Lunch with Sam', '1:1 with Priya', 'Interview', 'Budget sync', 'Coffee'][i % 7] + (i >= 7 ? ' (2)' : ''),
      start: { dateTime: iso(at(1, 8 + (i % 10), (i * 15) % 60)) }, end: { dateTime: iso(at(1, 9 + (i % 10), (i * 15) % 60)) } }, i % 2 ? 'work@group.calendar.google.com' : 'primary');
  }
  // All-day events over several days of one week.
  put({ summary: 'Conference in Lisbon', start: { date: dateOf(2) }, end: { date: dateOf(6) } }, 'work@group.calendar.google.com');
  put({ summary: 'Grandma visiting', start: { date: dateOf(3) }, end: { date: dateOf(5) } }, 'family@group.calendar.google.com');
  put({ summary: 'Holiday', start: { date: dateOf(6) }, end: { date: dateOf(7) } }, 'family@group.calendar.google.com');
  // An event with guests, a meeting link, a place and a description with links.
  put({ summary: 'Quarterly planning', start: { dateTime: iso(at(2, 14)) }, end: { dateTime: iso(at(2, 15, 30)) }, location: '1 Market St, San Francisco',
    conferenceData: { entryPoints: [{ entryPointType: 'video', uri: 'https://zoom.us/j/9876543210' }], conferenceSolution: { name: 'Zoom Meeting' } },
    description: 'Agenda:<br>1. Numbers<br>2. Hiring plan — see <a href="https://docs.example.com/planning/q3-hiring-plan-and-budget-draft">the draft</a><br><br>Dial-in details below.',
    attendees: [{ email: 'priya@example.com', displayName: 'Priya Natarajan', responseStatus: 'accepted', organizer: true },
      { email: PERSON, self: true, responseStatus: 'needsAction' }, { email: 'sam@example.com', displayName: 'Sam Lee', responseStatus: 'declined' },
      { email: 'zed@example.com', responseStatus: 'tentative' }],
    organizer: { email: 'priya@example.com', displayName: 'Priya Natarajan', self: false }, guestsCanModify: true });
  put({ summary: 'Dentist', start: { dateTime: iso(at(4, 10)) }, end: { dateTime: iso(at(4, 11)) } });
  await app.fake('/calendar/events', { events });
}

const SIZES = [
  ['desktop', { width: 1440, height: 900 }, false],
  ['phone', { width: 390, height: 844 }, true],
];

for (const [name, viewport, touch] of SIZES) {
  test(`calendar screenshots at ${name} size (${viewport.width}x${viewport.height})`, async (t) => {
    const app = await openWithGoogle(t, FIXTURE, { viewport, touch }, putEvents);
    fs.mkdirSync(OUT_DIR, { recursive: true });
    const shot = async (what) => {
      await app.settle();
      await app.page.waitForTimeout(400);  // the sheet's and grid's entrances end
      const file = path.join(OUT_DIR, `calendar-${name}-${what}.png`);
      await app.page.screenshot({ path: file });
      assert.ok(fs.statSync(file).size > 1000, `${file} holds a picture`);
    };
    const noSideways = async () => assert.deepEqual(await app.page.evaluate(() => [document.documentElement.scrollWidth <= innerWidth,
      document.querySelector('#feed .cal-grid').getBoundingClientRect().right <= innerWidth]), [true, true]);
    const tap = (selector) => (touch ? app.page.tap(selector) : app.page.click(selector));

    await shot('month');
    await noSideways();
    const heights = await app.page.$$eval('#feed .cal .cell', (cells) => [...new Set(cells.map((c) => Math.round(c.getBoundingClientRect().height)))]);
    assert.equal(heights.length, 1, `every cell has the same height: ${heights}`);
    assert.equal(heights[0], name === 'phone' ? 74 : 118);

    // The crowded day's agenda, and the week with all-day events over several days.
    const crowded = await app.page.$eval('#feed .cal .ce', (chip) => chip.closest('.cell').dataset.day);
    await app.page.evaluate((key) => document.querySelector(`#feed .cal .cell[data-day="${key}"]`).scrollIntoView({ block: 'start' }), crowded);
    await shot('crowded-week');
    await tap(`#feed .cal .cell[data-day="${crowded}"] .dn`);
    await app.page.waitForSelector('#detail .agenda');
    await shot('crowded-day');
    if (touch) await tap('#closedetail');

    // An event with guests and a meeting link.
    await app.page.locator('#feed .cal .ce', { hasText: 'Quarterly planning' }).first().click();
    await app.page.waitForSelector('#detail .guests');
    assert.equal((await app.page.textContent('#detail .dsec-top .btn.primary')).trim(), 'Join Zoom Meeting');
    await shot('event');
    if (touch) await tap('#closedetail');

    // The editor for a timed item and for an all-day one.
    for (const [title, what] of [['Pick up the cake', 'editor-timed'], ['Return the drill', 'editor-all-day']]) {
      await app.page.locator('#feed .cal .ce', { hasText: title }).first().click();
      await app.page.click('#detail .actions [data-act="add"]');
      await app.page.waitForSelector('#sheet .ed-preview h3, #sheet .ed-preview .ed-none');
      const box = await app.page.locator('#sheet').boundingBox();
      assert.ok(box.x >= 0 && box.x + box.width <= viewport.width && box.y >= 0 && box.y + box.height <= viewport.height, `the sheet lies on screen: ${JSON.stringify(box)}`);
      await shot(what);
      await app.page.keyboard.press('Escape');
      if (touch) await tap('#closedetail');
    }

    // A month with nothing in it.
    const later = new Date(Date.UTC(now.getUTCFullYear(), now.getUTCMonth() + 7, 1));
    await gotoMonth(app, later.getUTCFullYear(), later.getUTCMonth() + 1);
    assert.equal(await app.page.locator('#feed .cal .ce').count(), 0);
    await shot('empty');

    // Google out of reach: the reason in red, this program's own items still drawn.
    await app.page.click('#feed [data-cal="today"]');
    await app.page.waitForFunction(() => document.querySelectorAll('#feed .cal .ce').length > 0);
    app.googleProcess.kill('SIGKILL');
    await redrawn(app, () => app.page.click('#scan'));
    assert.ok(await app.page.locator('#nextup .cal-error').count());
    await shot('google-unreachable');
    await noSideways();
  });
}

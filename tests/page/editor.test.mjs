// The event editor against the fake Google: an item approved and put on Google from the editor, saved
// again in place and taken off; the times kept in step and an all-day event; a Google event edited,
// moved to another calendar and deleted; "Add to Tasks"; and the focus poll opening an item's editor.

import assert from 'node:assert/strict';
import { test } from 'node:test';

import { PERSON, openWithGoogle, sleep } from './harness.mjs';
import { chips, exactly, ymd } from './calendar_support.mjs';

const WORK = 'work@group.calendar.google.com';
const now = new Date();
// A UTC time `days` from today at `hour`:`minute`, and its date; the browser and the server run in UTC here.
const at = (days, hour, minute = 0) => Date.UTC(now.getUTCFullYear(), now.getUTCMonth(), now.getUTCDate() + days, hour, minute);
const dateOf = (days) => ymd(now.getUTCFullYear(), now.getUTCMonth() + 1, now.getUTCDate(), days);
const iso = (ms) => new Date(ms).toISOString().replace('.000Z', 'Z');
const who = (n, name) => ({ sender: `+1555070${n}`, thread: name, thread_raw: `+1555070${n}` });

const FIXTURE = {
  items: [
    { guid: 'cake', ...who(1, 'Ana Ruiz'), body: 'Can you pick up the cake in two days at 2pm?', due: exactly(at(2, 14)), title: 'Pick up the cake' },
    { guid: 'drill', ...who(2, 'Ben Okafor'), body: 'Drill back in three days?', due: exactly(at(3, 9)), status: 'approved', title: 'Return the drill' },
    { guid: 'book', ...who(3, 'Cleo'), body: 'Lend me that book sometime', due: null, title: 'Lend Cleo the book' },
  ],
};

async function putEvents(app) {
  await app.fake('/calendar/calendars', { id: WORK, summary: 'Work', entry: { backgroundColor: '#16a765' } });
  await app.fake('/calendar/calendars', { id: 'team@group.calendar.google.com', summary: 'Team', entry: { accessRole: 'reader' } });
  const put = (event, calendar) => app.fake('/calendar/events', { calendar, event });
  await put({ summary: 'Dentist', start: { dateTime: iso(at(2, 10)) }, end: { dateTime: iso(at(2, 11)) } });
  await put({ summary: 'Standup', start: { dateTime: iso(at(1, 9)) }, end: { dateTime: iso(at(1, 9, 30)) }, location: 'Room 4',
    hangoutLink: 'https://meet.google.com/abc-defg-hij', description: 'Agenda<br>See https://docs.example.com/agenda.',
    attendees: [{ email: 'zed@example.com', displayName: 'Zed', responseStatus: 'accepted' }, { email: PERSON, self: true, responseStatus: 'tentative' }] });
  await put({ summary: 'Yoga', start: { dateTime: iso(at(1, 18)) }, end: { dateTime: iso(at(1, 19)) }, recurrence: ['RRULE:FREQ=DAILY;COUNT=2'] });
  await put({ summary: 'Review', start: { dateTime: iso(at(1, 13)) }, end: { dateTime: iso(at(1, 14)) }, guestsCanModify: true,
    organizer: { email: 'zed@example.com', displayName: 'Zed', self: false } });
  await put({ summary: 'Team lunch', start: { dateTime: iso(at(1, 12)) }, end: { dateTime: iso(at(1, 13)) }, organizer: { email: 'team@example.com' } },
    'team@group.calendar.google.com');
}

const live = async (app, calendar = PERSON) => (await app.fake(`/calendar/events?calendar=${encodeURIComponent(calendar)}`)).filter((e) => e.status !== 'cancelled');
const chip = (app, title) => app.page.locator('#feed .cal .ce', { hasText: title }).first();
async function openItemEditor(app, title, act) {
  await chip(app, title).click();
  await app.page.click(`#detail .actions [data-act="${act}"]`);
  await app.page.waitForSelector('#sheet .ed');
}
const field = (app, name) => app.page.locator(`#sheet [data-f="${name}"]`);
const sheetText = async (app) => ({ heading: (await app.page.textContent('#sheet h2')).trim(), verb: (await app.page.textContent('#sheet [data-ed="save"]')).trim(),
  danger: (await app.page.locator('#sheet [data-ed="danger"]').count()) ? (await app.page.textContent('#sheet [data-ed="danger"]')).trim() : null });
async function save(app, toast) {
  const before = (await app.toasts()).length;
  await app.page.click('#sheet [data-ed="save"]');
  await app.waitForToast(toast, { from: before });
}

test('an item approved in the editor goes to Google and onto the grid; saving again changes it in place; removing takes it off', async (t) => {
  const app = await openWithGoogle(t, FIXTURE, {}, putEvents);
  await openItemEditor(app, 'Pick up the cake', 'add');
  assert.deepEqual(await sheetText(app), { heading: 'Add to calendar', verb: 'Approve & add', danger: null });
  assert.equal((await app.page.textContent('#sheet .ed-line')).trim(), 'Ana Ruiz — “Can you pick up the cake in two days at 2pm?”');
  assert.equal(await field(app, 'target').inputValue(), PERSON);
  assert.deepEqual(await field(app, 'target').locator('option').allTextContents(), ['This computer · Calendar app', `${PERSON} · Google`]);
  assert.equal(await field(app, 'reminder').inputValue(), '30');
  assert.equal(await app.page.evaluate(() => document.activeElement.dataset.f), 'title', 'the title has the focus');

  // What else is on that day, and what overlaps.
  await field(app, 'title').fill('Cake pickup');
  await field(app, 'start').fill('10:30');
  assert.equal(await field(app, 'end').inputValue(), '11:30', 'the end follows the start');
  await app.page.waitForSelector('#sheet .ed-preview li.overlap');
  assert.equal((await app.page.textContent('#sheet .ed-preview li.overlap')).trim(), '10:00 AMDentist — overlaps');
  await field(app, 'start').fill('11:00');
  await app.page.waitForFunction(() => document.querySelector('#sheet .ed-preview li') && !document.querySelector('#sheet .ed-preview li.overlap'));
  assert.match(await app.page.textContent('#sheet .ed-preview h3'), /^Also on /);

  await save(app, 'Added to Google Calendar.');
  assert.equal(await app.page.isVisible('#sheetbg'), false);
  assert.equal(await app.statusOf('cake'), 'approved');
  let events = (await live(app)).filter((e) => e.summary === 'Cake pickup');
  assert.equal(events.length, 1);
  assert.equal(Date.parse(events[0].start.dateTime), at(2, 11));
  assert.deepEqual(events[0].reminders.overrides.map((r) => r.minutes), [30]);
  const id = events[0].id;
  await app.page.waitForFunction(() => [...document.querySelectorAll('#feed .cal .ce')].some((c) => c.textContent === '11am Cake pickup'));
  assert.deepEqual((await chips(app)).filter((c) => /Cake|cake/.test(c.title)).map((c) => [c.text, c.color]), [['11am Cake pickup', '#3fa66f']]);

  // The detail now offers to edit the event; a second save changes the same event.
  await app.page.waitForSelector('#detail .actions [data-act="edit"]');
  await app.page.click('#detail .actions [data-act="edit"]');
  await app.page.waitForSelector('#sheet .ed');
  assert.deepEqual(await sheetText(app), { heading: 'Edit event', verb: 'Save changes', danger: 'Remove from calendar' });
  await field(app, 'title').fill('Cake pickup at 11');
  await field(app, 'reminder').selectOption({ label: 'No reminder' });
  await save(app, 'Updated in your calendar.');
  events = await live(app);
  assert.deepEqual(events.filter((e) => /Cake/.test(e.summary)).map((e) => [e.id, e.summary]), [[id, 'Cake pickup at 11']]);
  assert.deepEqual(events.find((e) => e.id === id).reminders, { useDefault: false, overrides: [] }, 'the reminder taken off reaches Google');

  await app.page.waitForSelector('#detail .actions [data-act="edit"]');
  await app.page.click('#detail .actions [data-act="edit"]');
  await app.page.waitForSelector('#sheet [data-ed="danger"]');
  assert.equal(await field(app, 'reminder').inputValue(), '', 'the editor opens on the reminder chosen');
  const before = (await app.toasts()).length;
  await app.page.click('#sheet [data-ed="danger"]');
  await app.waitForToast('Taken off your calendar.', { from: before });
  assert.equal((await live(app)).some((e) => e.id === id), false, 'the event is gone from Google');
  await app.page.waitForFunction(() => [...document.querySelectorAll('#feed .cal .ce')].some((c) => c.textContent === '11am Cake pickup at 11' && getComputedStyle(c).getPropertyValue('--c').trim() === '#7cc79b'));
});

test('the editor keeps its times in step, refuses a missing date, and saves an all-day event over several days', async (t) => {
  const app = await openWithGoogle(t, FIXTURE, {}, putEvents);
  await openItemEditor(app, 'Pick up the cake', 'add');
  // A 90-minute event whose start moves from 14:00 to 15:30 ends at 17:00.
  await field(app, 'start').fill('14:00');
  await field(app, 'end').fill('15:30');
  await field(app, 'start').fill('15:30');
  assert.equal(await field(app, 'end').inputValue(), '17:00');
  // An end before the start gives the start plus the remembered length.
  await field(app, 'end').fill('13:00');
  await field(app, 'date').fill('');
  await save(app, 'Pick a date first.');
  assert.equal(await app.page.isVisible('#sheet .ed'), true, 'the sheet stays open');
  assert.equal((await app.page.textContent('#sheet [data-ed="save"]')).trim(), 'Approve & add');
  await field(app, 'date').fill(dateOf(2));
  await save(app, 'Added to Google Calendar.');
  let [event] = (await live(app)).filter((e) => e.summary === 'Pick up the cake');
  assert.deepEqual([Date.parse(event.start.dateTime), Date.parse(event.end.dateTime)], [at(2, 15, 30), at(2, 17)]);

  // All day: the times give way to the last day, which a later date pulls along.
  await app.page.waitForSelector('#detail .actions [data-act="edit"]');
  await app.page.click('#detail .actions [data-act="edit"]');
  await app.page.waitForSelector('#sheet .ed');
  await app.page.click('#sheet [data-f="allday"]');
  assert.equal(await app.page.isVisible('#sheet .ed-times'), false);
  assert.equal(await app.page.isVisible('#sheet .ed-last'), true);
  assert.equal(await field(app, 'last').inputValue(), dateOf(2));
  await field(app, 'date').fill(dateOf(4));
  assert.equal(await field(app, 'last').inputValue(), dateOf(4), 'the last day follows a later date');
  await field(app, 'last').fill(dateOf(6));
  await save(app, 'Updated in your calendar.');
  [event] = (await live(app)).filter((e) => e.summary === 'Pick up the cake');
  assert.deepEqual([event.start.date, event.end.date], [dateOf(4), dateOf(7)], 'Google\'s end date is the day after the last');
});

test('an event over several days keeps its days when only its title changes, and says which days it covers', async (t) => {
  const SEVERAL = {
    items: [
      { guid: 'fair', ...who(4, 'Dana'), body: 'The fair runs from tomorrow 9am to the day after next at 5pm', due: exactly(at(1, 9)), end: exactly(at(3, 17)),
        status: 'approved', title: 'Book fair' },
      { guid: 'trip', ...who(5, 'Eli'), body: 'Camping from tomorrow until the day after next', due: exactly(at(1, 12)), end: exactly(at(3, 12)),
        all_day: true, time_known: false, status: 'approved', title: 'Camping' },
    ],
  };
  const app = await openWithGoogle(t, SEVERAL);
  const day = (days) => new Date(at(days, 12)).toLocaleDateString('en-US', { weekday: 'long', month: 'long', day: 'numeric', timeZone: 'UTC' });
  const google = async (summary) => (await live(app)).filter((e) => e.summary === summary);

  await openItemEditor(app, 'Book fair', 'add');
  assert.equal(await field(app, 'start').inputValue(), '09:00');
  assert.equal(await field(app, 'end').inputValue(), '17:00');
  assert.equal(await app.page.textContent('#sheet [data-f="end"] >> xpath=preceding-sibling::span'),
    `Ends ${new Date(at(3, 12)).toLocaleDateString('en-US', { weekday: 'short', month: 'short', day: 'numeric', timeZone: 'UTC' })}`);
  await save(app, 'Added to Google Calendar.');
  let [event] = await google('Book fair');
  assert.deepEqual([Date.parse(event.start.dateTime), Date.parse(event.end.dateTime)], [at(1, 9), at(3, 17)]);
  await app.page.waitForSelector('#detail .actions [data-act="edit"]');
  assert.match(await app.page.textContent('#detail .dsec:has(h3:text-is("When")) p'), new RegExp(`^${day(1)} at 9:00 AM – ${day(3)} at 5:00 PM$`));
  await app.page.click('#detail .actions [data-act="edit"]');
  await app.page.waitForSelector('#sheet .ed');
  await field(app, 'title').fill('Book fair (hall B)');
  await save(app, 'Updated in your calendar.');
  [event] = await google('Book fair (hall B)');
  assert.deepEqual([Date.parse(event.start.dateTime), Date.parse(event.end.dateTime)], [at(1, 9), at(3, 17)], 'a new title leaves the days alone');

  const shortDay = (days) => new Date(at(days, 12)).toLocaleDateString('en-US', { weekday: 'long', month: 'short', day: 'numeric', timeZone: 'UTC' });
  await chip(app, 'Camping').hover();
  await app.page.waitForFunction(() => [...document.querySelectorAll('#feed .cal .ce')].some((c) => c.title.endsWith('\nCamping')));
  assert.equal(await chip(app, 'Camping').getAttribute('title'), `${shortDay(1)} – ${shortDay(3)}\nCamping`, 'an item over several days names its days');
  await openItemEditor(app, 'Camping', 'add');
  assert.equal(await field(app, 'last').inputValue(), dateOf(3));
  await save(app, 'Added to Google Calendar.');
  [event] = await google('Camping');
  assert.deepEqual([event.start.date, event.end.date], [dateOf(1), dateOf(4)]);
  await app.page.waitForSelector('#detail .actions [data-act="edit"]');
  assert.equal(await app.page.textContent('#detail .dsec:has(h3:text-is("When")) p'), `${day(1)} – ${day(3)}`);
  // The view reads the event again and the item follows it, keeping its end.
  await app.get('/api/calendar/events?fresh=1');
  await app.post('/api/focus', { guid: 'trip', source: 'imessage' });
  await app.page.waitForFunction(() => document.querySelector('#sheet [data-f="title"]')?.value === 'Camping');
  assert.equal(await field(app, 'last').inputValue(), dateOf(3), 'the editor shows the last day');
  await field(app, 'title').fill('Camping at the lake');
  await save(app, 'Updated in your calendar.');
  [event] = await google('Camping at the lake');
  assert.deepEqual([event.start.date, event.end.date], [dateOf(1), dateOf(4)], 'a new title does not shorten it');

  // The Google event's own line names both days too.
  await chip(app, 'Book fair (hall B)').click();
  await app.page.waitForSelector('#detail .ev-when');
  assert.match(await app.page.textContent('#detail .ev-when'), /^\w+, \w+ \d+ · 9:00 AM – \w+, \w+ \d+ · 5:00 PM /);
});

test('saving an item that is on Google to this computer says the Google event stayed as it was', async (t) => {
  const app = await openWithGoogle(t, FIXTURE, {}, putEvents);
  await openItemEditor(app, 'Return the drill', 'add');
  await save(app, 'Added to Google Calendar.');
  const [event] = (await live(app)).filter((e) => e.summary === 'Return the drill');
  await app.page.waitForSelector('#detail .actions [data-act="edit"]');
  await app.page.click('#detail .actions [data-act="edit"]');
  await app.page.waitForSelector('#sheet .ed');
  await field(app, 'title').fill('Drill');
  await field(app, 'target').selectOption('mac');
  await save(app, 'Opened in your calendar app — confirm it there. The event already on Google Calendar was not changed.');
  assert.deepEqual((await live(app)).filter((e) => e.id === event.id).map((e) => e.summary), ['Return the drill']);
});

test('a Google event in full, edited, moved to another calendar and deleted', async (t) => {
  const app = await openWithGoogle(t, FIXTURE, {}, putEvents);
  await chip(app, 'Standup').click();
  await app.page.waitForSelector('#detail .ev-when');
  const sections = await app.page.$$eval('#detail .dsec h3', (all) => all.map((h) => h.textContent));
  assert.deepEqual(sections, ['Where', 'Details', 'Guests · 2', 'Organizer']);
  assert.equal(await app.page.textContent('#detail .pill'), PERSON);
  assert.equal((await app.page.textContent('#detail .dsec-top .btn.primary')).trim(), 'Join Google Meet');
  assert.deepEqual(await app.page.$$eval('#detail .guests li', (all) => all.map((li) => [li.querySelector('.gn').textContent, li.querySelector('.gr').textContent])),
    [['Zed', 'going'], [`${PERSON} (you)`, 'maybe']]);
  assert.equal(await app.page.textContent('#detail .ev-desc .lnk'), 'https://docs.example.com/agenda');
  assert.deepEqual(await app.page.$$eval('#detail .ev-acts .btn', (all) => all.map((b) => b.textContent.trim())),
    ['Edit event…', 'Open in Google Calendar ↗', `← ${new Date(at(1, 9)).toLocaleDateString('en-US', { weekday: 'short', month: 'short', day: 'numeric', timeZone: 'UTC' })}`]);
  await app.page.click('#detail .ev-desc .lnk');
  for (let i = 0; i < 50 && !app.opened().includes('https://docs.example.com/agenda'); i += 1) await sleep(100);
  assert.ok(app.opened().includes('https://docs.example.com/agenda'), 'a link of the description opens in the desktop\'s browser');

  await app.page.click('#detail [data-cal="edit-event"]');
  await app.page.waitForSelector('#sheet .ed');
  assert.deepEqual(await sheetText(app), { heading: 'Edit event', verb: 'Save to Google', danger: 'Delete event' });
  assert.equal((await app.page.textContent('#sheet .ed-line')).trim(), `In ${PERSON}`);
  assert.equal(await field(app, 'reminder').count(), 0);
  assert.equal(await field(app, 'location').inputValue(), 'Room 4');
  assert.equal(await app.page.textContent('#sheet [data-f="notes"] >> xpath=preceding-sibling::span'), 'Description');
  assert.deepEqual(await field(app, 'target').locator('option').allTextContents(), [PERSON, 'Work'], 'only calendars it can write to');
  await field(app, 'title').fill('Standup (moved)');
  await field(app, 'target').selectOption(WORK);
  await save(app, 'Saved to Google Calendar.');
  const [id] = (await live(app, WORK)).filter((e) => e.summary === 'Standup (moved)').map((e) => e.id);
  assert.ok(id, 'the event is on the Work calendar now');
  assert.equal((await app.fake(`/calendar/event?id=${id}`)).calendar, WORK);
  await app.page.waitForFunction(() => document.querySelector('#detail h2')?.textContent === 'Standup (moved)' && document.querySelector('#detail .pill')?.textContent === 'Work');

  // Deleting asks first; "Keep it" keeps it.
  await app.page.click('#detail [data-cal="edit-event"]');
  await app.page.click('#sheet [data-ed="danger"]');
  await app.page.waitForSelector('#sheet [data-ans="yes"]');
  assert.deepEqual([await app.page.textContent('#sheet h2'), await app.page.textContent('#sheet p'), await app.page.textContent('#sheet [data-ans="yes"]'),
    await app.page.textContent('#sheet [data-ans="no"]')], ['Delete this event?', '“Standup (moved)” will be deleted from Google Calendar.', 'Delete event', 'Keep it']);
  await app.page.click('#sheet [data-ans="no"]');
  assert.equal(await app.page.isVisible('#sheetbg'), false);
  assert.equal((await live(app, WORK)).length, 1);
  await app.page.click('#detail [data-cal="edit-event"]');
  await app.page.click('#sheet [data-ed="danger"]');
  const before = (await app.toasts()).length;
  await app.page.click('#sheet [data-ans="yes"]');
  await app.waitForToast('Deleted from Google Calendar.', { from: before });
  assert.equal((await live(app, WORK)).length, 0);
  await app.page.waitForSelector('#detail .agenda');
  assert.equal(await app.page.locator('#feed .cal .ce', { hasText: 'Standup' }).count(), 0);
});

test('what the editor says of a recurring event, one organised by someone else, and a read-only calendar', async (t) => {
  const app = await openWithGoogle(t, FIXTURE, {}, putEvents);
  await chip(app, 'Yoga').click();
  await app.page.click('#detail [data-cal="edit-event"]');
  assert.equal((await app.page.textContent('#sheet .ed-line')).trim(), `In ${PERSON} · this changes only this occurrence`);
  await app.page.click('#sheet [data-ed="danger"]');
  assert.equal(await app.page.textContent('#sheet p'), '“Yoga” will be deleted from Google Calendar (this occurrence).');
  await app.page.keyboard.press('Escape');

  await chip(app, 'Review').click();
  await app.page.click('#detail [data-cal="edit-event"]');
  assert.equal((await app.page.textContent('#sheet .ed-line')).trim(), `In ${PERSON} · organised by Zed`);
  await app.page.keyboard.press('Escape');

  await chip(app, 'Team lunch').click();
  await app.page.waitForSelector('#detail .ev-acts');
  assert.equal(await app.page.locator('#detail [data-cal="edit-event"]').count(), 0);
  assert.equal((await app.page.textContent('#detail .ev-acts .muted-note')).trim(), 'Read-only calendar');
});

test('"Add to Tasks" files an approved item in Google Tasks once', async (t) => {
  const app = await openWithGoogle(t, FIXTURE, {}, putEvents);
  await chip(app, 'Return the drill').click();
  await app.page.waitForSelector('#detail .actions [data-act="tasks"]');
  assert.equal((await app.page.textContent('#detail .actions [data-act="tasks"]')).trim(), 'Add to Tasks');
  const before = (await app.toasts()).length;
  await app.page.click('#detail .actions [data-act="tasks"]');
  await app.waitForToast('Added to Google Tasks.', { from: before });
  assert.deepEqual((await app.fake('/tasks')).map((task) => [task.title, task.list]), [['Return the drill', 'My Tasks']]);
  await app.page.waitForSelector('#detail .actions [data-act="tasks"]', { state: 'detached' });
  const again = await app.post('/api/schedule', { guid: 'drill', source: 'imessage', to: 'tasks' });
  assert.equal(again.already, true);
});

test('the focus poll opens an item\'s editor, and drops a request that comes while the sheet is open', async (t) => {
  const app = await openWithGoogle(t, FIXTURE, {}, putEvents);
  await app.post('/api/focus', { guid: 'book', source: 'imessage' });
  await app.page.waitForSelector('#sheet .ed', { timeout: 5000 });
  assert.deepEqual(await sheetText(app), { heading: 'Add to calendar', verb: 'Approve & add', danger: null });
  assert.equal((await app.page.textContent('#sheet .ed-note')).trim(), 'The message didn’t name a day, so this starts tomorrow — change it above.');
  assert.equal(await app.page.getAttribute('#sheet [data-f="allday"]', 'aria-checked'), 'true');
  assert.equal(await field(app, 'date').inputValue(), dateOf(1));

  await app.post('/api/focus', { guid: 'cake', source: 'imessage' });
  await sleep(2500);
  assert.equal(await field(app, 'title').inputValue(), 'Lend Cleo the book', 'the sheet open keeps its item');
  assert.deepEqual(await app.get('/api/focus'), { focus: null }, 'the request was handed out, and dropped');
  await app.page.keyboard.press('Escape');
  assert.equal(await app.page.isVisible('#sheetbg'), false);
  assert.equal(await app.statusOf('book'), 'pending');
});

// The review lists: which items each list shows, grouped by day in the server's order, the past fold,
// the next-up line, the relative chips and the sidebar counts.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { App, DAY, HOUR, MINUTE } from './harness.mjs';

const ana = { sender: '+15550101', thread: 'Ana Ruiz', thread_raw: '+15550101' };
const ben = { sender: '+15550102', thread: 'Ben Okafor', thread_raw: '+15550102' };

// Due times carry a few spare seconds so that rounding to whole minutes gives the same text for the
// first half minute after the stores are built.
const ITEMS = [
  { guid: 'now-4m', ...ana, body: 'Can you call me back in a few minutes?', due: 4 * MINUTE, intents: ['ask'] },
  { guid: 'in-30m', ...ben, body: 'Bring the keys over in half an hour', due: 30 * MINUTE + 30, intents: ['ask'],
    score: 0.2, title: 'Bring Ben the keys' },
  { guid: 'in-2h59m', ...ben, body: 'Drill back by this evening?', due: 2 * HOUR + 59 * MINUTE + 20,
    intents: ['plan', 'deadline'], plan_score: 0.5, title: 'Return the drill' },
  { guid: 'in-3h', ...ana, body: 'Table for four tonight', due: 3 * HOUR + 20, intents: ['invite', 'custom'],
    score: 0.8, certainty: 0.9, title: 'Book the table' },
  { guid: 'tomorrow', ...ana, body: 'Museum tomorrow, any time', due: DAY, time_known: false, all_day: true },
  { guid: 'in-3d', ...ben, body: 'Pay me back for the tickets on Friday', due: 3 * DAY, intents: ['payment'] },
  { guid: 'in-3d-1h', ...ana, body: 'Send the photos on Friday', due: 3 * DAY + HOUR, intents: ['promise'] },
  { guid: 'undated', ...ben, body: 'We should really get dinner sometime', due: null, intents: ['plan'] },
  { guid: 'past-26h', ...ana, body: 'Call the landlord', due: -26 * HOUR, sent: -30 * HOUR },
  { guid: 'past-yesterday', ...ben, body: 'Pick up the parcel yesterday', due: -DAY, time_known: false, sent: -30 * HOUR },
  { guid: 'mail-1', source: 'gmail', sender: 'registrar@school.example', thread: 'Tuition due Friday',
    thread_raw: 'thread-77', body: 'Tuition due Friday\n  Please pay the spring tuition by Friday at 5pm.',
    due: 2 * DAY, intents: ['payment'] },
  { guid: 'approved-1', ...ana, body: 'Dentist on Monday at 9', due: DAY + HOUR, status: 'approved', title: 'Dentist' },
  { guid: 'dismissed-1', ...ben, body: 'Maybe drinks Tuesday', due: 2 * DAY, status: 'dismissed', title: 'Drinks' },
];

describe('the review lists', () => {
  const app = new App({ items: ITEMS });
  before(() => app.start());
  after(() => app.close());

  // What the page should call a day and a time, worked out in the page's own locale and zone.
  const expectedLabels = (dues) => app.page.evaluate((times) => {
    const dayKey = (t) => { const d = new Date(t); d.setHours(0, 0, 0, 0); return d.getTime(); };
    const today = dayKey(Date.now());
    return times.map((t) => {
      if (t === null) return { label: 'No date found', near: false };
      const diff = Math.round((dayKey(t) - today) / 86400000);
      const label = diff === 0 ? 'Today' : diff === 1 ? 'Tomorrow' : diff === -1 ? 'Yesterday'
        : new Date(dayKey(t)).toLocaleDateString(undefined, { weekday: 'long', month: 'short', day: 'numeric' });
      return { label, near: diff >= 0 && diff <= 7, clock: new Date(t).toLocaleTimeString([], { hour: 'numeric', minute: '2-digit' }) };
    });
  }, dues);

  test('relative chips follow the distance to the due time', async () => {
    const rows = Object.fromEntries((await app.rows()).map((row) => [row.guid, row]));
    const cases = [
      ['now-4m', 'now', 'now'],
      ['in-30m', 'in 30m', 'soon'],
      ['in-2h59m', 'in 3h', 'soon'],
      ['in-3h', 'in 3h', 'plain'],
      ['tomorrow', 'tomorrow', 'soon'],
      ['in-3d', 'in 3d', 'plain'],
      ['past-26h', '1d ago', 'late'],
      ['past-yesterday', 'yesterday', 'late'],
    ];
    for (const [guid, text, tone] of cases) {
      assert.ok(rows[guid], `row ${guid} is drawn`);
      assert.equal(rows[guid].rel, text, `chip text of ${guid}`);
      assert.deepEqual(rows[guid].tone, [tone], `chip tone of ${guid}`);
    }
    assert.equal(rows.undated.rel, null, 'an undated item has no relative chip');
  });

  test('Messages lists pending chat items by day, undated last, past ones folded', async () => {
    assert.equal(await app.page.textContent('#title'), 'Messages');
    const rows = await app.rows();
    const current = rows.filter((row) => !row.past).map((row) => row.guid);
    const answer = await app.get('/api/items?status=pending&kind=chat');
    assert.deepEqual(current, answer.items.map((item) => item.guid), 'drawn in the server\'s order');
    assert.deepEqual([...current].sort(), ['in-2h59m', 'in-30m', 'in-3d', 'in-3d-1h', 'in-3h', 'now-4m', 'tomorrow', 'undated']);
    assert.equal(current.at(-1), 'undated');
    assert.deepEqual(rows.filter((row) => row.past).map((row) => row.guid).sort(), ['past-26h', 'past-yesterday']);

    const due = Object.fromEntries(answer.items.map((item) => [item.guid, item.due_at && Date.parse(item.due_at)]));
    const labels = await expectedLabels(current.map((guid) => due[guid]));
    const groups = labels.filter((l, i) => i === 0 || l.label !== labels[i - 1].label);
    const drawn = await app.page.$$eval('#feed .day', (days) => days.filter((d) => !d.closest('details.past'))
      .map((d) => ({ label: d.textContent.trim(), near: d.classList.contains('near') })));
    assert.deepEqual(drawn, groups.map(({ label, near }) => ({ label, near })));

    assert.equal((await app.page.textContent('#feed details.past > summary')).trim(), 'Past · 2');
  });

  test('the next-up line names the first item still to come', async () => {
    // The queue puts the higher score first within a day, so the first row is not always the soonest.
    const { items } = await app.get('/api/items');
    const first = items.find((item) => item.due_at && Date.parse(item.due_at) >= Date.now() - 3600_000);
    const [{ label, clock }] = await expectedLabels([Date.parse(first.due_at)]);
    assert.equal((await app.page.textContent('#nextup')).trim(),
      `Next · ${first.title || first.who}, ${label.toLowerCase()} ${clock}`);
  });

  test('rows show their heading, quoted message and chips', async () => {
    const rows = Object.fromEntries((await app.rows()).map((row) => [row.guid, row]));
    assert.equal(rows['now-4m'].heading, 'Ana Ruiz', 'without a title the heading is who');
    assert.equal(rows['in-2h59m'].heading, 'Return the drill');
    assert.match(rows['in-2h59m'].message, /Drill back by this evening\?/);
    assert.match(rows['in-2h59m'].meta, /Ben Okafor/, 'who is in the meta line when the heading is a title');
    const chips = [
      ['now-4m', ['Ask']],
      ['in-30m', ['Ask', 'Usually dismissed']],
      ['in-2h59m', ['Plan', 'Deadline', 'Plan forming']],
      ['in-3h', ['Invite', 'custom', 'Likely yours', 'Clear-cut']],
    ];
    for (const [guid, expected] of chips) assert.deepEqual(rows[guid].chips, expected, `chips of ${guid}`);
  });

  test('sidebar counts come from the live counts', async () => {
    const counts = await app.page.evaluate(() => Object.fromEntries(['c-m', 'c-e', 'c-s', 'c-f', 'c-a', 'c-d']
      .map((id) => [id, document.getElementById(id)?.textContent.trim() || '0'])));
    assert.deepEqual(counts, { 'c-m': '8', 'c-e': '1', 'c-s': '0', 'c-f': '0', 'c-a': '1', 'c-d': '1' });
  });

  test('the animation library comes from the app itself', async () => {
    assert.ok(app.requests.includes(`${app.url}static/motion.js`), 'motion.js is asked of the app');
    assert.deepEqual(await app.page.evaluate(() => [typeof window.Motion?.animate, typeof window.Motion?.stagger]),
      ['function', 'function'], 'the build put the browser build of motion beside the page');
  });

  test('the other lists show their own items and empty states', async () => {
    await app.showList('nav-e');
    let rows = await app.rows();
    assert.deepEqual(rows.map((row) => row.guid), ['mail-1']);
    assert.equal(rows[0].heading, 'Tuition due Friday', 'a mail item without a title is headed by its subject');
    assert.match(rows[0].message, /^\W*Please pay the spring tuition by Friday at 5pm\.\W*$/, 'the subject is cut off the body');
    assert.equal((await app.page.textContent('#nextup')).trim().startsWith('Next · Tuition due Friday, '), true);

    await app.showList('nav-a');
    assert.equal(await app.page.textContent('#title'), 'Approved');
    rows = await app.rows();
    assert.deepEqual(rows.map((row) => row.guid), ['approved-1']);
    assert.equal((await app.page.textContent('#nextup')).trim(), '', 'only pending lists have a next-up line');

    await app.showList('nav-d');
    assert.deepEqual((await app.rows()).map((row) => row.guid), ['dismissed-1']);

    await app.showList('nav-f');
    assert.equal((await app.page.textContent('#feed .empty h2')).trim(), 'Nothing finished yet');
    assert.equal((await app.page.textContent('#feed .empty p')).trim(), 'Tick an assignment off in Assignments and it lands here.');
  });
});

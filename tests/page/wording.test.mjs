// How the page words what it shows: the sources by their own names, the next-up line's day and time,
// and times that were stored without an offset. The browser runs in New York here, so a time read in
// the wrong zone shows.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { App, DAY, HOUR } from './harness.mjs';

const who = (n) => ({ sender: `+1555050${n}`, thread: `Friend ${n}`, thread_raw: `+1555050${n}` });
const SOURCES = [
  ['whatsapp', 'WhatsApp'], ['gmail', 'Gmail'], ['canvas', 'Canvas'], ['telegram', 'Telegram'],
  ['instagram', 'Instagram'], ['messenger', 'Messenger'],
  // A key the table does not know stands for itself, even one every object has.
  ['carrier-pigeon', 'carrier-pigeon'], ['constructor', 'constructor'],
];
const ITEMS = [
  ...SOURCES.map(([source], i) => ({ guid: `src-${source}`, source, ...who(i), body: 'See you Monday', due: 5 * DAY,
    status: 'approved', title: `From ${source}` })),
  // The next-up line walks these in order as each is dismissed.
  { guid: 'next-tomorrow', ...who(7), body: 'Call me tomorrow', due: DAY, title: 'Call back' },
  { guid: 'next-timed', ...who(8), body: 'Dinner on Friday at 6:15', due: 3 * DAY + HOUR, title: 'Dinner' },
  { guid: 'next-all-day', ...who(9), body: 'Museum on Saturday', due: 4 * DAY + HOUR, time_known: false, all_day: true, title: 'Museum' },
];

describe('the page\'s words', () => {
  const app = new App({ items: ITEMS }, { timezone: 'America/New_York' });
  before(() => app.start());
  after(() => app.close());

  test('a row\'s source badge names the source as it calls itself', async () => {
    await app.showList('nav-a');
    const badges = Object.fromEntries(await app.page.$$eval('#feed .row', (rows) => rows.map((row) =>
      [row.dataset.source, row.querySelector('.meta .badge')?.textContent ?? null])));
    assert.deepEqual(badges, Object.fromEntries(SOURCES));
  });

  test('the next-up line: "today" and "tomorrow" in lower case, a named day and month capitalised', async () => {
    await app.showList('nav-m');
    // [item, pattern of what follows the name, with the day named the way the page's locale does].
    const cases = [
      ['next-tomorrow', 'Call back', /^tomorrow \d{1,2}:\d{2} [AP]M$/],
      ['next-timed', 'Dinner', /^[A-Z][a-z]+day, [A-Z][a-z]{2} \d{1,2}, \d{1,2}:\d{2} [AP]M$/],
      ['next-all-day', 'Museum', /^[A-Z][a-z]+day, [A-Z][a-z]{2} \d{1,2}$/],
    ];
    for (const [guid, name, pattern] of cases) {
      const { items } = await app.get('/api/items?status=pending&kind=chat');
      const item = items.find((i) => i.guid === guid);
      const expected = await app.page.evaluate(([due, known]) => {
        const t = Date.parse(due);
        const day = new Date(t).toLocaleDateString(undefined, { weekday: 'long', month: 'short', day: 'numeric' });
        const clock = new Date(t).toLocaleTimeString([], { hour: 'numeric', minute: '2-digit' });
        const diff = Math.round((new Date(t).setHours(0, 0, 0, 0) - new Date().setHours(0, 0, 0, 0)) / 86400000);
        return diff === 1 ? `tomorrow ${clock}` : known ? `${day}, ${clock}` : day;
      }, [item.due_at, item.time_known]);
      await app.reload();
      const line = (await app.page.textContent('#nextup')).trim();
      assert.equal(line, `Next · ${name}, ${expected}`, guid);
      assert.match(line.slice(`Next · ${name}, `.length), pattern, guid);
      await app.post('/api/decide', { guid, source: 'imessage', status: 'dismissed' });
    }
  });

  test('a time stored without an offset is UTC, as the server reads it', async () => {
    const cases = [
      ['2026-03-05T10:00:00', Date.UTC(2026, 2, 5, 10)],
      ['2026-03-05 10:00', Date.UTC(2026, 2, 5, 10)],
      ['2026-03-05T10:00:00.250', Date.UTC(2026, 2, 5, 10, 0, 0, 250)],
      ['2026-03-05T10:00:00Z', Date.UTC(2026, 2, 5, 10)],
      ['2026-03-05T10:00:00-05:00', Date.UTC(2026, 2, 5, 15)],
      ['2026-03-05', Date.UTC(2026, 2, 5)],
      ['next Friday', null],
    ];
    const read = await app.page.evaluate((texts) => texts.map((t) => Ferrowin.common.parseTime(t)), cases.map(([text]) => text));
    assert.deepEqual(read, cases.map(([, at]) => at));
  });
});

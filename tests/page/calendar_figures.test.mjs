// A busy calendar: 500 Google events a month over three calendars and 300 pending items, against the
// same page with an empty queue and no events. Prints the time from navigation to the month on screen,
// and for month changes the time from the press, and from the month's answer arriving, to the new month
// on screen; nothing here is asserted about time (bench/page_bench.sh runs it).

import assert from 'node:assert/strict';
import { test } from 'node:test';

import { openWithGoogle } from './harness.mjs';

const EVENTS_A_MONTH = 500;
const ITEMS = 300;
const SWITCHES = 6;
const CALENDARS = ['primary', 'work@group.calendar.google.com', 'family@group.calendar.google.com'];

// Runs before the page's scripts: notes the first frame with a month grid (not its loading state) on screen.
function watchMonth() {
  const check = () => {
    if (document.querySelector('#feed .cal:not(.cal-loading) .cells')) window.__month = performance.now();
    else requestAnimationFrame(check);
  };
  requestAnimationFrame(check);
}

const pad = (n) => String(n).padStart(2, '0');
// Puts EVENTS_A_MONTH events on each day of this month and the next, a tenth of them all day.
async function putMonths(app) {
  await app.fake('/calendar/calendars', { id: CALENDARS[1], summary: 'Work', entry: { backgroundColor: '#16a765' } });
  await app.fake('/calendar/calendars', { id: CALENDARS[2], summary: 'Family', entry: { backgroundColor: '#cd74e6' } });
  const now = new Date();
  const puts = [];
  for (let m = 0; m < 2; m += 1) {
    const first = new Date(Date.UTC(now.getUTCFullYear(), now.getUTCMonth() + m, 1));
    const days = new Date(Date.UTC(first.getUTCFullYear(), first.getUTCMonth() + 1, 0)).getUTCDate();
    for (let i = 0; i < EVENTS_A_MONTH; i += 1) {
      const day = new Date(first.getTime() + (i % days) * 86400000);
      const date = `${day.getUTCFullYear()}-${pad(day.getUTCMonth() + 1)}-${pad(day.getUTCDate())}`;
      const hour = 7 + ((i * 7) % 12);
      const event = i % 10 === 0
        ? { summary: `All day ${i}`, start: { date }, end: { date: new Date(day.getTime() + (1 + (i % 3)) * 86400000).toISOString().slice(0, 10) } }
        : { summary: `Meeting ${i}`, start: { dateTime: `${date}T${pad(hour)}:00:00Z` }, end: { dateTime: `${date}T${pad(hour + 1)}:00:00Z` } };
      puts.push({ calendar: CALENDARS[i % 3], event });
    }
  }
  await app.fake('/calendar/events', { events: puts });
}

// Navigation to the month on screen, with the month's answer's arrival, in the page's own clock.
async function firstMonth(app) {
  await app.context.addInitScript(watchMonth);
  await app.page.goto(app.url);
  await app.page.waitForFunction(() => window.__month !== undefined, null, { timeout: 60_000 });
  return app.page.evaluate(() => ({
    month: window.__month,
    answer: performance.getEntriesByType('resource').find((e) => e.name.includes('/api/calendar/events'))?.responseEnd ?? NaN,
    chips: document.querySelectorAll('#feed .cal .ce').length,
  }));
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

test(`a month of ${EVENTS_A_MONTH} events and ${ITEMS} items, and the empty floor`, async (t) => {
  const floorApp = await openWithGoogle(t, {}, { open: false });
  const floor = await firstMonth(floorApp);
  assert.equal(floor.chips, 0);

  const app = await openWithGoogle(t, { bulk: { count: ITEMS, spacing: 3 * 3600 } }, { open: false }, putMonths);
  const busy = await firstMonth(app);
  assert.ok(busy.chips >= EVENTS_A_MONTH, `the month holds its events and items (${busy.chips} chips)`);
  await app.settle();

  // Presses of "›" and "‹" by turns, between the two busy months: from the press, and from the answer's
  // arrival, to the new month on screen (the task after the frame that follows the grid's replacement).
  const switches = await app.page.evaluate(async (count) => {
    const out = [];
    for (let i = 0; i < count; i += 1) {
      const button = document.querySelector(`#feed [data-cal="${i % 2 === 0 ? 'next' : 'prev'}"]`);
      const grid = document.querySelector('#feed .cal .cells');
      const seen = performance.getEntriesByType('resource').length;
      const painted = new Promise((resolve) => {
        const watch = new MutationObserver(() => {
          if (document.querySelector('#feed .cal .cells') === grid) return;
          watch.disconnect();
          requestAnimationFrame(() => setTimeout(() => resolve(performance.now()), 0));
        });
        watch.observe(document.getElementById('feed'), { childList: true });
      });
      const start = performance.now();
      button.click();
      const shown = await painted;
      const answer = performance.getEntriesByType('resource').slice(seen).filter((e) => e.name.includes('/api/calendar/events')).at(-1);
      out.push({ press: shown - start, afterAnswer: shown - answer.responseEnd, chips: document.querySelectorAll('#feed .cal .ce').length });
      await new Promise((resolve) => setTimeout(resolve, 150));
    }
    return out;
  }, SWITCHES);

  console.log(`FIGURE month_first_paint_ms=${busy.month.toFixed(0)} (answer received ${busy.answer.toFixed(0)}, ${busy.chips} chips)`);
  console.log(`FIGURE month_first_paint_empty_ms=${floor.month.toFixed(0)} (answer received ${floor.answer.toFixed(0)})`);
  console.log(`FIGURE month_switch_ms=${median(switches.map((s) => s.press)).toFixed(0)} max=${Math.max(...switches.map((s) => s.press)).toFixed(0)} (press to new month on screen, ${SWITCHES} presses)`);
  console.log(`FIGURE month_switch_after_answer_ms=${median(switches.map((s) => s.afterAnswer)).toFixed(1)} max=${Math.max(...switches.map((s) => s.afterAnswer)).toFixed(1)} (answer received to new month on screen)`);
  console.log(`FIGURE month_switch_after_answer_each_ms=${switches.map((s) => s.afterAnswer.toFixed(0)).join(",")}`);
  console.log(`FIGURE month_chips=${switches.map((s) => s.chips).join(',')}`);
});

// What the calendar tests share: reading the month as drawn, moving to a month, and times of days in a
// zone, worked out here rather than by the page under test.

import assert from 'node:assert/strict';

// Every chip of the month as drawn: its title (without its time), kind, layer colour and the day of its cell.
export function chips(app) {
  return app.page.$$eval('#feed .cal .ce', (all) => all.map((chip) => ({
    title: [...chip.childNodes].filter((n) => n.nodeType === Node.TEXT_NODE).map((n) => n.textContent).join('').trim(),
    text: chip.textContent.trim(),
    kind: ['pend', 'bar', 'timed'].find((k) => chip.classList.contains(k)),
    color: getComputedStyle(chip).getPropertyValue('--c').trim(),
    day: Number(chip.closest('.cell').dataset.day),
  })));
}

// The days (local-midnight keys) on which a chip with this title is drawn.
export async function daysOf(app, title) {
  return (await chips(app)).filter((c) => c.title === title).map((c) => c.day);
}

// The local-midnight key of a day as the browser's zone has it (month from 1).
export function dayKey(app, year, month, day) {
  return app.page.evaluate(([y, m, d]) => new Date(y, m - 1, d).getTime(), [year, month, day]);
}

// Presses "›" or "‹" until the month shown is `month` (from 1) of `year`, each time waiting for its answer.
export async function gotoMonth(app, year, month) {
  const wanted = await app.page.evaluate(([y, m]) => new Intl.DateTimeFormat(undefined, { month: 'long', year: 'numeric' })
    .format(new Date(y, m - 1, 1)), [year, month]);
  for (let step = 0; step < 30; step += 1) {
    const shown = (await app.page.textContent('#feed .cal-title')).trim();
    if (shown === wanted) return;
    // Which way: the month shown found among the titles of the three years around today.
    const later = await app.page.evaluate(([y, m, title]) => {
      const format = new Intl.DateTimeFormat(undefined, { month: 'long', year: 'numeric' });
      const today = new Date();
      for (let i = -36; i <= 36; i += 1) {
        const first = new Date(today.getFullYear(), today.getMonth() + i, 1);
        if (format.format(first) === title) return new Date(y, m - 1, 1) > first;
      }
      return true;
    }, [year, month, shown]);
    await app.page.click(`#feed [data-cal="${later ? 'next' : 'prev'}"]`);
    await app.page.waitForFunction((title) => document.querySelector('#feed .cal-title')?.textContent.trim() !== title
      && document.getElementById('nextup')?.textContent !== 'Loading…', shown);
  }
  assert.fail(`could not reach ${wanted}`);
}

// The second Sunday of March after `now` plus a few days: the day New York moves its clocks forward.
export function nextSpringForward(now = Date.now()) {
  for (let year = new Date(now).getUTCFullYear(); ; year += 1) {
    const weekday = new Date(Date.UTC(year, 2, 1)).getUTCDay();
    const day = 1 + ((7 - weekday) % 7) + 7;
    if (Date.UTC(year, 2, day, 7) > now + 3 * 86400000) return { year, month: 3, day };
  }
}

const pad = (n) => String(n).padStart(2, '0');
// "YYYY-MM-DD" of a date given as year, month (from 1) and day, moved by `days`.
export function ymd(year, month, day, days = 0) {
  const d = new Date(Date.UTC(year, month - 1, day + days));
  return `${d.getUTCFullYear()}-${pad(d.getUTCMonth() + 1)}-${pad(d.getUTCDate())}`;
}

// A moment (milliseconds since the epoch) as the fixture takes an exact time: ISO 8601 text, so that
// a time on the hour stays on the hour however long the test takes to build its stores.
export const exactly = (utcMs) => new Date(utcMs).toISOString();

// The text of the next-up line, and whether it is drawn as an error.
export function nextUp(app) {
  return app.page.evaluate(() => ({ text: document.getElementById('nextup').textContent, error: !!document.querySelector('#nextup .cal-error') }));
}

// Runs `step` and waits for the month to be drawn again from a new answer.
export async function redrawn(app, step) {
  await app.page.evaluate(() => { window.__grid = document.querySelector('#feed .cal .cells'); });
  await step();
  await app.page.waitForFunction(() => {
    const cells = document.querySelector('#feed .cal .cells');
    return cells && cells !== window.__grid && document.getElementById('nextup')?.textContent !== 'Loading…';
  }, null, { timeout: 15_000 });
}

// A long queue: 2,000 pending items are all drawn and J still moves through them. Prints how long the
// list took to be drawn and usable and how long J takes to show the next selection, and the size of
// the page's own files; nothing here is asserted about time (bench/page_bench.sh runs this and the
// calendar's figures). The page opens on the month; the list is asked for the moment the document is
// parsed, as a person going straight to it would, while the month's own requests are under way.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { openApp } from './harness.mjs';

const COUNT = 2000;
const PRESSES = 15;

// Runs before the page's scripts: notes the first frame with rows on screen (the list draws its first
// screenful at once and the rest in later tasks) and the first frame after the whole list is in the feed.
function watchListReady(count) {
  const check = () => {
    const rows = document.querySelectorAll('#feed .row').length;
    if (rows > 0 && window.__firstRows === undefined) window.__firstRows = performance.now();
    if (rows >= count) {
      requestAnimationFrame(() => { window.__listReady = performance.now(); });
    } else {
      requestAnimationFrame(check);
    }
  };
  requestAnimationFrame(check);
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
};

test(`a list of ${COUNT} items is drawn whole and J moves through it`, async (t) => {
  const app = await openApp(t, { bulk: { count: COUNT } }, { open: false });
  await app.context.addInitScript(watchListReady, COUNT);
  await app.context.addInitScript(() => document.addEventListener('DOMContentLoaded', () => document.getElementById('nav-m').click()));
  await app.page.goto(app.url);
  await app.page.waitForFunction(() => window.__listReady !== undefined, null, { timeout: 60_000 });
  const ready = await app.page.evaluate(() => window.__listReady);
  const [firstRows, documentAt, itemsAt] = await app.page.evaluate(() => [
    window.__firstRows,
    performance.getEntriesByType('navigation')[0].responseEnd,
    performance.getEntriesByType('resource').filter((entry) => entry.name.includes('/api/items')).at(-1)?.responseEnd ?? NaN,
  ]);
  assert.equal(await app.page.locator('#feed .row').count(), COUNT);
  await app.settle();

  // Each press: keydown, then frames until the selected row is another one.
  const frames = await app.page.evaluate(async (presses) => {
    const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
    const times = [];
    for (let i = 0; i < presses; i += 1) {
      const was = document.querySelector('#feed .row.sel')?.dataset.guid;
      const start = performance.now();
      document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'j', code: 'KeyJ', bubbles: true }));
      let now = was;
      for (let f = 0; f < 120 && now === was; f += 1) {
        await frame();
        now = document.querySelector('#feed .row.sel')?.dataset.guid;
      }
      if (now === was) return null;
      times.push(performance.now() - start);
      await new Promise((resolve) => setTimeout(resolve, 80));
    }
    return times;
  }, PRESSES);
  assert.ok(frames, 'J moved the selection every time');
  assert.equal(await app.selected(), `bulk-${PRESSES - 1}`);

  // The same list drawn again in a warm page (to Approved and back): the page's own share of the time,
  // without the browser's start-up and first fetch.
  const redraw = await app.page.evaluate(async (count) => {
    const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
    document.getElementById('nav-a').click();
    while (document.querySelector('#feed .row')) await frame();
    const start = performance.now();
    document.getElementById('nav-m').click();
    let first;
    for (;;) {
      await frame();
      const rows = document.querySelectorAll('#feed .row').length;
      if (rows > 0 && first === undefined) first = performance.now() - start;
      if (rows >= count) return { first, all: performance.now() - start };
    }
  }, COUNT);

  const dir = path.join(path.dirname(app.bin), 'static');
  const own = ['index.html', 'hub.css', 'hub.js', 'hub-common.js'];
  const bytes = own.map((name) => (fs.existsSync(path.join(dir, name)) ? fs.statSync(path.join(dir, name)).size : 0));
  console.log(`FIGURE first_rows_ms=${firstRows.toFixed(0)} (document received ${documentAt.toFixed(0)}, list answer received ${itemsAt.toFixed(0)})`);
  console.log(`FIGURE list_ready_ms=${ready.toFixed(0)} items=${COUNT}`);
  console.log(`FIGURE redraw_first_rows_ms=${redraw.first.toFixed(0)} redraw_all_ms=${redraw.all.toFixed(0)} (a warm page switching back to the list)`);
  console.log(`FIGURE j_frame_ms=${median(frames).toFixed(1)} presses=${PRESSES} max=${Math.max(...frames).toFixed(1)}`);
  console.log(`FIGURE page_assets_bytes=${bytes.reduce((a, b) => a + b, 0)} (${own.map((n, i) => `${n} ${bytes[i]}`).join(', ')})`);
});

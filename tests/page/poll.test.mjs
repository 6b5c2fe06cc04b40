// The page's one status poll: while nothing changes it asks the server for its status and nothing else
// (the lists, the settings and the focus hand-off wait for their counters), and a change made by
// another hand (a decision through the API, as the phone or the status companion would make it) is on
// screen within a few polls rather than at the next ten-second redraw.

import assert from 'node:assert/strict';
import { test } from 'node:test';

import { HOUR, openApp, sleep } from './harness.mjs';

const FIXTURE = { items: [
  { guid: 'p1', sender: '+15550401', thread: 'Kim', thread_raw: '+15550401', body: 'Coffee at 3?', due: 2 * HOUR },
  { guid: 'p2', sender: '+15550402', thread: 'Lee', thread_raw: '+15550402', body: 'Dinner at 8?', due: 5 * HOUR },
] };

test('while nothing changes the page asks only for its status', async (t) => {
  const app = await openApp(t, FIXTURE);
  await app.page.click('#nav-m');
  await app.page.waitForSelector('#feed .row[data-guid="p1"]');
  await app.settle();
  const from = app.requests.length;
  await sleep(3500);
  const asked = app.requests.slice(from).map((url) => new URL(url).pathname);
  assert.ok(asked.filter((p) => p === '/api/status').length >= 2, `the status is asked for every second: ${asked.join(' ')}`);
  assert.deepEqual(asked.filter((p) => p === '/api/focus' || p === '/api/settings'), [], 'no timer of its own asks for anything else');
});

test('a decision made elsewhere leaves the list within a few seconds', async (t) => {
  const app = await openApp(t, FIXTURE);
  await app.page.click('#nav-m');
  await app.page.waitForSelector('#feed .row[data-guid="p1"]');
  await app.settle();
  assert.equal((await app.post('/api/decide', { guid: 'p1', source: 'imessage', status: 'approved' })).ok, true);
  await app.page.waitForSelector('#feed .row[data-guid="p1"]', { state: 'detached', timeout: 4000 });
  assert.equal(await app.page.locator('#feed .row[data-guid="p2"]').count(), 1);
});

// A page of another site that shows the review page in a frame could lay its own bait over it, and the
// click meant for the bait would land on Approve. The browser must refuse to draw our page in any frame.

import assert from 'node:assert/strict';
import http from 'node:http';
import { test } from 'node:test';

import { HOUR, openApp, sleep } from './harness.mjs';

// Another origin: its own server on another port, serving one page that frames ours.
async function framingSite(t, target) {
  const server = http.createServer((req, res) => {
    res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
    res.end(`<!doctype html><title>bait</title><p>Click to win</p>
      <iframe id="victim" src="${target}" width="1200" height="800" style="opacity:0.01"></iframe>`);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  t.after(() => new Promise((resolve) => server.close(resolve)));
  return `http://127.0.0.1:${server.address().port}/`;
}

test('a page on another origin cannot show the review page, or an answer, in a frame', async (t) => {
  const app = await openApp(t, { items: [
    { guid: 'f1', sender: '+15550101', thread: 'Kim', thread_raw: '+15550101', body: 'Dinner Friday at 7?', due: 30 * HOUR },
  ] }, { open: false });
  for (const target of [app.url, `${app.url}api/items?status=pending`]) {
    const site = await framingSite(t, target);
    await app.page.goto(site);
    await app.page.waitForLoadState('load');
    await sleep(300);
    const frame = app.page.frames().find((f) => f !== app.page.mainFrame());
    assert.ok(frame, 'the frame element is there');
    // A refused frame holds the browser's own error page, never a document of our server.
    const shown = await frame.evaluate(() => document.body?.innerText ?? '').catch(() => '');
    assert.notEqual(frame.url(), target, `the frame holds ${target}: ${JSON.stringify(shown.slice(0, 200))}`);
    assert.ok(!shown.includes('Dinner') && !shown.includes('"f1"'), `the frame shows: ${JSON.stringify(shown.slice(0, 200))}`);
    assert.equal(await frame.$('#feed'), null, 'none of the page is in the frame');
    // The bait's own requests are the test's, not the page's.
    app.requests = app.requests.filter((url) => !url.startsWith(site));
  }
  assert.equal(await app.statusOf('f1'), 'pending', 'nothing in the frame could be pressed');
});

// Hostile and odd text stays text, and malformed or failing answers from the server neither break the
// page nor lose what it drew.

import assert from 'node:assert/strict';
import { test } from 'node:test';

import { DAY, HOUR, openApp, sleep } from './harness.mjs';

// Each payload sets a flag if the page ever runs it as markup.
const IMG = '<img src=x onerror="window.__ran=(window.__ran||[]).concat(\'img\')">';
const SCRIPT = '<script>window.__ran=(window.__ran||[]).concat(\'script\')</script>';
const SVG = '<svg><svg onload="window.__ran=(window.__ran||[]).concat(\'svg\')">';
const LONG = 'Please bring the forms on Friday. '.repeat(150).trim();
const TEXTS = {
  html: `Party at 7? ${IMG} bring ${SCRIPT} snacks`,
  quotes: 'He said "meet at 5" & \'bring <b>snacks</b>\' — ok?',
  rtl: '\u202Eevil\u202C مرحبا، هل يمكنك الحضور غدا الساعة 5؟ \u200F',
  emoji: '🎂🎉 cake at 7? 👨‍👩‍👧 family photo after 📸',
  long: LONG,
};

const ITEMS = [
  { guid: 'html', sender: '+15550601', thread: `Mal ${IMG}`, thread_raw: '+15550601', body: TEXTS.html, due: HOUR,
    title: `Snacks ${SCRIPT}`, why: `Asked ${SVG} for Friday.`, intents: ['ask', `<i onmouseover=x>x</i>`] },
  { guid: 'quotes', sender: '+15550602', thread: 'Quinn "Q" O\'Neil', thread_raw: '+15550602', body: TEXTS.quotes, due: 2 * HOUR },
  { guid: 'rtl', sender: '+15550603', thread: 'ليلى', thread_raw: '+15550603', body: TEXTS.rtl, due: 3 * HOUR },
  { guid: 'emoji', sender: '+15550604', thread: '🦊 Fox', thread_raw: '+15550604', body: TEXTS.emoji, due: 4 * HOUR },
  { guid: 'long', sender: '+15550605', thread: 'Lena', thread_raw: '+15550605', body: LONG, due: DAY },
];

async function nothingRan(app) {
  assert.equal(await app.page.evaluate(() => window.__ran ?? null), null, 'no payload ran');
  assert.equal(await app.page.locator('#feed img, #detail img, #feed svg svg, #detail script, #feed script').count(), 0,
    'no element came from item text');
}

test('item texts render as text, whatever they hold', async (t) => {
  const app = await openApp(t, { items: ITEMS });
  const rows = Object.fromEntries((await app.rows()).map((row) => [row.guid, row]));
  for (const [guid, body] of Object.entries(TEXTS)) {
    assert.ok(rows[guid].message.includes(body), `the ${guid} message is shown as written`);
  }
  assert.equal(rows.html.heading, `Snacks ${SCRIPT}`);
  assert.ok(rows.quotes.meta.includes('Quinn "Q" O\'Neil') || rows.quotes.heading.includes('Quinn "Q" O\'Neil'));
  await nothingRan(app);

  await app.page.click('#feed .row[data-guid="html"]');
  await app.page.waitForFunction((title) => document.querySelector('#detail h2')?.textContent.trim() === title, `Snacks ${SCRIPT}`);
  await app.settle();
  assert.ok((await app.page.textContent('#detail')).includes(`Asked ${SVG} for Friday.`));
  assert.ok((await app.page.textContent('#detail .pill')).includes('<i onmouseover=x>x</i>'));
  await nothingRan(app);

  await app.page.click('#feed .row[data-guid="long"]');
  await app.page.waitForFunction((body) => document.querySelector('#detail')?.textContent.includes(body), LONG);
  const width = await app.page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth);
  assert.ok(width, 'a long body does not widen the page');
});

// Serves the next answers of a route from `answer` instead of the server.
async function answerWith(app, route, answer) {
  await app.page.unroute(route);
  await app.page.route(route, (request) => request.fulfill({ status: 200, contentType: 'application/json', body: answer }));
}

test('broken, mis-shaped and error answers leave the page working', async (t) => {
  const app = await openApp(t, { items: ITEMS });
  const drawn = (await app.rows()).map((row) => row.guid);

  for (const [answer, what] of [['{"items": [', 'broken JSON'], ['{"items": 5}', 'items not a list'],
    ['[1,2,3]', 'not an object'], ['', 'an empty body']]) {
    await answerWith(app, '**/api/items*', answer);
    await app.page.click('#nav-m');
    await sleep(300);
    await app.settle();
    assert.deepEqual(app.pageErrors.map((e) => e.message), [], `no uncaught error after ${what}`);
    assert.ok(await app.page.isVisible('#feed'), `the page still stands after ${what}`);
  }

  let before = (await app.toasts()).length;
  await answerWith(app, '**/api/items*', JSON.stringify({ error: 'The review store is busy.' }));
  await app.page.click('#nav-m');
  await app.waitForToast('The review store is busy.', { from: before });

  // Back to the real server: the list comes back whole.
  await app.page.unroute('**/api/items*');
  await app.page.click('#nav-m');
  await app.page.waitForFunction((n) => document.querySelectorAll('#feed .row').length === n, drawn.length);
  assert.deepEqual((await app.rows()).map((row) => row.guid), drawn);

  // The detail keeps what it showed when the task answer is garbage or an error.
  await app.page.click('#feed .row[data-guid="quotes"]');
  await app.settle();
  for (const [answer, guid] of [['{"title": ', 'rtl'], ['{"intents": "ask", "steps": 7, "verdict": "x", "why": 3}', 'long']]) {
    await answerWith(app, '**/api/task', answer);
    await app.page.click(`#feed .row[data-guid="${guid}"]`);
    await sleep(300);
    await app.settle();
  }
  assert.deepEqual(app.pageErrors.map((e) => e.message), [], 'no uncaught error from a bad task answer');
  await app.page.unroute('**/api/task');
  await app.page.click('#feed .row[data-guid="quotes"]');
  await app.page.waitForFunction(() => document.querySelector('#detail h2')?.textContent.trim());
  const shown = await app.page.textContent('#detail h2');
  before = (await app.toasts()).length;
  await answerWith(app, '**/api/task', JSON.stringify({ error: 'not found' }));
  await app.page.click('#feed .row[data-guid="emoji"]');
  await sleep(300);
  await app.settle();
  assert.equal(await app.page.textContent('#detail h2'), shown, 'an error answer leaves the panel as it was');
  await nothingRan(app);
  assert.deepEqual((await app.toasts()).slice(before), ['not found'], 'the error of /api/task is shown as a toast');
});

test('a source that cannot be read shows as not working, with its reason', async (t) => {
  const app = await openApp(t, { items: ITEMS });
  await answerWith(app, '**/api/sources', JSON.stringify([
    { key: 'imessage', label: 'iMessage', ready: false, broken: true, note: 'No Messages database at /home/me/chat.db.' },
    { key: 'gmail', label: 'Gmail', ready: false, broken: false, note: 'Connect a Google account.' },
    { key: 'whatsapp', label: 'WhatsApp', ready: true, broken: false, note: '' },
  ]));
  await app.page.evaluate(() => Ferrowin.panels.drawSources());
  const shown = await app.page.$$eval('#sources .src', (buttons) => buttons.map((b) =>
    ({ text: b.textContent, broken: b.classList.contains('broken'), note: b.dataset.srcNote })));
  assert.deepEqual(shown, [
    { text: 'iMessageNot working', broken: true, note: 'No Messages database at /home/me/chat.db.' },
    { text: 'WhatsApp', broken: false, note: '' },
  ], 'a source never set up stays out of the list');
  assert.deepEqual(app.pageErrors.map((e) => e.message), []);
});

// What an add-on's pane is handed: the hub imports the add-on's module the first time its tab opens and
// calls its `mount(pane, host)` once, with the empty pane and the host's helpers; the host's tab count,
// show and hide, and the page's change counters reach the add-on. The catalogue and the module are
// answered in the browser, so the test needs no add-on built into the program.

import assert from 'node:assert/strict';
import { test } from 'node:test';

import { HOUR, openApp } from './harness.mjs';

const ADDON = { id: 'orvel', name: 'Orvel', subtitle: 'Scholarships', summary: 'A test add-on.', enabled: true, available: true, entry: 'orvel.js' };
const MODULE = `
export function mount(pane, host) {
  window.__mounts = (window.__mounts || 0) + 1;
  window.__host = Object.keys(host).sort();
  window.__pane = { id: pane.id, empty: pane.children.length === 0 };
  host.setCount(3);
  host.onShow(() => { window.__shown = (window.__shown || 0) + 1; });
  host.onHide(() => { window.__hidden = (window.__hidden || 0) + 1; });
  host.onChange('queue', (status) => { window.__queue = status.changes.queue; });
  document.addEventListener('frw:status', (e) => (window.__heard ||= []).push(e.detail.changes.queue));
  pane.append(host.el('p', { class: 'orvel-hello', text: 'Hello from ' + host.name }));
}
`;

test("an add-on's module is mounted once into its pane, with the host it is promised", async (t) => {
  const app = await openApp(t, { items: [
    { guid: 'x1', sender: '+15550401', thread: 'Kim', thread_raw: '+15550401', body: 'Coffee at 3?', due: 2 * HOUR },
  ] }, { open: false });
  await app.page.route('**/api/addons', (route) => (route.request().method() === 'GET'
    ? route.fulfill({ contentType: 'application/json', body: JSON.stringify({ addons: [ADDON] }) }) : route.continue()));
  await app.page.route('**/static/orvel.js', (route) => route.fulfill({ contentType: 'application/javascript', body: MODULE }));
  await app.page.goto(app.url);

  await app.page.click('#pt-orvel');
  await app.page.waitForSelector('#pane-orvel .orvel-hello');
  assert.equal(await app.page.textContent('#pane-orvel .orvel-hello'), 'Hello from Orvel');
  assert.deepEqual(await app.page.evaluate(() => window.__pane), { id: 'pane-orvel', empty: true });
  assert.deepEqual(await app.page.evaluate(() => window.__host),
    ['answerError', 'el', 'esc', 'getJSON', 'id', 'name', 'onChange', 'onHide', 'onShow', 'postJSON', 'refresh', 'setCount']);
  assert.equal(await app.page.textContent('#pc-orvel'), '3');

  // Away and back: shown and hidden are told, and the module is not mounted again.
  await app.page.click('.pb-tab[data-proj="ferrowin"]');
  await app.page.click('#pt-orvel');
  await app.page.waitForFunction(() => window.__shown === 1 && window.__hidden === 1);
  assert.equal(await app.page.evaluate(() => window.__mounts), 1);

  // A decision moves the queue's counter, and the add-on hears of it.
  await app.page.waitForFunction(() => window.__heard && window.__heard.length > 0);
  assert.equal(await app.page.evaluate(() => window.__queue), undefined, 'nothing moved yet');
  await app.post('/api/decide', { guid: 'x1', source: 'imessage', status: 'approved' });
  await app.page.waitForFunction(() => typeof window.__queue === 'number', null, { timeout: 5000 });
});

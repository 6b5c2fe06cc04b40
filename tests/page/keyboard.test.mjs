// The keyboard: moving through a list with the focus ring on the selected row, approving and dismissing
// with the cursor kept in place, undo, the Update key (and a failed check's error, which stays), and
// keys that must do nothing.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import { test } from 'node:test';

import { DAY, HOUR, openApp, sleep } from './harness.mjs';

const person = (n) => ({ sender: `+1555030${n}`, thread: `Friend ${n}`, thread_raw: `+1555030${n}` });
const ITEMS = [
  { guid: 'k1', ...person(1), body: 'Lunch on Monday at noon?', due: 2 * HOUR, title: 'Lunch' },
  { guid: 'k2', ...person(2), body: 'Send me the form by Tuesday', due: 3 * HOUR, title: 'Send the form' },
  { guid: 'k3', ...person(3), body: 'Can you water the plants Wednesday?', due: DAY, title: 'Water the plants' },
  { guid: 'k4', ...person(4), body: 'Call grandma on Thursday', due: 2 * DAY, title: 'Call grandma' },
  { guid: 'a1', ...person(5), body: 'Movie Friday at 8', due: 2 * DAY, status: 'approved', title: 'Movie' },
  { guid: 'd1', ...person(6), body: 'Gym Saturday at 7', due: 3 * DAY, status: 'dismissed', title: 'Gym' },
];

// Presses the keys one after another, each followed by the selection and detail heading it left.
async function walk(app, keys) {
  const seen = [];
  for (const key of keys) {
    await app.page.keyboard.press(key);
    await app.settle();
    seen.push([key, await app.selected()]);
  }
  return seen;
}

// What the detail panel heads with, once it shows the item.
async function detailHeading(app, title) {
  await app.page.waitForFunction((t) => document.querySelector('#detail h2')?.textContent.trim() === t, title);
}

test('J, K and the arrow keys move the selection and open the detail', async (t) => {
  const app = await openApp(t, { items: ITEMS });
  assert.equal(await app.selected(), null);
  assert.deepEqual(await walk(app, ['j', 'j', 'ArrowDown', 'k', 'ArrowUp', 'k']),
    [['j', 'k1'], ['j', 'k2'], ['ArrowDown', 'k3'], ['k', 'k2'], ['ArrowUp', 'k1'], ['k', 'k1']]);
  await detailHeading(app, 'Lunch');

  await app.page.keyboard.press('Escape');
  await app.settle();
  assert.equal(await app.selected(), null, 'Escape clears the selection');
  assert.deepEqual(await walk(app, ['k', 'j']), [['k', 'k4'], ['j', 'k4']], 'K with none selected starts at the last row');
  await detailHeading(app, 'Call grandma');
});

test('A and D decide the selected row and keep the cursor in place; U undoes once', async (t) => {
  const app = await openApp(t, { items: ITEMS });
  await walk(app, ['k']);
  assert.equal(await app.selected(), 'k4');

  await app.page.keyboard.press('d');
  await app.waitForToast('Dismissed.');
  await app.settle();
  assert.equal(await app.selected(), 'k3', 'D on the last row selects the row before');
  await detailHeading(app, 'Water the plants');
  assert.equal(await app.statusOf('k4'), 'dismissed');

  await walk(app, ['k', 'k']);
  assert.equal(await app.selected(), 'k1');
  await app.page.keyboard.press('a');
  await app.waitForToast('Approved.');
  await app.settle();
  assert.equal(await app.selected(), 'k2', 'A selects the row that followed');
  assert.deepEqual((await app.rows()).map((row) => row.guid), ['k2', 'k3']);
  assert.equal(await app.statusOf('k1'), 'approved');

  const before = (await app.toasts()).length;
  await app.page.keyboard.press('u');
  await app.waitForToast('Undone — back in review.', { from: before });
  assert.equal(await app.statusOf('k1'), 'pending');
  assert.equal(await app.statusOf('k4'), 'dismissed', 'only the last decision is undone');
  await app.page.keyboard.press('u');
  await app.waitForToast('Nothing to undo.', { from: before + 1 });
  await app.settle();
  assert.deepEqual((await app.rows()).map((row) => row.guid), ['k1', 'k2', 'k3']);
});

test('A does nothing in Approved, D nothing in Dismissed, and typing in a field moves nothing', async (t) => {
  const app = await openApp(t, { items: ITEMS });
  for (const [list, key, guid, status] of [['nav-a', 'a', 'a1', 'approved'], ['nav-d', 'd', 'd1', 'dismissed']]) {
    await app.showList(list);
    await walk(app, ['j']);
    assert.equal(await app.selected(), guid);
    const toasts = (await app.toasts()).length;
    await app.page.keyboard.press(key);
    await sleep(600);
    await app.settle();
    assert.equal(await app.statusOf(guid), status, `${key} left ${guid} alone`);
    assert.deepEqual((await app.toasts()).slice(toasts), [], `${key} in ${list} shows nothing`);
    assert.equal(await app.selected(), guid);
  }

  await app.showList('nav-m');
  await walk(app, ['j']);
  // The page's own number field (the scope panel opened first) and a plain editable element.
  await app.page.click('button.sec-h[data-sec="scope"]');
  await app.page.waitForSelector('input#lookback', { state: 'visible' });
  await app.page.evaluate(() => {
    const note = document.createElement('div');
    note.id = 'scratch';
    note.contentEditable = 'true';
    document.querySelector('aside')?.append(note) ?? document.body.append(note);
  });
  for (const field of ['input#lookback', '#scratch']) {
    await app.page.focus(field);
    await app.page.keyboard.type('jkad');
    await app.page.keyboard.press('ArrowDown');
    await sleep(300);
    await app.settle();
    assert.equal(await app.selected(), 'k1', `keys typed into ${field} do not move the selection`);
    assert.equal(await app.statusOf('k1'), 'pending', `keys typed into ${field} decide nothing`);
  }
});

test('R presses the Update button', async (t) => {
  const app = await openApp(t, { items: ITEMS });
  let scans = 0;
  app.page.on('request', (request) => { if (request.url().endsWith('/api/scan')) scans += 1; });
  await app.page.keyboard.press('r');
  await app.waitForToast(/^(Up to date\.|\d+ new items?\.)$/, { timeout: 30_000 });
  assert.equal(scans, 1);
  assert.equal((await app.toasts()).at(-1), 'Up to date.', 'nothing new was written to the Messages database');
  await app.page.waitForFunction(() => document.querySelector('#scan .lbl')?.textContent.trim() === 'Update');
});

test('the keyboard focus ring is on the selected row, never round the list', async (t) => {
  const app = await openApp(t, { items: ITEMS });
  const focus = () => app.page.evaluate(() => {
    const el = document.activeElement;
    return { guid: el?.dataset?.guid ?? el?.id ?? null, ring: !!el?.matches(':focus-visible') && getComputedStyle(el).outlineStyle !== 'none',
      feedRing: getComputedStyle(document.getElementById('feed')).outlineStyle !== 'none' };
  });
  // After a click in the list (which gives the list the focus) and after keys alone.
  await app.page.click('#feed .row[data-guid="k2"]');
  await app.settle();
  for (const [key, guid] of [['j', 'k3'], ['k', 'k2'], ['k', 'k1']]) {
    await app.page.keyboard.press(key);
    await app.settle();
    assert.deepEqual(await focus(), { guid, ring: true, feedRing: false }, `after ${key}`);
  }
  // A decision hands the focus on with the selection.
  await app.page.keyboard.press('a');
  await app.waitForToast('Approved.');
  await app.settle();
  assert.deepEqual(await focus(), { guid: 'k2', ring: true, feedRing: false }, 'after A');
  await app.page.keyboard.press('Escape');
  await app.settle();
  assert.equal((await focus()).ring, false, 'no ring once nothing is selected');
});

test('a check that fails shows its error, and the Update button leaves it standing', async (t) => {
  const app = await openApp(t, { items: ITEMS });
  // The settings are read again before every check; a broken file fails it.
  fs.appendFileSync(app.config, '\n[run\n');
  const { error } = await app.post('/api/scan');
  assert.match(error ?? '', /not valid TOML/, 'the check fails on the broken settings file');
  const before = (await app.toasts()).length;
  await app.page.click('#scan');
  await app.waitForToast(error, { from: before, timeout: 30_000 });
  await app.page.waitForFunction(() => document.querySelector('#scan .lbl')?.textContent.trim() === 'Update');
  await sleep(300);
  assert.deepEqual((await app.toasts()).slice(before), [error], 'no count replaces the error');
  assert.equal((await app.page.textContent('#toast .tt')).trim(), error);
});

// The keyboard in the calendar view, in the editor and in the question that shares its sheet.

import assert from 'node:assert/strict';
import { test } from 'node:test';

import { HOUR, DAY, openWithGoogle } from './harness.mjs';

const FIXTURE = {
  items: [{ guid: 'tea', sender: '+15550801', thread: 'Ana Ruiz', thread_raw: '+15550801', body: 'Tea tomorrow at 4?', due: DAY + 2 * HOUR, title: 'Tea with Ana' }],
};
const live = async (app) => (await app.fake('/calendar/events?calendar=person%40example.com')).filter((e) => e.status !== 'cancelled');
const placeholder = (app) => app.page.locator('#detail .placeholder').count();
const dayOfTea = (app) => app.page.$eval('#feed .cal .ce', (chip) => chip.closest('.cell').dataset.day);

test('in the month J, K and the arrows move nothing, A and D decide nothing; U undoes, R reads Google again, Escape clears the day', async (t) => {
  const app = await openWithGoogle(t, FIXTURE);
  for (const key of ['j', 'k', 'ArrowDown', 'ArrowUp']) await app.page.keyboard.press(key);
  await app.settle();
  assert.equal(await placeholder(app), 1, 'nothing was opened');

  const day = await dayOfTea(app);
  await app.page.click(`#feed .cal .cell[data-day="${day}"] .dn`);
  await app.page.waitForSelector('#detail .agenda');
  for (const key of ['a', 'd']) await app.page.keyboard.press(key);
  await app.settle();
  assert.equal(await app.statusOf('tea'), 'pending', 'A and D act only in a list');

  await app.page.keyboard.press('Escape');
  assert.equal(await placeholder(app), 1);
  assert.equal(await app.page.locator('#feed .cal .cell.sel').count(), 0, 'no day stays selected');

  // A chip is a button to the keyboard: Enter opens what it stands for.
  await app.page.focus('#feed .cal .ce');
  await app.page.keyboard.press('Enter');
  await app.page.waitForFunction(() => document.querySelector('#detail h2')?.textContent === 'Tea with Ana');
  await app.page.click(`#feed .cal .cell[data-day="${day}"] .dn`);
  let before = (await app.toasts()).length;
  await app.page.click('#detail .ag-row [data-act="approve"]');
  await app.waitForToast('Approved.', { from: before });
  assert.equal(await app.statusOf('tea'), 'approved');
  await app.page.waitForFunction(() => document.querySelector('#detail .ag-title')?.classList.contains('mine'), null, { timeout: 15_000 });
  before = (await app.toasts()).length;
  await app.page.keyboard.press('u');
  await app.waitForToast('Undone — back in review.', { from: before });
  assert.equal(await app.statusOf('tea'), 'pending');
  await app.page.keyboard.press('u');
  await app.waitForToast('Nothing to undo.', { from: before + 1 });

  before = (await app.toasts()).length;
  const asked = app.requests.length;
  await app.page.keyboard.press('r');
  await app.waitForToast('Up to date.', { from: before });
  await app.settle();
  assert.ok(app.requests.slice(asked).some((url) => url.includes('/api/calendar/events?') && url.endsWith('&fresh=1')), 'the month after R reads Google again');
});

test('in the editor keys type into its fields; Escape and a click beside it close it; Control-Return saves; the question answers to the same keys', async (t) => {
  const app = await openWithGoogle(t, FIXTURE);
  const openEditor = async () => {
    await app.page.locator('#feed .cal .ce').first().click();
    await app.page.click('#detail .actions [data-act="add"]');
    await app.page.waitForSelector('#sheet .ed');
  };
  await openEditor();
  await app.page.keyboard.press('End');
  await app.page.keyboard.type(' jkadur');
  assert.equal(await app.page.inputValue('#sheet [data-f="title"]'), 'Tea with Ana jkadur');
  assert.equal(await app.page.isVisible('#sheet .ed'), true);
  assert.equal(await app.statusOf('tea'), 'pending', 'no letter reached the page');
  await app.page.keyboard.press('Escape');
  assert.equal(await app.page.isVisible('#sheetbg'), false);
  assert.deepEqual(await live(app), [], 'closed without saving');

  await openEditor();
  await app.page.mouse.click(4, 300);
  assert.equal(await app.page.isVisible('#sheetbg'), false, 'a click beside the sheet closes it');

  await openEditor();
  let before = (await app.toasts()).length;
  await app.page.keyboard.press('Control+Enter');
  await app.waitForToast('Added to Google Calendar.', { from: before });
  assert.deepEqual((await live(app)).map((e) => e.summary), ['Tea with Ana']);

  // Dismissing an item that is on the calendar asks first: Escape leaves it be, Control-Return says yes.
  await app.showList('nav-a');
  await app.page.keyboard.press('j');
  await app.page.keyboard.press('d');
  await app.page.waitForSelector('#sheet [data-ans="yes"]');
  assert.deepEqual([await app.page.textContent('#sheet h2'), await app.page.textContent('#sheet [data-ans="yes"]'), await app.page.textContent('#sheet [data-ans="no"]')],
    ['Dismiss this one?', 'Remove the event', 'Keep the event']);
  await app.page.keyboard.press('j');
  await app.page.keyboard.press('Escape');
  await app.settle();
  assert.equal(await app.statusOf('tea'), 'approved', 'Escape cancels the dismissal');
  assert.equal(await app.selected(), 'tea', 'J did not move while the question was open');
  await app.page.keyboard.press('d');
  await app.page.waitForSelector('#sheet [data-ans="yes"]');
  before = (await app.toasts()).length;
  await app.page.keyboard.press('Control+Enter');
  await app.waitForToast('Dismissed and taken off your calendar.', { from: before });
  assert.equal(await app.statusOf('tea'), 'dismissed');
  assert.deepEqual(await live(app), []);
});

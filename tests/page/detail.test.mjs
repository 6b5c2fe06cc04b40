// The detail panel: what it says about an item, and the conversation it reads from the Messages
// database around the message.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { DAY, HOUR, MINUTE, openApp } from './harness.mjs';

const ANA = '+15550101';
// Five messages with Ana, the fourth the one the item was made from.
const CONVERSATION = [
  { guid: 'c1', text: 'hey, you there?', from: ANA, sent: -50 * MINUTE },
  { guid: 'c2', text: 'yes, mostly free', from_me: true, sent: -45 * MINUTE },
  { guid: 'c3', text: 'great', from: ANA, sent: -40 * MINUTE },
  { guid: 'c4', text: 'Can you pick up the cake on Friday at 4pm?', from: ANA, sent: -30 * MINUTE },
  { guid: 'c5', text: 'sure, will do', from_me: true, sent: -20 * MINUTE },
];

const FIXTURE = {
  chats: [{ id: ANA, members: [ANA], messages: CONVERSATION }],
  items: [
    { guid: 'c4', sender: ANA, thread: 'Ana Ruiz', thread_raw: ANA, body: CONVERSATION[3].text, sent: -30 * MINUTE,
      due: 2 * DAY, intents: ['ask', 'plan'], plan_score: 0.5, certainty: 0.9, title: 'Pick up the cake',
      why: 'Ana asked you to do something and named a day: Friday at 4pm.' },
    { guid: 'solo', sender: '+15550199', thread: 'Sam Lee', thread_raw: '+15550199', body: 'Return my book by Sunday',
      sent: -2 * HOUR, due: 3 * DAY, intents: ['deadline'], title: '' },
  ],
};

async function sections(app) {
  return app.page.$$eval('#detail .dsec', (all) => Object.fromEntries(all.map((s) => [
    s.querySelector('h3')?.textContent.trim(), s.textContent.replace(s.querySelector('h3')?.textContent ?? '', '').trim()])));
}

test('the detail shows the pill, heading, reasons and the conversation around the message', async (t) => {
  const app = await openApp(t, FIXTURE);
  await app.page.click('#feed .row[data-guid="c4"]');
  await app.page.waitForFunction(() => document.querySelector('#detail h2')?.textContent.trim() === 'Pick up the cake');
  assert.equal(await app.selected(), 'c4');
  assert.equal((await app.page.textContent('#detail .pill')).trim(), 'Ask · Plan');

  const drawn = await sections(app);
  assert.equal(drawn['Why this is here'], 'Ana asked you to do something and named a day: Friday at 4pm.');
  assert.match(drawn.With, /Ana Ruiz/);
  assert.ok(drawn.When && drawn.When !== 'No date', 'a dated item says when');
  assert.ok('Agent read' in drawn);
  const actions = await app.page.$$eval('#detail .actions button[data-act]', (b) => b.map((x) => x.dataset.act));
  assert.deepEqual(actions, ['approve', 'add', 'deny'], 'a pending item offers approve, add to calendar and dismiss');

  // The conversation replaces the single bubble once /api/context answers.
  await app.page.waitForFunction(() => document.querySelectorAll('#detail .bubble').length === 5);
  const bubbles = await app.page.$$eval('#detail .bubble', (all) => all.map((b) => ({
    me: b.classList.contains('me'), target: b.classList.contains('target'),
    who: b.querySelector('.bw')?.textContent.trim(), time: b.querySelector('.bt')?.textContent.trim(), text: b.textContent })));
  assert.deepEqual(bubbles.map((b) => b.me), [false, true, false, false, true]);
  assert.deepEqual(bubbles.map((b) => b.target), [false, false, false, true, false]);
  CONVERSATION.forEach((message, i) => assert.ok(bubbles[i].text.includes(message.text), `bubble ${i} holds its message`));
  assert.deepEqual(bubbles.filter((b) => b.me).map((b) => b.who), ['You', 'You']);
  assert.ok(bubbles.every((b) => b.time), 'every bubble has a clock time');
});

test('a message with no conversation keeps its single bubble; another item replaces the panel', async (t) => {
  const app = await openApp(t, FIXTURE);
  await app.page.click('#feed .row[data-guid="solo"]');
  await app.page.waitForFunction(() => document.querySelector('#detail .pill')?.textContent.trim() === 'Deadline');
  await app.settle();
  const bubbles = await app.page.$$eval('#detail .bubble', (all) => all.map((b) => b.textContent));
  assert.equal(bubbles.length, 1);
  assert.match(bubbles[0], /Return my book by Sunday/);
  const task = await app.post('/api/task', { guid: 'solo', source: 'imessage' });
  assert.equal((await app.page.textContent('#detail h2')).trim(), task.event_title || task.title,
    'without a calendar title the heading is the task title');
  assert.equal((await sections(app))['Why this is here'], undefined, 'no reason stored, no section');

  // A click on the selected row closes the detail.
  await app.page.click('#feed .row[data-guid="solo"]');
  await app.settle();
  assert.equal(await app.selected(), null);
});

test('"Add to calendar…" opens the editor; Cancel changes nothing and saving approves it and hands an .ics file over', async (t) => {
  const app = await openApp(t, FIXTURE);
  await app.page.click('#feed .row[data-guid="c4"] button[data-act="add"]');
  await app.page.waitForSelector('#sheet .ed');
  assert.equal((await app.page.textContent('#sheet h2')).trim(), 'Add to calendar');
  assert.equal((await app.page.textContent('#sheet [data-ed="save"]')).trim(), 'Approve & add');
  assert.equal((await app.page.textContent('#sheet .ed-line')).trim(), `Ana Ruiz — “${CONVERSATION[3].text}”`);
  await app.page.click('#sheet [data-ed="cancel"]');
  await app.page.waitForSelector('#sheetbg', { state: 'hidden' });
  assert.equal(await app.statusOf('c4'), 'pending');

  await app.page.click('#feed .row[data-guid="c4"]');
  await app.page.click('#detail .actions button[data-act="add"]');
  await app.page.waitForSelector('#sheet .ed');
  await app.page.click('#sheet [data-ed="save"]');
  await app.waitForToast('Opened in your calendar app — confirm it there.');
  assert.equal(await app.statusOf('c4'), 'approved');
  assert.match(app.opened().at(-1), /\.ics$/, 'the event went to the desktop\'s calendar application');
  assert.equal(await app.page.isVisible('#sheetbg'), false);
});

test('when no calendar app opens the .ics file the toast says so and where the file is', async (t) => {
  const app = await openApp(t, FIXTURE, {
    prepare: (a) => fs.writeFileSync(path.join(a.dir, 'bin', 'xdg-open'),
      `#!/bin/sh\necho "$@" >> "${a.dir}/opened.txt"\nexit 3\n`, { mode: 0o755 }),
  });
  await app.page.click('#feed .row[data-guid="c4"] button[data-act="add"]');
  await app.page.waitForSelector('#sheet .ed');
  await app.page.click('#sheet [data-ed="save"]');
  const file = await waitForOpened(app);
  await app.waitForToast(`Your calendar app did not open the event. The event is saved as ${file} — open that file to add it.`);
  assert.ok(fs.readFileSync(file, 'utf8').includes('BEGIN:VEVENT'), 'the file is there to open');
  assert.equal(await app.page.isVisible('#sheet .ed'), true, 'the editor stays open');
});

async function waitForOpened(app) {
  for (let i = 0; i < 100 && app.opened().length === 0; i++) await new Promise((r) => setTimeout(r, 50));
  return app.opened().at(-1);
}

test('without the Messages database the setup banner sits above a list that still works', async (t) => {
  const app = await openApp(t, FIXTURE);
  assert.equal(await app.page.locator('#feed .banner').count(), 0);
  fs.renameSync(path.join(app.dir, 'chat.db'), path.join(app.dir, 'chat.db.away'));
  await app.page.waitForSelector('#feed .banner', { timeout: 15_000 });
  assert.equal((await app.page.textContent('#feed .banner h2')).trim(), "Ferrowin can't read your Messages yet");
  assert.equal(await app.page.locator('#feed .banner ~ .row').count(), 2, 'the rows are still drawn under it');
  await app.page.keyboard.press('j');
  await app.page.keyboard.press('a');
  await app.waitForToast('Approved.');
  assert.equal(await app.statusOf('c4'), 'approved');
});

test('steps tick off, stay ticked for the item while the page is open, and leave the keys working', async (t) => {
  const app = await openApp(t, FIXTURE);
  const steps = (guid) => app.page.$$eval('#detail .steps input', (boxes) => boxes.map((b) => [b.value, b.checked]))
    .then((list) => ({ guid, list }));
  const open = async (guid) => {
    await app.page.click(`#feed .row[data-guid="${guid}"]`);
    await app.page.waitForFunction((g) => document.querySelector(`#detail .steps[data-key$=" ${g}"]`), guid);
  };
  await open('c4');
  const first = await steps('c4');
  assert.ok(first.list.length >= 2, 'the item has steps to tick');
  assert.ok(first.list.every(([, on]) => !on), 'every step starts unticked');

  await app.page.click('#detail .steps li:nth-child(2) label');
  const ticked = first.list.map(([text], i) => [text, i === 1]);
  assert.deepEqual((await steps('c4')).list, ticked, 'a press on the step ticks it');
  assert.equal(await app.page.$eval('#detail .steps li:nth-child(2) span', (s) => getComputedStyle(s).textDecorationLine), 'line-through');

  // The check box has the focus now; J still moves the selection.
  await app.page.keyboard.press('j');
  await app.page.waitForFunction(() => document.querySelector('#feed .row.sel')?.dataset.guid === 'solo');
  await app.page.waitForSelector('#detail .steps[data-key$=" solo"]');
  assert.ok((await steps('solo')).list.every(([, on]) => !on), 'another item\'s steps are its own');
  await open('c4');
  assert.deepEqual((await steps('c4')).list, ticked, 'coming back to the item finds the step still ticked');

  await app.page.click('#detail .steps li:nth-child(2) label');
  assert.ok((await steps('c4')).list.every(([, on]) => !on), 'a second press unticks it');
});

// The "What gets read" panel: folded shut at first, a switch rescans at once, and the skipped note
// counts what the new setting leaves out.

import assert from 'node:assert/strict';
import { test } from 'node:test';

import { DAY, HOUR, MINUTE, openApp } from './harness.mjs';

const PARENTS = ['+15550501', '+15550502', '+15550503'];
const FIXTURE = {
  chats: [
    { id: 'chat551200', name: 'Soccer parents', group: true, members: PARENTS, messages: [
      { guid: 'g1', text: 'Can everyone bring snacks to the game on Saturday at 10am?', from: PARENTS[0], sent: -HOUR },
      { guid: 'g2', text: 'see you all there', from: PARENTS[1], sent: -50 * MINUTE },
      { guid: 'g3', text: 'thanks!', from: PARENTS[2], sent: -40 * MINUTE },
    ] },
  ],
  items: [{ guid: 'd1', sender: '+15550509', thread: 'Lee', thread_raw: '+15550509', body: 'Call me Friday', due: 2 * DAY }],
};

const switchRow = (key) => `#scope button.sw[data-key="${key}"]`;

// Waits until the panel is no longer saving (every row is disabled while a change is saved).
async function idle(app) {
  await app.page.waitForFunction((sel) => !document.querySelector(sel)?.hasAttribute('disabled'), switchRow('read_imessage'));
  await app.settle();
}

test('switching group chats off rescans and counts what it skipped', async (t) => {
  const app = await openApp(t, FIXTURE);
  const listed = (await app.get('/api/items')).items;
  assert.ok(listed.some((item) => item.guid === 'g1' && item.is_group), 'the group chat ask was read at start');

  const heading = 'button.sec-h[data-sec="scope"]';
  assert.equal(await app.page.getAttribute(heading, 'aria-expanded'), 'false', 'folded shut by default');
  assert.equal(await app.page.isVisible('#scope'), false);
  await app.page.click(heading);
  assert.equal(await app.page.getAttribute(heading, 'aria-expanded'), 'true');
  await app.page.waitForSelector(switchRow('include_groups'), { state: 'visible' });
  assert.equal(await app.page.getAttribute(switchRow('include_groups'), 'aria-checked'), 'true');
  assert.equal(await app.page.isVisible('#scope .skipnote'), false, 'nothing skipped yet');

  const before = (await app.toasts()).length;
  await app.page.click(switchRow('include_groups'));
  assert.equal(await app.page.getAttribute(switchRow('include_groups'), 'aria-checked'), 'false', 'flipped at once');
  await app.waitForToast(/^Read again — /, { from: before, timeout: 30_000 });
  await idle(app);
  assert.equal((await app.toasts())[before], 'Saved.');

  const settings = await app.get('/api/settings');
  assert.equal(settings.include_groups, false);
  const n = settings.skipped.groups;
  assert.ok(n >= 1, 'the rescan skipped the group messages');
  await app.page.waitForSelector('#scope .skipnote');
  assert.equal((await app.page.textContent('#scope .skipnote')).trim(),
    `Last check skipped ${n} in group chats. Switch one on to read them — the last 30 days are read again, so nothing already missed stays missed.`);
});

test('with Messages switched off its other rows are disabled and the master row is not', async (t) => {
  const app = await openApp(t, FIXTURE, { settings: '[scope]\nread_imessage = false\n' });
  await app.page.click('button.sec-h[data-sec="scope"]');
  await app.page.waitForSelector(switchRow('read_imessage'), { state: 'visible' });
  await idle(app);
  const disabled = await app.page.$$eval('#scope button.sw[data-key]', (rows) => Object.fromEntries(
    rows.map((row) => [row.dataset.key, row.hasAttribute('disabled')])));
  assert.equal(disabled.read_imessage, false);
  for (const key of ['include_groups', 'include_outbound', 'include_undated']) assert.equal(disabled[key], true, key);
  assert.equal(disabled.read_gmail, false);

  await app.page.click(switchRow('read_imessage'));
  await app.waitForToast('Reading those now — checking the last few weeks…');
  await idle(app);
  assert.equal(await app.page.getAttribute(switchRow('read_imessage'), 'aria-checked'), 'true');
  assert.equal(await app.page.getAttribute(switchRow('include_groups'), 'disabled'), null, 'live again');
  assert.equal((await app.get('/api/settings')).read_imessage, true);
});

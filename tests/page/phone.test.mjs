// The page on phones, tablets and desktops: nothing widens the page sideways, the Add-ons dialog and the
// toast after a decision lie on screen (the toast clear of the key hint bar), the toast's Undo can be
// reached and works, and the detail's steps can be ticked. Pictures of each size go to tests/page/out/ for a person to look at.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { DAY, HOUR, OUT_DIR, openApp } from './harness.mjs';

const person = (n, name) => ({ sender: `+1555040${n}`, thread: name, thread_raw: `+1555040${n}` });
const FIXTURE = {
  items: [
    { guid: 'p1', ...person(1, 'Ana Ruiz'), body: 'Can you pick up the cake on Friday at 4pm? The bakery on Elm closes at five.',
      due: 3 * HOUR, intents: ['ask', 'plan'], plan_score: 0.6, title: 'Pick up the cake from the bakery on Elm Street' },
    { guid: 'p2', ...person(2, 'Ben Okafor'), body: 'Drill back by this evening?', due: DAY, intents: ['deadline'], title: 'Return the drill' },
    { guid: 'p3', ...person(3, 'Cleo'), body: 'Dinner Saturday at 8, you in?', due: 3 * DAY, intents: ['invite'] },
  ],
};

// [name, viewport, touch]: phones and a tablet held by a finger, a narrow window and a desktop with a mouse.
const SIZES = [
  ['phone-320', { width: 320, height: 640 }, true],
  ['phone-390', { width: 390, height: 844 }, true],
  ['tablet-768', { width: 768, height: 1024 }, true],
  ['window-600', { width: 600, height: 900 }, false],
  ['desktop-1440', { width: 1440, height: 900 }, false],
];

// The layout viewport's width next to the document's: a phone widens the first to fit the second.
const widths = (page) => page.evaluate(() => ({ viewport: innerWidth, document: document.documentElement.scrollWidth }));

function assertInside(box, viewport, what) {
  assert.ok(box, `${what} is shown`);
  assert.ok(box.x >= 0 && box.y >= 0 && box.x + box.width <= viewport.width + 0.5 && box.y + box.height <= viewport.height + 0.5,
    `${what} lies inside the ${viewport.width}x${viewport.height} viewport: ${JSON.stringify(box)}`);
}

for (const [name, viewport, touch] of SIZES) {
  test(`${name}: no sideways scroll; the Add-ons dialog and the toast after Approve are on screen; Undo works`, async (t) => {
    const app = await openApp(t, FIXTURE, { viewport, touch });
    const { page } = app;
    const press = (selector) => (touch ? page.tap(selector) : page.click(selector));
    fs.mkdirSync(OUT_DIR, { recursive: true });
    const shot = async (what) => { await app.settle(); await page.screenshot({ path: path.join(OUT_DIR, `${name}-${what}.png`) }); };

    assert.deepEqual(await widths(page), { viewport: viewport.width, document: viewport.width }, 'the page is as wide as the screen');
    await shot('list');

    await press('#pb-addons');
    await page.waitForSelector('#hub-addons[open] .hub-ao');
    await app.settle();
    assertInside(await page.locator('#hub-addons').boundingBox(), viewport, 'the Add-ons dialog');
    await shot('addons');
    await press('#hub-addons .hub-dlg-hd .hub-btn');
    await page.waitForSelector('#hub-addons', { state: 'hidden' });

    await press('#feed .row[data-guid="p1"] button[data-act="approve"]');
    await app.waitForToast('Approved.');
    await app.settle();
    const toast = await page.locator('#toast').boundingBox();
    assertInside(toast, viewport, 'the toast');
    const hint = await page.locator('#hint').boundingBox();
    if (hint) assert.ok(toast.y + toast.height <= hint.y, `the toast stands above the key hint bar: ${JSON.stringify({ toast, hint })}`);
    await shot('toast');

    const shown = (await app.toasts()).length;
    await press('#toast button[data-undo]');
    await app.waitForToast('Undone — back in review.', { from: shown });
    await page.waitForSelector('#feed .row[data-guid="p1"]');
    assert.equal(await app.statusOf('p1'), 'pending');

    // The detail, slid in where the screen is narrow, with a step ticked by a finger or the mouse.
    await press('#feed .row[data-guid="p1"] .rt');
    await page.waitForSelector('#detail .steps input');
    await page.waitForFunction((width) => document.getElementById('detail').getBoundingClientRect().right <= width + 0.5, viewport.width);
    await press('#detail .steps li:first-child label');
    assert.equal(await page.isChecked('#detail .steps li:first-child input'), true, 'the step is ticked');
    await shot('detail');
    assert.deepEqual(await widths(page), { viewport: viewport.width, document: viewport.width });
  });
}

test('from 320 to 1920 px wide, with the list, the drawer or the detail showing, the page never scrolls sideways', async (t) => {
  const app = await openApp(t, FIXTURE, { viewport: { width: 390, height: 844 }, touch: true });
  const { page } = app;
  const wider = [];
  for (let width = 320; width <= 1920; width += 40) {
    await page.setViewportSize({ width, height: 800 });
    for (const state of ['list', 'drawer', 'detail']) {
      await page.evaluate((s) => {
        const shell = document.querySelector('.app');
        shell.classList.toggle('drawer', s === 'drawer');
        shell.classList.toggle('showing', s === 'detail');
      }, state);
      await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
      const w = await widths(page);
      if (w.viewport !== width || w.document > width) wider.push({ width, state, ...w });
    }
  }
  assert.deepEqual(wider, [], 'sizes at which the page was wider than the screen');
});

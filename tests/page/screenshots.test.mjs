// Pictures of the list and of the open detail at desktop, narrow, drawer and phone sizes, written to
// tests/page/out/ for a person to look at; the layout facts that the pictures rely on are checked too.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { DAY, HOUR, MINUTE, OUT_DIR, openApp } from './harness.mjs';

const ANA = '+15550101';
const FIXTURE = {
  chats: [{ id: ANA, members: [ANA], messages: [
    { guid: 's1', text: 'hey, you there?', from: ANA, sent: -50 * MINUTE },
    { guid: 's2', text: 'yes!', from_me: true, sent: -45 * MINUTE },
    { guid: 's3', text: 'Can you pick up the cake on Friday at 4pm?', from: ANA, sent: -30 * MINUTE },
  ] }],
  items: [
    { guid: 's3', sender: ANA, thread: 'Ana Ruiz', thread_raw: ANA, body: 'Can you pick up the cake on Friday at 4pm?',
      sent: -30 * MINUTE, due: 4 * MINUTE, intents: ['ask', 'plan'], plan_score: 0.6, certainty: 0.9,
      title: 'Pick up the cake', why: 'Ana asked you to do something and named a day: Friday at 4pm.' },
    { guid: 'b1', sender: '+15550102', thread: 'Ben Okafor', thread_raw: '+15550102', body: 'Drill back by this evening?',
      due: 2 * HOUR + 59 * MINUTE, intents: ['deadline'], title: 'Return the drill', score: 0.8 },
    { guid: 'c1', sender: '+15550103', thread: 'Cleo', thread_raw: '+15550103', body: 'Dinner Saturday at 8, you in?',
      due: 2 * DAY, intents: ['invite'] },
    { guid: 'u1', sender: '+15550104', thread: 'Dev', thread_raw: '+15550104', body: 'We should get lunch sometime',
      due: null, intents: ['plan'] },
    { guid: 'p1', sender: '+15550105', thread: 'Eli', thread_raw: '+15550105', body: 'Call the landlord',
      due: -26 * HOUR, sent: -30 * HOUR },
  ],
};

const SIZES = [
  ['desktop', { width: 1440, height: 900 }],
  ['narrow', { width: 700, height: 900 }],
  ['drawer', { width: 600, height: 900 }],
  ['phone', { width: 390, height: 844 }],
];

for (const [name, viewport] of SIZES) {
  test(`screenshots at ${name} size (${viewport.width}x${viewport.height})`, async (t) => {
    const app = await openApp(t, FIXTURE, { viewport });
    fs.mkdirSync(OUT_DIR, { recursive: true });
    const shot = async (what) => {
      await app.settle();
      const file = path.join(OUT_DIR, `${name}-${what}.png`);
      await app.page.screenshot({ path: file });
      assert.ok(fs.statSync(file).size > 1000, `${file} holds a picture`);
    };
    await shot('list');
    assert.equal(await app.page.isVisible('#navtoggle'), viewport.width <= 640, 'the menu button only in the drawer layout');

    if (viewport.width <= 640) {
      await app.page.click('#navtoggle');
      await app.page.waitForFunction(() => document.querySelector('aside')?.getBoundingClientRect().left === 0);
      await shot('drawer-open');
      // The scrim lies beside the drawer; a tap there closes it.
      await app.page.mouse.click(viewport.width - 12, viewport.height / 2);
      await app.page.waitForFunction(() => document.querySelector('aside')?.getBoundingClientRect().right <= 0);
      await app.settle();
    }

    await app.page.click('#feed .row[data-guid="s3"]');
    await app.page.waitForFunction(() => document.querySelectorAll('#detail .bubble').length === 3);
    // In the narrow layouts the panel slides in; the picture is taken once it has arrived.
    await app.page.waitForFunction((width) => {
      const box = document.getElementById('detail')?.getBoundingClientRect();
      return box && box.right <= width + 1 && box.width > 0;
    }, viewport.width);
    await shot('detail');
    const box = await app.page.locator('#detail').boundingBox();
    assert.ok(box && box.width > 0 && box.x + box.width <= viewport.width + 1, 'the detail lies on screen');
    if (viewport.width <= 560) {
      assert.ok(box.width >= viewport.width - 1, 'on a phone the detail covers the screen');
      assert.equal(await app.page.isVisible('#closedetail'), true, 'with a way back');
      await app.page.click('#closedetail');
      await app.settle();
      assert.equal(await app.selected(), null);
    }
  });
}

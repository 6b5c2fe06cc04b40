// The Messages banner and the iMessage row: a Messages database that was never set up is no failure,
// and one that was named and cannot be opened is spoken of as a file on this computer.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { App } from './harness.mjs';

const ITEMS = [{ guid: 'm1', sender: '+15550101', thread: 'Sam', body: 'Lunch on Friday', due: 86400000 * 3, title: 'Lunch' }];

async function bannerAndSidebar(app) {
  await app.settle();
  // One more status poll, so a banner the status asks for has been drawn.
  await app.page.waitForFunction(() => document.getElementById('ck')?.textContent !== '', null, { timeout: 15_000 });
  await app.settle();
  return app.page.evaluate(() => ({
    banner: document.querySelector('#feed .banner')?.textContent ?? null,
    sources: document.getElementById('sources')?.textContent ?? '',
  }));
}

describe('Messages never set up, from an empty home', () => {
  const app = new App({ items: ITEMS }, { dbPath: null });
  before(() => app.start());
  after(() => app.close());

  test('no banner, no "Not working", and the status does not report a database it cannot read', async () => {
    const status = await app.get('/api/status');
    assert.equal(status.access, true);
    const { banner, sources } = await bannerAndSidebar(app);
    assert.equal(banner, null);
    assert.doesNotMatch(sources, /Not working/);
    const listed = await app.get('/api/sources');
    const imessage = (Array.isArray(listed) ? listed : listed.sources).find((s) => s.key === 'imessage');
    assert.equal(imessage.broken, false);
    assert.equal(imessage.ready, false);
    assert.match(imessage.note, /db_path/);
  });
});

describe('Messages named in the settings, with nothing at that path', () => {
  const app = new App({ items: ITEMS });
  before(() => app.start());
  after(() => app.close());

  test('the banner shows, worded for this computer, above the list', async () => {
    // The app started on the copy; it is gone now (a run without a window refuses to start without it).
    fs.renameSync(path.join(app.dir, 'chat.db'), path.join(app.dir, 'chat.db.away'));
    await app.page.waitForSelector('#feed .banner', { timeout: 15_000 });
    const { banner } = await bannerAndSidebar(app);
    assert.match(banner, /Ferrowin can't read your Messages yet/);
    const said = await app.page.textContent('#feed .banner p');
    const steps = await app.page.textContent('#feed .banner ol');
    assert.match(said, /on this computer/);
    assert.match(steps, /onto this computer/);
    // A switch turned on in a Mac's settings has no counterpart here: file permissions are the grant.
    assert.doesNotMatch(banner, /Full Disk Access|System Settings|permission on/);
    assert.match(steps, /db_path/);
    assert.equal(await app.page.locator('#feed .banner ~ .row').count(), 1, 'the row is still drawn under it');
  });
});

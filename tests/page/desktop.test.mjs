// The sidebar's switches for this computer (notices of new items, starting at login) and the focus
// request a click on a notice makes: the page opens the item's list with the item selected.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { App, DAY } from './harness.mjs';

const ITEMS = [
  { guid: 'n1', sender: '+15550101', thread: 'Sam', body: 'Lunch on Friday', due: 3 * DAY, title: 'Lunch' },
  { guid: 'n2', sender: '+15550102', thread: 'Ana', body: 'Call me tomorrow', due: DAY, title: 'Call Ana' },
];
const row = (key) => `#scope button.sw[data-key="${key}"]`;

describe('the switches of this computer', () => {
  const app = new App({ items: ITEMS });
  before(() => app.start());
  after(() => app.close());

  test('"Start when I log in" writes and removes the autostart entry; notices switch off in the settings', async () => {
    const entry = path.join(app.dir, '.config', 'autostart', 'ferrowin.desktop');
    await app.page.click('button.sec-h[data-sec="scope"]');
    await app.page.waitForSelector(row('autostart'), { state: 'visible' });
    assert.equal((await app.page.textContent(`${row('autostart')} .sl`)).trim(), 'Start when I log in');
    assert.equal((await app.page.textContent(`${row('notify')} .sl`)).trim(), 'Tell me when something new arrives');
    assert.equal(await app.page.getAttribute(row('notify'), 'aria-checked'), 'true');
    assert.equal(await app.page.getAttribute(row('autostart'), 'aria-checked'), 'false');

    let shown = (await app.toasts()).length;
    await app.page.click(row('autostart'));
    await app.waitForToast('Saved.', { from: shown });
    await app.page.waitForFunction((sel) => document.querySelector(sel)?.getAttribute('aria-checked') === 'true' && !document.querySelector(sel).disabled, row('autostart'));
    assert.match(fs.readFileSync(entry, 'utf8'), /^Exec=".*ferrowin" --app$/m);
    assert.equal(fs.statSync(entry).mode & 0o777, 0o600);

    shown = (await app.toasts()).length;
    await app.page.click(row('autostart'));
    await app.waitForToast('Saved.', { from: shown });
    await app.page.waitForFunction((sel) => document.querySelector(sel)?.getAttribute('aria-checked') === 'false' && !document.querySelector(sel).disabled, row('autostart'));
    assert.equal(fs.existsSync(entry), false);

    shown = (await app.toasts()).length;
    await app.page.click(row('notify'));
    await app.waitForToast('Saved.', { from: shown });
    assert.match(fs.readFileSync(app.config, 'utf8'), /^notify = false$/m);
    assert.equal((await app.get('/api/desktop')).notify, false);
    assert.equal((await app.toasts()).slice(shown).some((t) => t.startsWith('Read again')), false, 'nothing is read again');
  });

  test('a click on a notice selects its item in its list', async () => {
    await app.page.click('#nav-cal');
    await app.waitForMonth();
    await app.post('/api/focus', { guid: 'n1', source: 'imessage', action: 'select' });
    await app.page.waitForFunction(() => document.querySelector('#feed .row.sel')?.dataset.guid === 'n1', null, { timeout: 15_000 });
    assert.equal((await app.page.textContent('#title')).trim(), 'Messages');
    assert.equal(await app.page.isVisible('#sheet .ed'), false, 'selected, not opened in the editor');
  });
});

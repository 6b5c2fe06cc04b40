// The menu's keys in the window: Control-R reloads the page without a scan while R alone scans,
// Control-M minimises, the text keys cut, copy, paste and select in the page's fields, and Control-Q
// quits cleanly; a termination request is handed to the window's loop and ends the app the same way.

import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import fs from 'node:fs';
import { promisify } from 'node:util';
import { after, before, test } from 'node:test';

import { WindowApp, bright, count, screenshot, sleep, startDesktop, stopDesktop, until, xdotool, xprop } from './harness.mjs';

before(startDesktop);
after(stopDesktop);
const run = promisify(execFile);

const checkedAt = async (app) => (await app.fetch('/api/status')).checked_at;

test('Control-R reloads the page without a scan, R alone scans, Control-M minimises, Control-Q quits', async (t) => {
  const app = await (await new WindowApp(t).prepare()).start();
  const { content: c } = await app.rowsShown();
  const first = await until(() => checkedAt(app), 'the first background pass');
  const detail = { x: c.x + c.width - 320, y: c.y + 120, width: 300, height: 500 };
  const empty = count(await screenshot(), detail, bright);

  // J selects the first row (the page has the keyboard); Control-R gives a fresh page with nothing selected.
  await app.keys('j');
  await until(async () => (count(await screenshot('keys-selected'), detail, bright) > empty + 200 ? true : null), 'J to select a row');
  await app.keys('ctrl+r');
  await until(async () => (count(await screenshot('keys-reloaded'), detail, bright) <= empty + 20 ? true : null), 'the page to reload');
  await app.rowsShown();
  await sleep(1500);
  assert.equal(await checkedAt(app), first, 'Control-R did not scan');

  await app.keys('r');
  await until(async () => ((await checkedAt(app)) !== first ? true : null), 'R to scan');

  await app.keys('ctrl+m');
  await until(async () => ((await xprop(c.id, '_NET_WM_STATE')).includes('_NET_WM_STATE_HIDDEN') ? true : null), 'Control-M to minimise');
  await xdotool('windowactivate', '--sync', c.id).catch(() => {});
  await until(async () => (!(await xprop(c.id, '_NET_WM_STATE')).includes('_NET_WM_STATE_HIDDEN') ? true : null), 'the window to come back');

  const pids = app.processes();
  await app.keys('ctrl+q');
  assert.deepEqual(await app.ended(pids), { code: 0, signal: null, left: 'none' });
  assert.equal(fs.existsSync(`${app.data}/live.json`), false);
});

test('the text keys work in the page\'s fields: select all, copy, paste and cut', async (t) => {
  const app = await (await new WindowApp(t).prepare()).start();
  const { content: c } = await app.rowsShown();
  const clipboard = async () => (await run('xclip', ['-selection', 'clipboard', '-o']).catch(() => ({ stdout: '' }))).stdout;
  // With no Google client yet, the Accounts panel offers "Set up mail connection…" where the default
  // layout puts it for this queue; pressing it opens the form with the focus in its Client ID field.
  await xdotool('mousemove', '--sync', String(c.x + 90), String(c.y + 533), 'click', '1');
  await sleep(800);
  await screenshot('keys-field-open');
  await xdotool('type', '--delay', '40', '12');
  await app.keys('ctrl+a', 'ctrl+c');
  const days = await until(clipboard, 'Copy to fill the clipboard');
  assert.equal(days, '12');

  // Another program offers "45" on the clipboard until the field's cut takes it over.
  const giver = spawn('xclip', ['-selection', 'clipboard', '-i', '-quiet'], { stdio: ['pipe', 'ignore', 'ignore'] });
  t.after(() => giver.kill('SIGKILL'));
  giver.stdin.end('45');
  await sleep(300);
  await app.keys('ctrl+a', 'ctrl+v');
  await sleep(300);
  await app.keys('ctrl+a', 'ctrl+x');
  assert.equal(await until(async () => ((await clipboard()) === '45' ? '45' : null), 'Paste then Cut to give back what was pasted'), '45');
});

test('a termination request closes the window and ends the app cleanly', async (t) => {
  const app = await (await new WindowApp(t).prepare()).start();
  await app.rowsShown();
  const pids = app.processes();
  app.child.kill('SIGTERM');
  assert.deepEqual(await app.ended(pids), { code: 0, signal: null, left: 'none' });
  assert.equal(fs.existsSync(`${app.data}/live.json`), false);
  assert.ok(fs.existsSync(`${app.data}/window.json`), 'the frame was kept on the way out');
});

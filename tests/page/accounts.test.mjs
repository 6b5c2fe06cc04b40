// The Accounts panel against the fake Google and a private keyring: entering one's own client,
// connecting in the (stand-in) browser while the page waits for the account, what a grant covers,
// connecting an ended grant again, and disconnecting.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { CONNECT_SETTINGS, GOOGLE_CLIENT, openApp } from './harness.mjs';

const PERSON = 'person@example.com';

// The addresses the app handed to the desktop's opener, in order.
const opened = (app) => {
  const file = path.join(app.dir, 'opened.txt');
  return fs.existsSync(file) ? fs.readFileSync(file, 'utf8').trim().split('\n') : [];
};

// Plays the browser: the consent screen at the fake Google, then the redirect back to the app. Returns
// the page the app answered.
async function approveInBrowser(url) {
  const consent = await fetch(url, { redirect: 'manual' });
  assert.equal(consent.status, 302, 'the consent screen sends the browser back');
  const landed = await fetch(consent.headers.get('location'));
  return landed.text();
}

const accountRows = (app) => app.page.$$eval('#accounts .acc', (rows) => rows.map((row) => ({
  name: row.querySelector('.acc-name')?.textContent,
  title: row.querySelector('.acc-name')?.getAttribute('title'),
  chips: [...row.querySelectorAll('.chip')].map((chip) => chip.textContent),
  again: row.classList.contains('again'),
  warning: row.querySelector('.acc-warn')?.textContent ?? null,
})));

test('entering a client, connecting an account and disconnecting it', async (t) => {
  const app = await openApp(t, {}, { google: true, keyring: true });
  await app.page.waitForSelector('#acc-connect .acc-add');
  assert.equal((await app.page.textContent('#acc-connect .acc-add')).trim(), 'Set up mail connection…');

  await app.page.click('#acc-connect .acc-add');
  assert.equal(await app.page.isVisible('#acc-setup'), true);
  assert.equal(await app.page.evaluate(() => document.activeElement.id), 'acc-id');
  assert.match(await app.page.textContent('#acc-setup p'), /^Ferrowin needs a Google OAuth client to redirect to\. Create a Desktop app client/);
  await app.page.click('#acc-setup [data-acc="console"]');
  await app.settle();
  assert.deepEqual(opened(app), ['https://console.cloud.google.com/apis/credentials']);

  let before = (await app.toasts()).length;
  await app.page.fill('#acc-id', GOOGLE_CLIENT.id);
  await app.page.click('#acc-save');
  await app.waitForToast('Both the client ID and the client secret are needed.', { from: before });
  await app.page.fill('#acc-secret', GOOGLE_CLIENT.secret);
  await app.page.press('#acc-secret', 'Enter');
  await app.waitForToast('Saved. You can connect an account now.', { from: before });
  assert.equal(await app.page.isVisible('#acc-setup'), false);
  assert.equal(await app.secretOf('client:google_secret'), GOOGLE_CLIENT.secret);
  await app.page.waitForSelector('#acc-connect .acc-add[data-acc="connect"]');
  assert.equal((await app.page.textContent('#acc-connect .acc-add')).trim(), 'Connect a Google account');

  before = (await app.toasts()).length;
  await app.page.click('#acc-connect .acc-add');
  await app.waitForToast('Approve it in the browser — this window will catch up.', { from: before });
  const url = opened(app).at(-1);
  assert.ok(url.startsWith(`${app.google.base}/o/oauth2/v2/auth?client_id=`), url);
  assert.match(await approveInBrowser(url), /<h1>Connected<\/h1>/);

  // The page was polling: the account shows without a reload.
  await app.page.waitForSelector('#accounts .acc', { timeout: 10_000 });
  assert.deepEqual(await accountRows(app), [{ name: PERSON, title: PERSON, chips: ['Mail', 'Calendar', 'Tasks'], again: false, warning: null }]);

  // No secret the fake handed out reaches the page or its answers.
  const { secrets } = await app.googleState();
  assert.ok(secrets.length >= 4);
  const seen = [await app.page.content(), JSON.stringify(await app.get('/api/accounts')), JSON.stringify(await app.get('/api/sources'))].join('\n');
  for (const secret of secrets) assert.ok(!seen.includes(secret), 'a secret reached the page');

  before = (await app.toasts()).length;
  await app.page.click(`#accounts .acc-x[title="Disconnect ${PERSON}"]`);
  await app.waitForToast('Disconnected.', { from: before });
  await app.page.waitForSelector('#accounts .acc', { state: 'detached' });
  const state = await app.googleState();
  assert.equal(state.refresh_tokens[0].revoked, true, 'the grant was ended at Google');
  assert.equal(await app.secretOf(`google:${PERSON}`), null);
});

test('a browser that does not open leaves the address to copy', async (t) => {
  const app = await openApp(t, {}, { google: true, keyring: true, settings: CONNECT_SETTINGS });
  fs.writeFileSync(path.join(app.dir, 'bin', 'xdg-open'), '#!/bin/sh\nexit 3\n', { mode: 0o755 });
  await app.page.waitForSelector('#acc-connect .acc-add[data-acc="connect"]');
  const before = (await app.toasts()).length;
  await app.page.click('#acc-connect .acc-add');
  await app.waitForToast(/^Could not open your browser\. Copy this link: http:\/\/127\.0\.0\.1:\d+\/o\/oauth2\/v2\/auth\?/, { from: before });
  await app.page.waitForSelector('#acc-connect .acc-link');
  const url = (await app.page.textContent('#acc-connect .acc-link')).trim();
  assert.match(await approveInBrowser(url), /<h1>Connected<\/h1>/);
  await app.page.waitForSelector('#accounts .acc', { timeout: 10_000 });
  await app.page.waitForSelector('#acc-connect .acc-link', { state: 'detached', timeout: 10_000 });
});

test('an ended grant is drawn in bronze and connected again from the panel', async (t) => {
  const app = await openApp(t, {}, { google: true, keyring: true, settings: CONNECT_SETTINGS });
  fs.writeFileSync(path.join(app.dir, 'data', 'accounts.json'), JSON.stringify([
    { provider: 'google', ident: 'old@example.com', scopes: ['https://www.googleapis.com/auth/gmail.readonly'], added_at: '', needs_reconnect: false },
    { provider: 'google', ident: PERSON, scopes: ['https://www.googleapis.com/auth/gmail.readonly'], added_at: '', needs_reconnect: true },
  ]));
  await app.reload();
  await app.page.waitForSelector('#accounts .acc.again');
  const rows = await accountRows(app);
  assert.deepEqual(rows[0], { name: 'old@example.com', title: 'old@example.com', chips: ['Mail', '+ tasks'], again: false, warning: null });
  assert.deepEqual(rows[1], { name: PERSON, title: PERSON, chips: ['Mail'], again: true, warning: 'Google ended this grant — this mailbox is not being read.' });

  const before = (await app.toasts()).length;
  await app.page.click('#accounts .acc.again [data-acc="reconnect"]');
  await app.waitForToast('Approve it in the browser — this window will catch up.', { from: before });
  assert.match(await approveInBrowser(opened(app).at(-1)), /<h1>Connected<\/h1>/);
  await app.page.waitForSelector('#accounts .acc.again', { state: 'detached', timeout: 10_000 });
  const after = await accountRows(app);
  assert.deepEqual(after.map((row) => row.name), ['old@example.com', PERSON], 'connected again, at the end of the list');
  assert.deepEqual(after[1].chips, ['Mail', 'Calendar', 'Tasks']);
});

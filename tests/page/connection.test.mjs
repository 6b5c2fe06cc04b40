// The connection guard: when the server goes away the page says so once, keeps what it drew, and says
// so once more when the server is back. The page polls every ten seconds, so this takes about half a
// minute of real time.

import assert from 'node:assert/strict';
import { test } from 'node:test';

import { HOUR, openApp, sleep } from './harness.mjs';

const LOST = 'Lost the connection to Ferrowin — retrying…';
const BACK = 'Reconnected.';

test('a stopped server gives one "lost" toast however long it stays away, and one "reconnected"', async (t) => {
  const app = await openApp(t, { items: [
    { guid: 'x1', sender: '+15550401', thread: 'Kim', thread_raw: '+15550401', body: 'Coffee at 3?', due: 2 * HOUR },
  ] });
  await app.stopServer('SIGTERM');
  // Two polls and more pass while the server is gone.
  await app.waitForToast(LOST, { timeout: 15_000 });
  await sleep(22_000);
  const whileAway = await app.toasts();
  assert.deepEqual(whileAway.filter((text) => text === LOST), [LOST], 'one toast, not one per poll');
  assert.deepEqual((await app.rows()).map((row) => row.guid), ['x1'], 'the last good drawing stays');

  await app.startServer();
  await app.waitForToast(BACK, { from: whileAway.length, timeout: 15_000 });
  await sleep(11_000);
  const after = (await app.toasts()).slice(whileAway.length);
  assert.deepEqual(after.filter((text) => text === BACK), [BACK]);
  assert.deepEqual(after.filter((text) => text === LOST), [], 'no further "lost" toast once it is back');
});

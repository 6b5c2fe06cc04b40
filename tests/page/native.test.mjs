// In the app's own window (whose web view's user agent ends "Ferrowin/<version>") the page takes the
// `native` class and leaves the window's 38px drag strip free at every size; in a browser tab it does
// neither and starts at the top.

import assert from 'node:assert/strict';
import { test } from 'node:test';

import { openApp } from './harness.mjs';

const WINDOW_AGENT = 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/18.0 Safari/605.1.15 Ferrowin/0.1.0';

const layout = (page) => page.evaluate(() => ({
  native: document.body.classList.contains('native'),
  bar: Math.round(document.getElementById('projbar').getBoundingClientRect().top),
  bottom: Math.round(document.querySelector('.app').getBoundingClientRect().bottom),
  height: window.innerHeight,
}));

test('in a browser tab the page has no native class and starts at the top', async (t) => {
  const app = await openApp(t, { bulk: { count: 3 } }, { viewport: { width: 1280, height: 840 } });
  assert.deepEqual(await layout(app.page), { native: false, bar: 0, bottom: 840, height: 840 });
});

test('in the window the page leaves the 38px strip free, also where a browser would shrink it', async (t) => {
  for (const viewport of [{ width: 1280, height: 840 }, { width: 1280, height: 600 }, { width: 540, height: 420 }]) {
    const app = await openApp(t, { bulk: { count: 3 } }, { viewport, userAgent: WINDOW_AGENT });
    assert.deepEqual(await layout(app.page), { native: true, bar: 38, bottom: viewport.height, height: viewport.height },
      `${viewport.width}×${viewport.height}`);
    await app.close();
  }
});

// The one request code the page and the hub share (web/static/hub-common.js), over a stand-in fetch: the
// page turns every answer into an object it can show and only a silent server into Offline; the hub turns
// every failure into an Error worded for the user. No browser or server needed.

import assert from 'node:assert/strict';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath, pathToFileURL } from 'node:url';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const { esc, request, getJSON, postJSON, Offline } =
  await import(pathToFileURL(path.join(HERE, '..', '..', 'web', 'static', 'hub-common.js')));

const UNREADABLE_PAGE = { error: 'Ferrowin sent an answer this page could not read.' };
const UNREADABLE_HUB = 'Ferrowin sent an answer that could not be read.';

// Answers every fetch with `answer` (a Response, or an Error to reject with) and keeps what was asked.
function serve(answer) {
  const asked = [];
  globalThis.fetch = async (url, init) => {
    asked.push({ url, init });
    if (answer instanceof Error) throw answer;
    return answer.clone();
  };
  return asked;
}
const json = (status, text) => new Response(text, { status, headers: { 'Content-Type': 'application/json' } });

// what | the server's answer | the page's result | the hub's result (an Error's message, or a value)
const CASES = [
  ['no answer at all', new TypeError('fetch failed'), Offline, new Error('Could not reach Ferrowin.')],
  ['an object', json(200, '{"ok":true}'), { ok: true }, { ok: true }],
  ['text that is not JSON', json(200, '<html>'), UNREADABLE_PAGE, new Error(UNREADABLE_HUB)],
  ['JSON that is not an object', json(200, 'null'), UNREADABLE_PAGE, null],
  ['a list where an object is due', json(200, '[1]'), UNREADABLE_PAGE, [1]],
  ['a failure status with a JSON error', json(500, '{"error":"disk full"}'), { error: 'disk full' },
    new Error('Ferrowin answered 500 for /api/x.')],
  ['a failure status without JSON', json(502, 'Bad Gateway'), { error: 'Ferrowin answered 502.' },
    new Error('Ferrowin answered 502 for /api/x.')],
];

test('the page and the hub each read every kind of answer their own way', async (t) => {
  for (const [what, answer, page, hub] of CASES) {
    await t.test(what, async () => {
      serve(answer);
      if (page === Offline) await assert.rejects(request('/api/x?y=1'), Offline);
      else assert.deepEqual(await request('/api/x?y=1'), page);
      if (hub instanceof Error) await assert.rejects(getJSON('/api/x?y=1'), { message: hub.message });
      else assert.deepEqual(await getJSON('/api/x?y=1'), hub);
    });
  }
});

test('a list route may answer a list, and the page can keep the answer\'s text', async () => {
  serve(json(200, '[{"key":"imessage"}]'));
  assert.deepEqual(await request('/api/sources', undefined, false, true), [{ key: 'imessage' }]);
  assert.deepEqual(await request('/api/items', undefined, true), { body: UNREADABLE_PAGE, raw: '[{"key":"imessage"}]' });
});

test('requests skip the cache and carry what each side sends', async () => {
  let asked = serve(json(200, '{}'));
  await request('/api/decide', { method: 'POST', body: '{}' });
  assert.deepEqual(asked[0].init, { cache: 'no-store', method: 'POST', body: '{}' });
  asked = serve(json(200, '{}'));
  await postJSON('/api/addons', { orvel: true });
  assert.deepEqual(asked[0].init, { cache: 'no-store', credentials: 'same-origin', method: 'POST',
    headers: { 'Content-Type': 'application/json', Accept: 'application/json' }, body: '{"orvel":true}' });
});

test('escaping leaves nothing that markup or a quoted attribute would read as its own', () => {
  assert.equal(esc(`<a href="x" title='y'>&amp;</a>`), '&lt;a href=&quot;x&quot; title=&#39;y&#39;&gt;&amp;amp;&lt;/a&gt;');
  assert.equal(esc(null), '');
  assert.equal(esc(12), '12');
});

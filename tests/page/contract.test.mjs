// The page's contract (contract.mjs) over the real parts, and over copies of them each broken in one
// way, which it must refuse with words naming the fault. No browser or server needed.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { checkPage } from './contract.mjs';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');

test('every part of the page keeps its contract', () => {
  assert.deepEqual(checkPage(ROOT), []);
});

// A copy of the page's sources in a folder of its own.
function copy() {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'page-contract-'));
  for (const dir of ['web/page', 'web/static']) {
    fs.mkdirSync(path.join(root, dir), { recursive: true });
    for (const file of fs.readdirSync(path.join(ROOT, dir))) {
      if (/\.(js|cmake|html)$/.test(file)) fs.copyFileSync(path.join(ROOT, dir, file), path.join(root, dir, file));
    }
  }
  return root;
}
const edit = (root, file, from, to) => {
  const target = path.join(root, 'web', 'page', file);
  const text = fs.readFileSync(target, 'utf8');
  assert.ok(text.includes(from), `${file} holds ${from}`);
  fs.writeFileSync(target, text.replace(from, to));
};

// what | file | text | its replacement | words the fault must hold
const CASES = [
  ['a use of a name no part offers', 'lists.js', 'use.calendar.renderMonth()', 'use.calendar.renderMonthly()',
    /lists uses calendar\.renderMonthly without declaring it/],
  ['a declared use of a name no part offers', 'lists.js', '"renderMonth"', '"renderMonth", "drawYear"', /lists uses calendar\.drawYear, which no part offers/],
  ['a declared use never made', 'toast.js', 'common: ["$", "text", "anim", "Offline"]', 'common: ["$", "text", "anim", "Offline", "esc"]',
    /toast declares common\.esc but never uses it/],
  ['an offer the factory does not return', 'toast.js', '"guard"]', '"guard", "shout"]', /toast offers shout but does not return it/],
  ['a part reaching another without its contract', 'toast.js', 'function hide() {', 'function hide() { Ferrowin.lists.load();', /toast reaches Ferrowin directly/],
  ['a part taken at the start before it has run', 'toast.js', '  const {$, text, anim, Offline} = use.common;',
    '  const {$, text, anim, Offline} = use.common;\n  const {load} = use.lists;', /toast takes from lists at its start, but lists runs after it/],
  ['a button whose action nobody handles', 'shell.html', 'data-action="scan"', 'data-action="scan-all"', /data-action="scan-all" has no handler/],
  ['a part that does not parse', 'sheet.js', 'function close() {', 'function close( {', /sheet\.js does not parse/],
];

test('a part that breaks the contract is refused with the reason', async (t) => {
  for (const [what, file, from, to, words] of CASES) {
    await t.test(what, () => {
      const root = copy();
      try {
        edit(root, file, from, to);
        const faults = checkPage(root);
        assert.ok(faults.some((f) => words.test(f)), `expected ${words}, got:\n${faults.join('\n')}`);
      } finally {
        fs.rmSync(root, { recursive: true, force: true });
      }
    });
  }
});

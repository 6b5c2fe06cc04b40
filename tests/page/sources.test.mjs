// The Sources panel says when an export reads as nothing: a WhatsApp file whose stamps are in no form
// the reader knows is listed as not working, with the file named, until a pass reads it.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { openApp } from './harness.mjs';

const FILE = 'WhatsApp Chat with Priya.txt';

// Arabic-Indic digits, which the reader does not take for a stamp; then the same line in plain digits.
const UNREAD = '\u0662\u0665/\u0660\u0661/\u0662\u0660\u0662\u0667 \u0661\u0669:\u0660\u0665 - Priya Nair: dinner?\n';
function readable() {
  const d = new Date(Date.now() - 3600 * 1000);
  const p = (n) => String(n).padStart(2, '0');
  return `${p(d.getUTCDate())}/${p(d.getUTCMonth() + 1)}/${d.getUTCFullYear()}, ${p(d.getUTCHours())}:00 - Priya Nair: dinner?\n`;
}

test('an export that reads as nothing is a source that is not working, named, until it reads', async (t) => {
  const app = await openApp(t, {}, {
    source: 'whatsapp_export = "~/wa"',
    prepare: async (a) => {
      fs.mkdirSync(path.join(a.dir, 'wa'), { recursive: true });
      fs.writeFileSync(path.join(a.dir, 'wa', FILE), UNREAD);
    },
  });
  await app.page.waitForSelector('#sources .src.broken');
  const row = await app.page.$eval('#sources .src.broken', (b) => ({ text: b.textContent, note: b.dataset.srcNote }));
  assert.match(row.text, /WhatsApp/);
  assert.equal(row.note, `No message could be read from ${FILE} — no line in it begins with a date and time in a form this version reads.`);

  fs.writeFileSync(path.join(app.dir, 'wa', FILE), readable());
  await app.page.click('#scan');
  await app.page.waitForFunction(() => !document.querySelector('#sources .src.broken') &&
    [...document.querySelectorAll('#sources .src')].some((b) => b.textContent.includes('WhatsApp')), null, { timeout: 30_000 });
});

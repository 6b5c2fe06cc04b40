// The window's size and place are kept between launches in window.json in the application folder
// (whole, owner-only): a second launch reopens where the first was left, and a damaged file only means
// the default size, centred.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import { after, before, test } from 'node:test';

import { DEFAULT, WindowApp, count, geometry, screenshot, sleep, startDesktop, stopDesktop, xdotool } from './harness.mjs';

before(startDesktop);
after(stopDesktop);

test('a second launch reopens at the size and place the first was left at', async (t) => {
  const app = await (await new WindowApp(t).prepare()).start();
  let { content: c } = await app.rowsShown();
  await xdotool('windowsize', '--sync', c.id, String(900 + 2 * c.border), String(700 + 2 * c.border));
  await xdotool('windowmove', '--sync', c.id, '100', '80');
  await sleep(500);
  const left = await geometry(c.id);
  await app.keys('ctrl+w');
  assert.equal((await app.exited).code, 0);

  const file = `${app.data}/window.json`;
  assert.equal(fs.statSync(file).mode & 0o777, 0o600);
  const saved = JSON.parse(fs.readFileSync(file, 'utf8')).FerrowinMainWindow;
  assert.deepEqual({ ...saved, x: typeof saved.x, y: typeof saved.y }, { width: 900, height: 700, maximized: false, x: 'number', y: 'number' });

  await app.start();
  const again = await app.window();
  // Shown at once on the page's canvas colour, before the page has painted: nothing white.
  const early = await screenshot('restore-reopened');
  assert.equal(count(early, again, (p) => p.every((v) => v >= 250)), 0, 'nothing white before the page paints');
  assert.deepEqual(again.width === left.width && again.height === left.height && again.x === left.x && again.y === left.y,
    true, `reopened at ${JSON.stringify(again)}, left at ${JSON.stringify(left)}`);

  // A damaged file: the default size, in the middle of the screen.
  await app.keys('ctrl+q');
  await app.exited;
  fs.writeFileSync(file, '{"FerrowinMainWindow": {"width": "wide"');
  await app.start();
  c = (await app.rowsShown()).content;
  assert.deepEqual({ width: c.width, height: c.height }, DEFAULT);
  const screen = await screenshot();
  assert.ok(Math.abs(c.x + c.width / 2 - screen.width / 2) <= 10, `centred: ${c.x}`);
});

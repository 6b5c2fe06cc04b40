// The app's own window: it opens on the page at its default size with nothing white, the page leaves the
// drag strip free, the strip moves and maximises the window while clicks below it reach the page, the
// window cannot be made smaller than its minimum, and closing it ends the app cleanly. Without a display
// the app serves for the browser instead.

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import { after, before, test } from 'node:test';

import { freePort } from '../page/harness.mjs';
import { CANVAS, DEFAULT, MIN, WindowApp, avatarGreen, bright, count, geometry, near, screenshot, sleep, startDesktop, stopDesktop,
  until, xdotool, xprop } from './harness.mjs';

before(startDesktop);
after(stopDesktop);

test('the window opens at 1280×840 on the page, its canvas colour all round and a list row painted', async (t) => {
  const app = await (await new WindowApp(t).prepare()).start();
  const { content: c, image } = await app.rowsShown('window-open');
  assert.deepEqual({ width: c.width, height: c.height }, DEFAULT);

  // The strip across the top is the page's canvas, left free by the page (window buttons at the right).
  const strip = { x: c.x, y: c.y, width: c.width - 160, height: 38 };
  assert.equal(count(image, strip, (p) => !near(p, CANVAS, 3)), 0, 'nothing of the page in the drag strip');
  for (const [x, y] of [[c.x + 2, c.y + 2], [c.x + 640, c.y + 20], [c.x + c.width - 200, c.y + 30]])
    assert.ok(near(image.pixel(x, y), CANVAS, 3), `canvas colour at ${x},${y}: ${image.pixel(x, y)}`);
  // The project bar begins right under it: the brand's name in bright text.
  assert.ok(count(image, { x: c.x, y: c.y + 38, width: 200, height: 44 }, bright) > 20, 'the project bar below the strip');
  // A list row: its avatar's green and its title's bright text in the feed column.
  assert.ok(count(image, { x: c.x + 220, y: c.y + 120, width: 110, height: 200 }, avatarGreen) > 200, 'a row avatar');
  assert.ok(count(image, { x: c.x + 260, y: c.y + 120, width: 300, height: 200 }, bright) > 50, 'a row title');
  assert.ok(count(image, c, (p) => p.every((v) => v >= 250)) < 50, 'nothing white in the window');

  // The window carries the app's class, which the desktop entry names, and its minimum size.
  const props = await xprop(c.id, 'WM_CLASS', 'WM_NORMAL_HINTS');
  assert.match(props, /WM_CLASS\(STRING\) = "ferrowin", "Ferrowin"/);
  const [, minW, minH] = /minimum size: (\d+) by (\d+)/.exec(props).map(Number);
  assert.deepEqual([minW - 2 * c.border, minH - 2 * c.border], [MIN.width, MIN.height], props);
});

test('the window cannot be made smaller than 520×420; the strip drags it, double-clicks maximise it, and clicks below reach the page', async (t) => {
  const app = await (await new WindowApp(t).prepare()).start();
  let { content: c } = await app.rowsShown();
  await xdotool('windowsize', '--sync', c.id, '200', '150').catch(() => {});
  await sleep(500);
  const small = await app.content();
  assert.ok(small.width >= MIN.width && small.height >= MIN.height, `shrunk to ${small.width}×${small.height}`);
  await xdotool('windowsize', '--sync', c.id, String(DEFAULT.width + 2 * c.border), String(DEFAULT.height + 2 * c.border));
  await sleep(500);
  c = await app.content();

  // A drag in the strip moves the window by as much as the pointer moved.
  const grab = { x: c.x + 500, y: c.y + 15 };
  await xdotool('mousemove', '--sync', String(grab.x), String(grab.y), 'mousedown', '1');
  for (const step of [10, 40, 80, 120]) await xdotool('mousemove', '--sync', String(grab.x + step), String(grab.y + step / 2));
  await xdotool('mouseup', '1');
  const moved = await until(async () => {
    const now = await geometry(c.id);
    return now.x !== c.x - c.border ? now : null;
  }, 'the window to move', 5000);
  assert.deepEqual({ dx: moved.x - (c.x - c.border), dy: moved.y - (c.y - c.border) }, { dx: 120, dy: 60 });
  c = await app.content();
  await sleep(1000);  // so the drag's press and the clicks below are not taken for one double click

  // A double click in the strip maximises the window, and another one gives it back its size.
  await xdotool('mousemove', '--sync', String(c.x + 500), String(c.y + 15), 'click', '--repeat', '2', '--delay', '80', '1');
  const screen = await screenshot('window-double-clicked');
  const full = await until(async () => ((await geometry(c.id)).width >= screen.width - 10 ? true : null), 'the window to maximise', 5000);
  assert.ok(full);
  const maxed = await app.content();
  await sleep(1000);
  await xdotool('mousemove', '--sync', String(maxed.x + 500), String(maxed.y + 15), 'click', '--repeat', '2', '--delay', '80', '1');
  await until(async () => ((await geometry(c.id)).width === c.width + 2 * c.border ? true : null), 'the window to be restored', 5000);

  // A click on a row below the strip selects it: the detail panel shows the item.
  c = await app.content();
  const detail = { x: c.x + c.width - 320, y: c.y + 120, width: 300, height: 500 };
  const before = count(await screenshot(), detail, bright);
  await xdotool('mousemove', '--sync', String(c.x + 500), String(c.y + 250), 'click', '1');
  await until(async () => (count(await screenshot('window-row-clicked'), detail, bright) > before + 200 ? true : null),
    'the clicked row to open in the detail panel', 10_000);
});

test('closing the window ends the app with status 0, removes live.json and leaves nothing running', async (t) => {
  const app = await (await new WindowApp(t).prepare()).start();
  await app.rowsShown();
  assert.ok(fs.existsSync(`${app.data}/live.json`));
  const pids = app.processes();
  assert.ok(pids.length > 1, 'the web view runs in processes of its own');
  await app.keys('ctrl+w');
  const end = await app.ended(pids);
  assert.deepEqual(end, { code: 0, signal: null, left: 'none' });
  assert.equal(fs.existsSync(`${app.data}/live.json`), false);
});

test('without a display the windowed app serves for the browser in the foreground', async (t) => {
  const app = await new WindowApp(t).prepare();
  for (const display of [undefined, ':4097']) {
    const env = app.env({ DISPLAY: display ?? '' });
    if (display === undefined) delete env.DISPLAY;
    const child = spawn(app.bin, ['--config', app.config, '--windowed', '--no-browser', '--port', String(await freePort())], { env });
    t.after(() => child.kill('SIGKILL'));
    let out = '';
    child.stdout.on('data', (chunk) => { out += chunk; });
    await until(async () => out.includes('Ferrowin is open at http://127.0.0.1:'), `the browser path with DISPLAY=${display}: ${out}`);
    assert.match(out, /Press Control-C to stop\./);
    const gone = new Promise((resolve) => child.once('exit', resolve));
    child.kill('SIGINT');
    assert.equal(await gone, 0);
  }
});

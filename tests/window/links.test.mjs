// Links in the window: the window shows the review page and nothing else. A clicked link to the page's
// own server (whose other answers are JSON) or to anywhere else goes through the server's open-link
// rule, as the page's link buttons do: a link the program knows opens in the browser, any other is
// refused and the page stays. The web view's own files are kept in the cache folder, never beside the
// stores in the application folder.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { WindowApp, avatarGreen, count, near, screenshot, sleep, startDesktop, stopDesktop, until, xdotool } from './harness.mjs';

before(startDesktop);
after(stopDesktop);

// Three links along the bottom of the page, each a block of its own colour: one to the page's own
// server, one outside address the program never produced, and one it may always open (in a new window).
const LINKS = [
  { id: 'own', href: '/api/status', colour: [200, 30, 30] },
  { id: 'unknown', href: 'https://example.invalid/not-ours', colour: [30, 200, 30] },
  { id: 'known', href: 'https://calendar.google.com/calendar/r', colour: [30, 30, 200], target: '_blank' },
];
const BLOCK = { width: 200, height: 60 };

// The program beside a copy of its page files that carries the links: the same binary (a hard link, so
// it looks for its page beside this copy), its page with the links added.
function programWithLinks(app) {
  const bin = process.env.FERROWIN_BIN;
  const folder = path.join(app.dir, 'program');
  fs.mkdirSync(folder);
  fs.cpSync(path.join(path.dirname(bin), 'static'), path.join(folder, 'static'), { recursive: true });
  const index = path.join(folder, 'static', 'index.html');
  const blocks = LINKS.map((l, i) => `<a id="${l.id}" href="${l.href}"${l.target ? ` target="${l.target}"` : ''} ` +
    `style="position:absolute;left:${i * BLOCK.width}px;top:0;width:${BLOCK.width}px;height:${BLOCK.height}px;` +
    `background:rgb(${l.colour.join(',')})"></a>`).join('');
  const html = fs.readFileSync(index, 'utf8').replace('</body>',
    `<div style="position:fixed;left:0;bottom:0;width:${LINKS.length * BLOCK.width}px;height:${BLOCK.height}px;` +
    `z-index:2147483647">${blocks}</div></body>`);
  fs.writeFileSync(index, html);
  fs.linkSync(bin, path.join(folder, 'ferrowin'));
  return path.join(folder, 'ferrowin');
}

const blockAt = (c, i) => ({ x: c.x + i * BLOCK.width + 20, y: c.y + c.height - BLOCK.height + 10, width: BLOCK.width - 40, height: BLOCK.height - 20 });
const opened = (app) => { try { return fs.readFileSync(path.join(app.dir, 'opened.txt'), 'utf8'); } catch { return ''; } };

test('a clicked link never replaces the page: it goes through the open-link rule, which opens only what it knows', async (t) => {
  const app = await new WindowApp(t).prepare();
  app.bin = programWithLinks(app);
  await app.start();
  const { content: c } = await app.rowsShown('links-open');
  const shows = async (name) => {
    const image = await screenshot(name);
    const feed = { x: c.x + 220, y: c.y + 120, width: 110, height: 300 };
    return count(image, feed, avatarGreen) > 200 &&
      LINKS.every((l, i) => count(image, blockAt(c, i), (p) => near(p, l.colour, 8)) > 1000);
  };
  assert.ok(await shows(), 'the page and its links are on screen');

  const click = async (i) => {
    const b = blockAt(c, i);
    await xdotool('mousemove', '--sync', String(b.x + b.width / 2), String(b.y + b.height / 2), 'click', '1');
    await sleep(1500);
  };
  // The server's own JSON stays out of the window, and the rule does not open it in the browser either.
  await click(0);
  assert.ok(await shows('links-after-own'), 'the page is still shown after a link to its own server');
  // An address the program never produced is refused: nothing opens.
  await click(1);
  assert.ok(await shows('links-after-unknown'), 'the page is still shown after an unknown link');
  // A link the rule knows opens in the browser, once, and the page stays.
  await click(2);
  await until(async () => opened(app).includes('https://calendar.google.com/calendar/r'), 'the known link to be opened', 10_000);
  assert.ok(await shows('links-after-known'));
  assert.equal(opened(app), 'https://calendar.google.com/calendar/r\n', 'only the known link reached the browser');
});

test('the web view keeps its files in the cache folder, not in the application folder or beside the stores', async (t) => {
  const app = await (await new WindowApp(t).prepare()).start();
  await app.rowsShown();
  // A choice the page keeps in the view's own storage.
  await app.keys('ctrl+r');
  await app.rowsShown();
  const cache = path.join(app.dir, '.cache', 'ferrowin');
  await until(async () => fs.existsSync(path.join(cache, 'hsts-storage.sqlite')), 'the web view to write its files', 20_000);
  await app.keys('ctrl+w');
  await app.ended(app.processes());
  const webkitFiles = ['hsts-storage.sqlite', 'storage', 'mediakeys', 'localstorage', 'WebsiteData'];
  for (const folder of [path.join(app.dir, 'xdg', 'ferrowin'), app.data]) {
    const found = fs.existsSync(folder) ? fs.readdirSync(folder).filter((name) => webkitFiles.includes(name)) : [];
    assert.deepEqual(found, [], `nothing of the web view's in ${folder}`);
  }
});

// One app per queue: starting the app again, from the menu or from a terminal, while its window is
// open brings that window forward (out of the minimised state too) and ends with status 0; no second
// window or server appears.

import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { promisify } from 'node:util';
import { after, before, test } from 'node:test';

import { freePort, settingsFile } from '../page/harness.mjs';
import { WindowApp, geometry, startDesktop, stopDesktop, until, xdotool, xprop } from './harness.mjs';

before(startDesktop);
after(stopDesktop);
const run = promisify(execFile);

// The app's visible top-level windows, leaving out the small ones of its own (a tooltip).
const visibleWindows = async () => {
  const { stdout } = await run('xdotool', ['search', '--onlyvisible', '--class', 'Ferrowin']).catch(() => ({ stdout: '' }));
  const found = [];
  for (const id of stdout.trim().split('\n').filter(Boolean)) {
    const size = await geometry(id).catch(() => null);
    if (size && size.width >= 500 && size.height >= 400) found.push(id);
  }
  return found;
};
const activeWindow = async () => (await run('xdotool', ['getactivewindow']).catch(() => ({ stdout: '' }))).stdout.trim();
const hidden = async (id) => /_NET_WM_STATE_HIDDEN/.test(await xprop(id, '_NET_WM_STATE'));

test('a second start from the menu or a terminal brings the running window forward and ends with 0', async (t) => {
  const app = await new WindowApp(t).prepare();
  // The settings where the menu's start finds them, the application folder, and where the first start
  // is told they are.
  const own = path.join(app.dir, 'xdg', 'ferrowin', 'config.toml');
  fs.mkdirSync(path.dirname(own), { recursive: true });
  fs.writeFileSync(own, settingsFile(app.dir));
  app.config = own;
  await app.start();
  await app.rowsShown();
  const [id] = await visibleWindows();
  const url = app.url;

  for (const args of [['--app'], ['--config', own, '--windowed', '--no-browser', '--port', String(await freePort())], ['--config', own]]) {
    await xdotool('windowminimize', '--sync', id);
    await until(async () => hidden(id), 'the window to be minimised', 10_000);
    const second = await run(app.bin, args, { env: app.env(), timeout: 60_000 }).catch((error) => error);
    assert.equal(second.code ?? 0, 0, `${args.join(' ')}: ${second.stderr}`);
    assert.equal(second.stdout, `Ferrowin is already running at ${url} (process ${app.child.pid}); it has been brought forward.\n`);
    await until(async () => !(await hidden(id)) && (await activeWindow()) === id, `the window to come forward after ${args.join(' ')}`, 10_000);
    assert.deepEqual(await visibleWindows(), [id], 'one window');
  }
  assert.equal(JSON.parse(fs.readFileSync(path.join(app.data, 'live.json'), 'utf8')).pid, app.child.pid);
  assert.equal(fs.existsSync(path.join(app.dir, 'opened.txt')), false, 'the window came forward; no browser was opened');
  assert.ok((await app.fetch('/api/status')).version, 'the running app goes on');
});

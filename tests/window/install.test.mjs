// An installed copy: `cmake --install` into a fresh prefix gives the program, its page files, a desktop
// entry and the icon theme's icons; started from the entry as a desktop's menu would (gio launch), the
// program finds its installed page, opens its window under the entry's class and icon, and names the
// entry as the application that holds access.

import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { after, before, test } from 'node:test';

import { settingsFile } from '../page/harness.mjs';
import { WindowApp, alive, startDesktop, stopDesktop, until, xprop } from './harness.mjs';

before(startDesktop);
after(stopDesktop);
const run = promisify(execFile);

test('installed and started from its desktop entry, the app opens its window on the installed page', async (t) => {
  const build = process.env.FERROWIN_BUILD_DIR;
  // A prefix with characters the entry's Exec must escape (a % is escaped too, but GLib looks for the
  // program before it reads field codes, so no launcher could start it from there).
  const prefix = fs.mkdtempSync(path.join(os.tmpdir(), 'ferrowin prefix $HOME "q" `x` '));
  t.after(() => fs.rmSync(prefix, { recursive: true, force: true }));
  await run('cmake', ['--install', build, '--prefix', prefix]);
  for (const file of ['bin/ferrowin', 'lib/ferrowin/share/ferrowin/static/index.html', 'lib/ferrowin/share/ferrowin/static/hub.js',
    'share/applications/ferrowin.desktop', 'share/icons/hicolor/48x48/apps/ferrowin.png',
    'share/icons/hicolor/256x256/apps/ferrowin.png', 'share/icons/hicolor/scalable/apps/ferrowin.svg'])
    assert.ok(fs.existsSync(path.join(prefix, file)), `${file} installed`);
  const entry = fs.readFileSync(path.join(prefix, 'share/applications/ferrowin.desktop'), 'utf8');
  const key = (name) => new RegExp(`^${name}=(.*)$`, 'm').exec(entry)?.[1];
  assert.match(key('Exec'), /^".*ferrowin prefix \\\\\$HOME \\\\"q\\\\" \\\\`x\\\\` .*\/bin\/ferrowin" --app$/);
  assert.equal(key('Icon'), 'ferrowin');
  assert.equal(key('StartupWMClass'), 'Ferrowin');
  assert.ok(key('Name') && key('Comment') && key('Categories'));

  // The app entry finds its settings in the application folder, as it would for a person.
  const app = await new WindowApp(t).prepare();
  const folder = path.join(app.dir, 'xdg', 'ferrowin');
  fs.mkdirSync(folder, { recursive: true });
  fs.writeFileSync(path.join(folder, 'config.toml'), settingsFile(app.dir));
  const env = app.env({ XDG_DATA_DIRS: `${prefix}/share:/usr/share` });
  // The launched app keeps the launcher's output open, so only the launcher's own exit is waited for.
  const launcher = spawn('gio', ['launch', path.join(prefix, 'share/applications/ferrowin.desktop')], { env, stdio: 'ignore' });
  assert.equal(await new Promise((resolve) => launcher.once('exit', resolve)), 0);
  const live = await until(() => {
    try { return JSON.parse(fs.readFileSync(path.join(app.data, 'live.json'), 'utf8')); } catch { return null; }
  }, 'the launched app to announce itself', 60_000);
  t.after(() => { try { process.kill(live.pid, 'SIGKILL'); } catch { /* gone */ } });
  assert.equal(fs.realpathSync(`/proc/${live.pid}/exe`), path.join(prefix, 'lib/ferrowin/bin/ferrowin'));
  app.port = live.port;

  const status = await until(() => app.fetch('/api/status').catch(() => null), 'the page\'s server');
  assert.equal(status.app, 'Ferrowin', 'the entry names itself as the application holding access');

  // Its window shows the installed page, under the entry's class and with the theme's icon.
  const { id } = await app.window();
  const shown = await app.rowsShown('install-launched');
  assert.ok(shown);
  const props = await xprop(id, 'WM_CLASS', '_NET_WM_ICON');
  assert.match(props, new RegExp(`WM_CLASS\\(STRING\\) = "ferrowin", "${key('StartupWMClass')}"`));
  assert.match(props, /_NET_WM_ICON\(CARDINAL\) = /);

  process.kill(live.pid, 'SIGTERM');
  await until(() => !alive(live.pid), 'the launched app to end');
});

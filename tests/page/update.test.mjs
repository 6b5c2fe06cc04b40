// The update button as a person meets it: the app installed by `cmake --install` into a fresh prefix,
// the site (ferrowin-fake-site) offering this very build as 0.2.0 and signed with the key it wrote into
// the installed folder. The footer shows "Update to 0.2.0"; pressing it toasts the install, the app
// quits, and the new version comes back on its own and says 0.2.0, leaving nothing beside its folder.

import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { test } from 'node:test';

import { CHROMIUM, CHROMIUM_FLAGS, OUT_DIR, sleep } from './harness.mjs';

const run = promisify(execFile);

async function until(check, what, ms = 60_000) {
  const deadline = Date.now() + ms;
  for (;;) {
    const got = await check();
    if (got) return got;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

test('the footer offers the newer build and pressing it brings the app back as that version', async (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ferrowin-update-page-'));
  const kill = [];
  t.after(() => {
    for (const pid of kill) { try { process.kill(pid, 'SIGKILL'); } catch { /* gone */ } }
    fs.rmSync(dir, { recursive: true, force: true });
  });
  const prefix = path.join(dir, 'prefix');
  await run('cmake', ['--install', process.env.FERROWIN_BUILD_DIR, '--prefix', prefix, '--strip']);

  const site = spawn(process.env.FERROWIN_FAKE_SITE, ['--publish', path.join(prefix, 'lib/ferrowin'), '0.2.0'],
    { stdio: ['pipe', 'pipe', 'inherit'] });
  t.after(() => site.kill());
  const { url: siteUrl } = JSON.parse(await new Promise((resolve, reject) => {
    let seen = '';
    site.stdout.setEncoding('utf8');
    site.stdout.on('data', (chunk) => { seen += chunk; if (seen.includes('\n')) resolve(seen.split('\n')[0]); });
    site.once('exit', (code) => reject(new Error(`ferrowin-fake-site ended (${code}) before it served`)));
  }));

  const data = path.join(dir, 'xdg', 'ferrowin');
  fs.mkdirSync(data, { recursive: true });
  fs.writeFileSync(path.join(data, 'config.toml'),
    `[source]\ndb_path = "${path.join(dir, 'chat.db')}"\n[run]\nsite_url = "${siteUrl}"\n[decide]\non_device_model = false\n`);
  const env = { HOME: dir, XDG_DATA_HOME: path.join(dir, 'xdg'), TZ: 'UTC', LANG: 'C.UTF-8', FERROWIN_NO_MODEL: '1',
    PATH: '/usr/bin:/bin' };
  const live = () => { try { return JSON.parse(fs.readFileSync(path.join(data, 'live.json'), 'utf8')); } catch { return null; } };
  const status = async (port) => { try { return await (await fetch(`http://127.0.0.1:${port}/api/status`)).json(); } catch { return null; } };

  // Started as the desktop entry starts it; with no display it serves the page for the browser.
  spawn(path.join(prefix, 'bin/ferrowin'), ['--app'], { env, stdio: 'ignore', detached: true }).unref();
  const old = await until(async () => { const l = live(); return l && (await status(l.port)) ? l : null; }, 'the installed app');
  kill.push(old.pid);

  const { chromium } = await import('playwright-core');
  const browser = await chromium.launch({ executablePath: CHROMIUM, args: CHROMIUM_FLAGS });
  t.after(() => browser.close());
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  await page.goto(`http://127.0.0.1:${old.port}/`);
  const button = page.locator('#update');
  await button.waitFor({ state: 'visible', timeout: 60_000 });
  assert.equal(await button.textContent(), 'Update to 0.2.0');
  fs.mkdirSync(OUT_DIR, { recursive: true });
  await page.screenshot({ path: path.join(OUT_DIR, 'update-offered.png') });

  await button.click();
  const toast = page.locator('#toast');
  await until(async () => (await toast.textContent()).includes('Installing 0.2.0 — Ferrowin will reopen.'), 'the toast');
  assert.equal(await button.textContent(), 'Restarting…');

  const fresh = await until(async () => {
    const l = live();
    if (!l || l.pid === old.pid) return null;
    const s = await status(l.port);
    return s ? { ...l, status: s } : null;
  }, 'the new version to start');
  kill.push(fresh.pid);
  assert.equal(fresh.status.version, '0.2.0');
  assert.equal(fs.readFileSync(path.join(prefix, 'lib/ferrowin/version'), 'utf8'), '0.2.0\n');
  await until(() => fs.readdirSync(path.join(prefix, 'lib')).join(',') === 'ferrowin', 'the staging and swap folders to go');
});

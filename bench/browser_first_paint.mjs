// The browser side of bench/window_bench.sh: starts ferrowin serving for the browser, launches headless
// Chromium on the page as soon as it serves, and prints how long it took from starting ferrowin to the
// first frame painted with rows in the list ("first_rows_ms=N"), measured the same way as the window:
// from launch.
//
//   node bench/browser_first_paint.mjs FERROWIN CONFIG PORT

import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const { chromium } = await import(path.join(HERE, '..', 'tests', 'page', 'node_modules', 'playwright-core', 'index.mjs'));
const [bin, config, port] = process.argv.slice(2);
const FLAGS = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
  '--disable-component-update', '--disable-sync', '--no-first-run'];

// Runs before the page's scripts: the first frame after rows are in the feed, on the wall clock.
function watchFirstRows() {
  const check = () => {
    if (document.querySelector('#feed .row')) {
      requestAnimationFrame(() => { window.__painted = performance.timeOrigin + performance.now(); });
    } else {
      requestAnimationFrame(check);
    }
  };
  requestAnimationFrame(check);
}

const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'ferrowin-bench-profile-'));
const started = performance.timeOrigin + performance.now();
const app = spawn(bin, ['--config', config, '--no-browser', '--port', port], { stdio: ['ignore', 'pipe', 'ignore'],
  env: { ...process.env, FERROWIN_NO_MODEL: '1' } });
let context;
try {
  await new Promise((resolve, reject) => {
    let text = '';
    app.stdout.on('data', (chunk) => { text += chunk; if (text.includes('Ferrowin is open at')) resolve(); });
    app.on('exit', () => reject(new Error(`ferrowin ended before serving:\n${text}`)));
  });
  context = await chromium.launchPersistentContext(profile, { executablePath: '/usr/bin/chromium', headless: true,
    args: FLAGS, viewport: { width: 1280, height: 840 } });
  await context.addInitScript(watchFirstRows);
  const page = context.pages()[0] || await context.newPage();
  await page.goto(`http://127.0.0.1:${port}/`);
  await page.waitForFunction(() => window.__painted !== undefined, null, { timeout: 60_000 });
  const painted = await page.evaluate(() => window.__painted);
  console.log(`first_rows_ms=${Math.round(painted - started)}`);
} finally {
  if (context) await context.close();
  app.kill('SIGTERM');
  fs.rmSync(profile, { recursive: true, force: true });
}

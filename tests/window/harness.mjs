// Runs the app's own window the way a person meets it: the real ferrowin on stores built for the test,
// on a virtual display (Xvfb) under a small window manager (openbox), both started and stopped by this
// harness. Everything is driven from outside, as a person would: keys and the
// pointer through xdotool, what is on screen through screenshots (import), the window's properties
// through xprop and xwininfo. Every process a test starts is gone when it ends, pass or fail.

import { spawn, execFile } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { fileURLToPath } from 'node:url';

import { freePort, settingsFile, sleep } from '../page/harness.mjs';

export { sleep };
const run = promisify(execFile);
const HERE = path.dirname(fileURLToPath(import.meta.url));
export const OUT_DIR = process.env.FERROWIN_WINDOW_OUT || path.join(HERE, 'out');
// The page's canvas colour, which fills the window before and around the page.
export const CANVAS = [15, 15, 16];
// The sidebar's colour, along the page's left edge.
export const GRAPHITE = [29, 29, 31];
// Default and smallest content sizes of the window.
export const DEFAULT = { width: 1280, height: 840 };
export const MIN = { width: 520, height: 420 };

const started = new Set();
process.on('exit', () => { for (const child of started) try { process.kill(child.pid, 'SIGKILL'); } catch { /* gone */ } });

function track(child) {
  started.add(child);
  child.on('exit', () => started.delete(child));
  return child;
}

// Waits until `probe` answers something truthy, polling; throws `what` after `ms`.
export async function until(probe, what, ms = 30_000) {
  const deadline = Date.now() + ms;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

// The test's own desktop: a virtual display that Xvfb numbers itself (-displayfd, so two displays never
// race for a number and a stale lock file of an earlier run is no obstacle) and a small window manager on
// it. A test file calls startDesktop before its tests and stopDesktop after them; every child of the file
// inherits DISPLAY from here.
let xvfb = null;
let wm = null;
export async function startDesktop() {
  const display = await startDisplay();
  process.env.DISPLAY = display;
  delete process.env.XAUTHORITY;
  delete process.env.WAYLAND_DISPLAY;
  // The window manager is started again if it gives up before managing the display, and what it said
  // is kept for the failure message.
  const said = [];
  for (let attempt = 1; ; attempt += 1) {
    wm = track(spawn('openbox', ['--sm-disable'], { stdio: ['ignore', 'ignore', 'pipe'] }));
    wm.stderr.setEncoding('utf8');
    wm.stderr.on('data', (chunk) => said.push(chunk));
    const managing = await until(async () => {
      if (wm.exitCode !== null || wm.signalCode !== null) return 'exited';
      const { stdout } = await run('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK']).catch(() => ({ stdout: '' }));
      return stdout.includes('window id') && 'managing';
    }, `openbox to manage ${display}`).catch((error) => { throw new Error(`${error.message}: ${said.join('')}`); });
    if (managing === 'managing') return;
    if (attempt === 3) throw new Error(`openbox exited before managing ${display}: ${said.join('')}`);
  }
}

async function startDisplay() {
  const said = [];
  xvfb = track(spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1600x1000x24', '-nolisten', 'tcp', '-noreset'],
    { stdio: ['ignore', 'ignore', 'pipe', 'pipe'] }));
  xvfb.stderr.setEncoding('utf8');
  xvfb.stderr.on('data', (chunk) => said.push(chunk));
  const number = await new Promise((resolve, reject) => {
    let text = '';
    const late = setTimeout(() => reject(new Error(`Xvfb did not start within 30 s: ${said.join('')}`)), 30_000);
    xvfb.stdio[3].setEncoding('utf8');
    xvfb.stdio[3].on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) { clearTimeout(late); resolve(text.trim()); }
    });
    xvfb.once('exit', (code) => { clearTimeout(late); reject(new Error(`Xvfb exited with ${code}: ${said.join('')}`)); });
  });
  return `:${number}`;
}

export async function stopDesktop() {
  if (wm) await stop(wm);
  if (xvfb) await stop(xvfb);
}

async function stop(child, signal = 'SIGTERM') {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const gone = new Promise((resolve) => child.once('exit', resolve));
  child.kill(signal);
  const late = setTimeout(() => child.kill('SIGKILL'), 10_000);
  await gone;
  clearTimeout(late);
}

// Every process under `pid` (the web view's own processes), found through /proc.
export function descendants(pid) {
  const found = [];
  const walk = (p) => {
    let tasks = [];
    try { tasks = fs.readdirSync(`/proc/${p}/task`); } catch { return; }
    for (const task of tasks) {
      let children = '';
      try { children = fs.readFileSync(`/proc/${p}/task/${task}/children`, 'utf8'); } catch { continue; }
      for (const child of children.split(' ').filter(Boolean).map(Number)) { found.push(child); walk(child); }
    }
  };
  walk(pid);
  return found;
}

export function alive(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2, stat.lastIndexOf(')') + 3) !== 'Z';
  } catch { return false; }
}

// A screenshot of the whole display: saved as OUT_DIR/name.png, and its pixels.
export async function screenshot(name) {
  fs.mkdirSync(OUT_DIR, { recursive: true });
  const { stdout } = await run('import', ['-window', 'root', '-depth', '8', 'ppm:-'], { encoding: 'buffer', maxBuffer: 64 << 20 });
  const image = readPpm(stdout);
  if (name) await new Promise((resolve, reject) => {
    const child = execFile('/usr/bin/convert', ['ppm:-', path.join(OUT_DIR, `${name}.png`)], (error) => (error ? reject(error) : resolve()));
    child.stdin.end(stdout);
  });
  return image;
}

function readPpm(buffer) {
  let at = 0;
  const fields = [];
  while (fields.length < 4) {
    while (/\s/.test(String.fromCharCode(buffer[at]))) at += 1;
    if (buffer[at] === 0x23) { while (buffer[at] !== 0x0a) at += 1; continue; }
    let word = '';
    while (!/\s/.test(String.fromCharCode(buffer[at]))) word += String.fromCharCode(buffer[at++]);
    fields.push(word);
  }
  at += 1;
  const [magic, width, height] = [fields[0], Number(fields[1]), Number(fields[2])];
  if (magic !== 'P6' || fields[3] !== '255') throw new Error(`unexpected screenshot format ${fields.join(' ')}`);
  const data = buffer.subarray(at);
  return { width, height, pixel: (x, y) => { const i = (y * width + x) * 3; return [data[i], data[i + 1], data[i + 2]]; } };
}

export const near = (pixel, colour, within = 4) => pixel.every((c, i) => Math.abs(c - colour[i]) <= within);

// How many pixels of `rect` (in screen coordinates) satisfy `test`.
export function count(image, rect, test) {
  let n = 0;
  for (let y = rect.y; y < rect.y + rect.height; y += 1)
    for (let x = rect.x; x < rect.x + rect.width; x += 1) if (test(image.pixel(x, y))) n += 1;
  return n;
}

// The green of the list's avatars, found nowhere else in the feed column.
export const avatarGreen = (p) => near(p, [124, 199, 155], 30);
export const bright = (p) => p.every((c) => c > 200);

export class WindowApp {
  // `fixture`: what the stores hold (page fixture description: chats, items, bulk).
  constructor(t, fixture = { bulk: { count: 12 } }) {
    this.t = t;
    this.fixture = fixture;
    this.bin = required('FERROWIN_BIN');
    this.log = [];
  }

  async prepare() {
    this.dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ferrowin-window-'));
    // The app is ended before its folder goes: it writes its window frame as it closes.
    this.t.after(async () => { await this.kill(); fs.rmSync(this.dir, { recursive: true, force: true }); });
    const description = { chats: [], items: [], ...this.fixture, chatdb: path.join(this.dir, 'chat.db'),
      queue: path.join(this.dir, 'data', 'review.db') };
    fs.writeFileSync(path.join(this.dir, 'fixture.json'), JSON.stringify(description));
    await run(required('FERROWIN_PAGE_FIXTURE'), [path.join(this.dir, 'fixture.json')]);
    fs.mkdirSync(path.join(this.dir, 'bin'));
    fs.writeFileSync(path.join(this.dir, 'bin', 'xdg-open'), `#!/bin/sh\necho "$@" >> "${this.dir}/opened.txt"\n`, { mode: 0o755 });
    this.config = path.join(this.dir, 'config.toml');
    fs.writeFileSync(this.config, settingsFile(this.dir));
    return this;
  }

  get data() { return path.join(this.dir, 'data'); }
  get url() { return `http://127.0.0.1:${this.port}`; }

  env(extra = {}) {
    return { HOME: this.dir, XDG_DATA_HOME: path.join(this.dir, 'xdg'), TZ: 'UTC', LANG: 'C.UTF-8', FERROWIN_NO_MODEL: '1',
      PATH: `${path.join(this.dir, 'bin')}:/usr/bin:/bin`, TMPDIR: this.dir, DISPLAY: process.env.DISPLAY, XAUTHORITY: process.env.XAUTHORITY || '',
      DBUS_SESSION_BUS_ADDRESS: process.env.DBUS_SESSION_BUS_ADDRESS || '', ...extra };
  }

  // Starts `ferrowin --windowed --no-browser` and waits until it answers on its port.
  async start(extraEnv = {}) {
    this.port = await freePort();
    const child = track(spawn(this.bin, ['--config', this.config, '--windowed', '--no-browser', '--port', String(this.port)],
      { env: this.env(extraEnv), stdio: ['ignore', 'pipe', 'pipe'] }));
    this.child = child;
    this.exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
    for (const stream of [child.stdout, child.stderr]) { stream.setEncoding('utf8'); stream.on('data', (c) => this.log.push(c)); }
    this.t.after(() => this.kill());
    await until(async () => (await this.fetch('/api/status').catch(() => null)) !== null, `ferrowin to serve:\n${this.log.join('')}`, 60_000);
    return this;
  }

  async fetch(target, body) {
    const answer = await fetch(this.url + target, body === undefined ? {} : { method: 'POST', body: JSON.stringify(body) });
    return answer.json();
  }

  // The app's window once it is on screen: its X id and outer geometry.
  async window() {
    const id = await until(async () => {
      const { stdout } = await run('xdotool', ['search', '--onlyvisible', '--class', 'Ferrowin']).catch(() => ({ stdout: '' }));
      return stdout.trim().split('\n').filter(Boolean)[0];
    }, 'the window to appear');
    return { id, ...(await geometry(id)) };
  }

  // Where the page is drawn on screen: the window less the frame the window draws around it, which is
  // the same all round and measured once, where the page's sidebar begins at the default size. Null
  // until the page has painted that far.
  async content() {
    const win = await this.window();
    if (this.border === undefined) {
      const image = await screenshot();
      const row = win.y + Math.floor(win.height / 2);
      let border = 0;
      while (border < 30 && !near(image.pixel(win.x + border, row), GRAPHITE, 2)) border += 1;
      if (border === 30) return null;
      this.border = border;
    }
    const b = this.border;
    return { id: win.id, x: win.x + b, y: win.y + b, width: win.width - 2 * b, height: win.height - 2 * b, border: b };
  }

  // Waits until the list's first rows are painted in the window. The page opens on the month, so
  // Messages in the sidebar (where the default layout puts it) is pressed until the list shows.
  async rowsShown(name) {
    return until(async () => {
      const c = await this.content();
      if (!c) return null;
      const image = await screenshot(name);
      const feed = { x: c.x + 220, y: c.y + 120, width: 110, height: Math.min(480, c.height - 130) };
      if (count(image, feed, avatarGreen) > 200) return { content: c, image };
      // No --sync: once the pointer is already there, xdotool would wait for a move that never comes.
      await run('xdotool', ['mousemove', String(c.x + 65), String(c.y + 173), 'click', '1']).catch(() => {});
      return null;
    }, 'the list to be painted in the window', 60_000);
  }

  async focus() {
    const { id } = await this.window();
    await run('xdotool', ['windowactivate', '--sync', id]).catch(() => {});
    await run('xdotool', ['windowfocus', '--sync', id]).catch(() => {});
  }

  async keys(...keys) {
    await this.focus();
    await run('xdotool', ['key', '--clearmodifiers', ...keys]);
  }

  // The process and every process under it, noted while it runs, so a test can see all of them end.
  processes() { return [this.child.pid, ...descendants(this.child.pid)]; }

  // Waits for the app to end by itself; its exit status and whether anything it started is still there.
  async ended(pids) {
    const timer = sleep(20_000).then(() => ({ code: 'still running' }));
    const result = await Promise.race([this.exited, timer]);
    const left = await until(async () => (pids.every((p) => !alive(p)) ? 'none' : null), 'the web view processes to end', 10_000)
      .catch(() => pids.filter(alive).join(' '));
    return { ...result, left };
  }

  async kill() {
    if (!this.child) return;
    const pids = this.processes();
    await stop(this.child);
    for (const pid of pids) try { process.kill(pid, 'SIGKILL'); } catch { /* gone */ }
  }
}

function required(variable) {
  const file = process.env[variable];
  if (!file || !fs.existsSync(file)) throw new Error(`${variable} is not set or not built: run the window tests through ctest (ctest -L window)`);
  return file;
}

export async function geometry(id) {
  const { stdout } = await run('xwininfo', ['-id', id]);
  const field = (name) => Number(new RegExp(`${name}:\\s+(-?\\d+)`).exec(stdout)[1]);
  return { x: field('Absolute upper-left X'), y: field('Absolute upper-left Y'), width: field('Width'), height: field('Height') };
}

export async function xprop(id, ...names) {
  const { stdout } = await run('xprop', ['-id', id, ...names]);
  return stdout;
}

export async function xdotool(...args) {
  return run('xdotool', args);
}

// Runs the review page the way a person meets it: the real ferrowin binary on a free loopback port,
// over stores built for the test, shown in Debian's Chromium driven by playwright-core. Every test gets
// its own folder, settings file, server, browser profile and page; all of it goes when the test ends,
// pass or fail. Closing also checks that the page asked no host but its own server for anything and
// threw no uncaught error.

import { spawn, execFile } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { fileURLToPath } from 'node:url';

const HERE = path.dirname(fileURLToPath(import.meta.url));
export const CHROMIUM = process.env.FERROWIN_CHROMIUM || '/usr/bin/chromium';
export const CHROMIUM_FLAGS = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
  '--disable-component-update', '--disable-sync', '--no-first-run'];
export const OUT_DIR = process.env.FERROWIN_PAGE_OUT || path.join(HERE, 'out');
const SETUP_HINT = 'run scripts/setup.sh, which installs it';

// The built programs and browser the tests need; a missing one fails the test with what to do.
function requiredFile(variable, what) {
  const file = process.env[variable];
  if (!file) throw new Error(`${variable} is not set: run the page tests through ctest (ctest -L page), which points it at ${what}`);
  if (!fs.existsSync(file)) throw new Error(`${what} is not built at ${file}: build it first`);
  return file;
}

let playwright;
async function loadPlaywright() {
  if (playwright) return playwright;
  if (!fs.existsSync(path.join(HERE, 'node_modules', 'playwright-core'))) {
    throw new Error(`playwright-core is not installed in ${HERE}/node_modules: ${SETUP_HINT} (npm ci --prefix tests/page)`);
  }
  playwright = await import('playwright-core');
  return playwright;
}

function checkChromium() {
  if (!fs.existsSync(CHROMIUM)) throw new Error(`Chromium is not installed at ${CHROMIUM}: ${SETUP_HINT} (apt-get install chromium)`);
}

// A port nobody listens on right now.
export function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Servers still running when the test process ends (a failed start, an interrupted run) go with it,
// and so do the process groups of private keyrings.
const liveServers = new Set();
const liveGroups = new Set();
process.on('exit', () => {
  for (const child of liveServers) child.kill('SIGKILL');
  for (const pid of liveGroups) { try { process.kill(-pid, 'SIGKILL'); } catch { /* gone */ } }
});

// The OAuth client the fake Google knows, for tests that connect an account.
export const GOOGLE_CLIENT = { id: 'page-test.apps.googleusercontent.com', secret: 'GOCSPX-page-test-secret' };
// Settings that let the app connect to the fake Google with that client.
export const CONNECT_SETTINGS = `[connect]\ngoogle_client_id = "${GOOGLE_CLIENT.id}"\ngoogle_client_secret = "${GOOGLE_CLIENT.secret}"\n`;

// Counts every toast the page shows: the page re-uses one element, so each change of its text is one
// toast. Installed before the page's own scripts run.
function watchToasts() {
  window.__toasts = [];
  const observer = new MutationObserver((records) => {
    const shown = document.querySelector('#toast .tt');
    const box = document.getElementById('toast');
    if (!shown || !box || !shown.textContent) return;
    if (records.some((r) => box.contains(r.target) || r.target === box)) window.__toasts.push(shown.textContent);
  });
  observer.observe(document, { childList: true, subtree: true, characterData: true });
}

// `dbPath`: the Messages database named in the settings; null names none, so the default place (under
// the test's home, where nothing is) applies.
export function settingsFile(dir, extra, source, dbPath = path.join(dir, 'chat.db')) {
  const data = path.join(dir, 'data');
  return [
    '[source]',
    ...(dbPath === null ? [] : [`db_path = "${dbPath}"`]),
    `state_path = "${path.join(data, 'state.db')}"`,
    `queue_path = "${path.join(data, 'review.db')}"`,
    `learn_path = "${path.join(data, 'learned.db')}"`,
    `accounts_path = "${path.join(data, 'accounts.json')}"`,
    source || '',
    '',
    '[run]',
    'auto_check_seconds = 0',
    'check_for_updates = false',
    '',
    '[decide]',
    'on_device_model = false',
    '',
    extra || '',
  ].join('\n');
}

export class App {
  // `fixture`: the fixture description (chats, items, bulk); `options`: viewport, userAgent, touch (a phone's touch
  // screen: touch events, a coarse pointer, the mobile viewport), timezone (the browser's, UTC unless
  // given), serverTimezone (the server's, UTC unless given), settings (extra TOML), source (extra lines of
  // the [source] table), open (false to leave the page blank until the test navigates), view ("calendar" to
  // stay on the month the page opens on; otherwise open() goes on to the Messages list), google (a fake
  // Google on loopback the app is pointed at, knowing GOOGLE_CLIENT), keyring (a private Secret Service the
  // app keeps its secrets in), prepare (called with the app once its folder, fake Google and keyring exist,
  // before the server starts), dbPath (the Messages database the settings name, a path inside the test's
  // folder; null for none).
  constructor(fixture = {}, options = {}) {
    this.fixture = fixture;
    this.options = options;
    this.requests = [];
    this.pageErrors = [];
    this.serverLog = [];
  }

  get url() { return `http://127.0.0.1:${this.port}/`; }

  async start() {
    this.bin = requiredFile('FERROWIN_BIN', 'the ferrowin program');
    const fixture = requiredFile('FERROWIN_PAGE_FIXTURE', 'ferrowin-page-fixture');
    checkChromium();
    const { chromium } = await loadPlaywright();
    this.dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ferrowin-page-'));
    this.now = await this.buildStores(fixture);
    fs.mkdirSync(path.join(this.dir, 'bin'));
    // Stands in for the desktop's opener, so nothing the page asks to open leaves the test.
    fs.writeFileSync(path.join(this.dir, 'bin', 'xdg-open'), `#!/bin/sh\necho "$@" >> "${this.dir}/opened.txt"\n`, { mode: 0o755 });
    this.config = path.join(this.dir, 'config.toml');
    const dbPath = this.options.dbPath === undefined ? path.join(this.dir, 'chat.db')
      : this.options.dbPath === null ? null : path.join(this.dir, this.options.dbPath);
    fs.writeFileSync(this.config, settingsFile(this.dir, this.options.settings, this.options.source, dbPath));
    if (this.options.google) await this.startGoogle();
    if (this.options.keyring) await this.startKeyring();
    if (this.options.prepare) await this.options.prepare(this);
    this.port = await freePort();
    await this.startServer();
    await this.openBrowser(chromium);
    if (this.options.open !== false) await this.open();
    return this;
  }

  async buildStores(fixture) {
    const description = { chats: [], items: [], ...this.fixture,
      chatdb: path.join(this.dir, 'chat.db'), queue: path.join(this.dir, 'data', 'review.db') };
    const file = path.join(this.dir, 'fixture.json');
    fs.writeFileSync(file, JSON.stringify(description));
    const { stdout } = await promisify(execFile)(fixture, [file]);
    return new Date(JSON.parse(stdout).now);
  }

  serverEnv() {
    const env = { HOME: this.dir, XDG_DATA_HOME: path.join(this.dir, 'xdg'), TZ: this.options.serverTimezone || 'UTC', LANG: 'C.UTF-8',
      FERROWIN_NO_MODEL: '1', PATH: `${path.join(this.dir, 'bin')}:/usr/bin:/bin`, TMPDIR: this.dir };
    if (this.google) env.FERROWIN_GOOGLE_BASE = this.google.base;
    if (this.bus) env.DBUS_SESSION_BUS_ADDRESS = this.bus;
    return env;
  }

  // ferrowin-fake-google on a free loopback port; `this.google` holds its base address.
  async startGoogle() {
    const program = requiredFile('FERROWIN_FAKE_GOOGLE', 'ferrowin-fake-google');
    const child = spawn(program, ['--client', GOOGLE_CLIENT.id, GOOGLE_CLIENT.secret], { stdio: ['pipe', 'pipe', 'inherit'] });
    liveServers.add(child);
    child.on('exit', () => liveServers.delete(child));
    this.googleProcess = child;
    const first = await new Promise((resolve, reject) => {
      let seen = '';
      child.stdout.setEncoding('utf8');
      child.stdout.on('data', (chunk) => { seen += chunk; if (seen.includes('\n')) resolve(seen.split('\n')[0]); });
      child.once('exit', (code) => reject(new Error(`ferrowin-fake-google ended (${code}) before it served`)));
    });
    this.google = JSON.parse(first);
  }

  // What the fake Google has seen and handed out: requests per path, refresh tokens, every secret.
  async googleState() {
    return (await fetch(`${this.google.base}/_fake/state`)).json();
  }

  // Asks the fake Google's control address (tests/support/fake_google_control.cpp): a GET without a body.
  async fake(target, body) {
    const answer = await fetch(`${this.google.control}${target}`, body === undefined ? {}
      : { method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify(body) });
    const json = await answer.json();
    if (!answer.ok) throw new Error(`the fake Google refused ${target}: ${JSON.stringify(json)}`);
    return json;
  }

  // The addresses the app handed to the desktop's opener, in order.
  opened() {
    const file = path.join(this.dir, 'opened.txt');
    return fs.existsSync(file) ? fs.readFileSync(file, 'utf8').trim().split('\n') : [];
  }

  // Links the fake Google's account the way a person does (the app's sign-in, the consent screen and
  // the way back), without the page; needs the google and keyring options and CONNECT_SETTINGS.
  async connectGoogle() {
    const started = await this.post('/api/connect', { provider: 'google' });
    if (started.error) throw new Error(`connecting failed: ${started.error}`);
    const url = started.opened === true ? this.opened().at(-1) : started.url;
    const consent = await fetch(url, { redirect: 'manual' });
    const landed = await fetch(consent.headers.get('location'));
    const page = await landed.text();
    if (!page.includes('<h1>Connected</h1>')) throw new Error(`the sign-in did not link the account:\n${page}`);
  }

  // A private D-Bus session bus with GNOME Keyring on it (empty password), in this test's folder.
  async startKeyring() {
    const root = path.join(this.dir, 'keyring');
    for (const dir of ['home', 'run']) fs.mkdirSync(path.join(root, dir), { recursive: true, mode: 0o700 });
    const socket = path.join(root, 'bus');
    fs.writeFileSync(path.join(root, 'bus.conf'), '<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN" '
      + '"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">\n<busconfig><type>session</type>'
      + `<listen>unix:path=${socket}</listen><auth>EXTERNAL</auth><policy context="default">`
      + '<allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy></busconfig>\n');
    const env = { HOME: path.join(root, 'home'), XDG_RUNTIME_DIR: path.join(root, 'run'), PATH: '/usr/bin:/bin' };
    const child = spawn('dbus-run-session', [`--config-file=${path.join(root, 'bus.conf')}`, '--',
      'gnome-keyring-daemon', '--foreground', '--unlock', '--components=secrets'],
    { env, detached: true, stdio: ['pipe', 'ignore', 'ignore'] });
    child.stdin.end('\n');  // the empty password the login keyring is made with
    this.keyringGroup = child.pid;
    liveGroups.add(child.pid);
    this.bus = `unix:path=${socket}`;
    const probe = { ...env, DBUS_SESSION_BUS_ADDRESS: this.bus };
    for (const deadline = Date.now() + 20_000; Date.now() < deadline; await sleep(50)) {
      const stored = await new Promise((resolve) => {
        const tool = execFile('secret-tool', ['store', '--label', 'probe', 'service', 'FerrowinTest', 'account', 'probe'],
          { env: probe }, (error) => resolve(!error));
        tool.stdin.end('x');
      });
      if (stored) return;
    }
    throw new Error('the private Secret Service (dbus-run-session with gnome-keyring-daemon) did not start');
  }

  // Keeps `secret` for Ferrowin under `account` in the private keyring.
  async keepSecret(account, secret) {
    await new Promise((resolve, reject) => {
      const tool = execFile('secret-tool', ['store', '--label', `Ferrowin ${account}`, 'service', 'Ferrowin', 'account', account],
        { env: { PATH: '/usr/bin:/bin', DBUS_SESSION_BUS_ADDRESS: this.bus } }, (error) => (error ? reject(error) : resolve()));
      tool.stdin.end(secret);
    });
  }

  // What the private keyring holds for Ferrowin under `account`, or null.
  async secretOf(account) {
    return new Promise((resolve) => {
      execFile('secret-tool', ['lookup', 'service', 'Ferrowin', 'account', account],
        { env: { PATH: '/usr/bin:/bin', DBUS_SESSION_BUS_ADDRESS: this.bus } }, (error, stdout) => resolve(error ? null : stdout));
    });
  }

  // Starts ferrowin and waits until it answers /api/status; fails with its output when it ends first.
  async startServer() {
    const child = spawn(this.bin, ['--config', this.config, '--no-browser', '--port', String(this.port)],
      { env: this.serverEnv(), stdio: ['ignore', 'pipe', 'pipe'] });
    this.server = child;
    liveServers.add(child);
    let ended = null;
    child.on('exit', (code, signal) => { ended = { code, signal }; liveServers.delete(child); });
    for (const stream of [child.stdout, child.stderr]) {
      stream.setEncoding('utf8');
      stream.on('data', (chunk) => this.serverLog.push(chunk));
    }
    const deadline = Date.now() + 60_000;
    while (Date.now() < deadline) {
      if (ended) throw new Error(`ferrowin ended before it served (${JSON.stringify(ended)}):\n${this.serverLog.join('')}`);
      try {
        const answer = await fetch(`${this.url}api/status`);
        if (answer.ok) return;
      } catch { /* not listening yet */ }
      await sleep(100);
    }
    throw new Error(`ferrowin did not answer /api/status within 60 s:\n${this.serverLog.join('')}`);
  }

  // Stops the server the way Control-C (or a shutdown) does and waits for it to go.
  async stopServer(signal = 'SIGTERM') {
    const child = this.server;
    if (!child || child.exitCode !== null || child.signalCode !== null) return;
    const gone = new Promise((resolve) => child.once('exit', resolve));
    child.kill(signal);
    const late = setTimeout(() => child.kill('SIGKILL'), 10_000);
    await gone;
    clearTimeout(late);
    this.server = null;
  }

  async openBrowser(chromium) {
    this.context = await chromium.launchPersistentContext(path.join(this.dir, 'profile'), {
      executablePath: CHROMIUM,
      headless: true,
      args: CHROMIUM_FLAGS,
      env: { ...process.env, TZ: 'UTC' },
      locale: 'en-US',
      timezoneId: this.options.timezone || 'UTC',
      viewport: this.options.viewport || { width: 1440, height: 900 },
      ...(this.options.userAgent ? { userAgent: this.options.userAgent } : {}),
      ...(this.options.touch ? { hasTouch: true, isMobile: true, deviceScaleFactor: 2 } : {}),
    });
    this.inflight = 0;
    this.context.on('request', (request) => { this.requests.push(request.url()); this.inflight += 1; });
    this.context.on('requestfinished', () => { this.inflight -= 1; });
    this.context.on('requestfailed', () => { this.inflight -= 1; });
    await this.context.addInitScript(watchToasts);
    this.page = this.context.pages()[0] || await this.context.newPage();
    this.page.on('pageerror', (error) => this.pageErrors.push(error));
  }

  // Loads the page, waits for the month it opens on and, unless the test stays on the calendar (the
  // view option), opens the Messages list and waits until it is drawn (rows or the empty state).
  async open() {
    await this.page.goto(this.url);
    await this.afterLoad();
  }

  async reload() {
    await this.page.reload();
    await this.afterLoad();
  }

  async afterLoad() {
    await this.waitForMonth();
    if (this.options.view !== 'calendar') {
      // A press on the entry as the sidebar takes it; in the narrow layouts it waits in the shut drawer.
      await this.page.evaluate(() => document.getElementById('nav-m').click());
      await this.page.waitForSelector('#feed .row, #feed .empty', { timeout: 20_000 });
    }
  }

  // Waits until the month grid is drawn and no month fetch is on its way.
  async waitForMonth() {
    await this.page.waitForSelector('#feed .cal:not(.cal-loading) .cells .cell', { timeout: 20_000 });
    await this.page.waitForFunction(() => document.getElementById('nextup')?.textContent !== 'Loading…');
  }

  async get(target) {
    const answer = await fetch(`${this.url}${target.replace(/^\//, '')}`);
    return answer.json();
  }

  async post(target, body = {}) {
    const answer = await fetch(`${this.url}${target.replace(/^\//, '')}`, {
      method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify(body) });
    return answer.json();
  }

  // The status of one item as the server has it, or null when no list holds it.
  async statusOf(guid) {
    for (const status of ['pending', 'approved', 'dismissed']) {
      const answer = await this.get(`/api/items?status=${status}`);
      if ([...answer.items, ...answer.past].some((item) => item.guid === guid)) return status;
    }
    return null;
  }

  // Every toast text shown so far, in order.
  toasts() { return this.page.evaluate(() => window.__toasts.slice()); }

  // Waits until the page has shown a toast with this text (a RegExp or exact text) after `from` toasts.
  async waitForToast(text, { from = 0, timeout = 10_000 } = {}) {
    const source = text instanceof RegExp ? text.source : null;
    try {
      await this.page.waitForFunction(([exact, pattern, start]) => window.__toasts.slice(start).some(
        (t) => (pattern ? new RegExp(pattern).test(t) : t === exact)), [source ? null : text, source, from], { timeout });
    } catch (error) {
      const shown = await this.toasts().catch(() => []);
      throw new Error(`no toast ${text} within ${timeout} ms; toasts shown: ${JSON.stringify(shown.slice(from))}`, { cause: error });
    }
  }

  // The guid of the selected row, or null.
  selected() {
    return this.page.evaluate(() => document.querySelector('#feed .row.sel')?.dataset.guid ?? null);
  }

  // The rows of the list as drawn, top to bottom (the past fold's rows included, marked `past`).
  rows() {
    return this.page.$$eval('#feed .row', (rows) => rows.map((row) => ({
      guid: row.dataset.guid,
      source: row.dataset.source,
      past: !!row.closest('details.past'),
      heading: row.querySelector('.rt')?.textContent.trim() ?? '',
      message: row.querySelector('.rq')?.textContent ?? '',
      meta: row.querySelector('.meta')?.textContent ?? '',
      rel: row.querySelector('.rel')?.textContent.trim() ?? null,
      tone: ['late', 'soon', 'now', 'plain'].filter((t) => row.querySelector('.rel')?.classList.contains(t)),
      chips: [...row.querySelectorAll('.chip')].map((chip) => chip.textContent.trim()),
    })));
  }

  // Opens a sidebar list by its entry id (nav-m, nav-e, nav-a, ...) and waits for it to be drawn.
  async showList(id) {
    await this.page.click(`#${id}`);
    await this.page.waitForFunction((entry) => {
      const title = document.getElementById('title')?.textContent.trim();
      const label = document.getElementById(entry)?.textContent.replace(/\d+\s*$/, '').trim();
      return title && label && label.startsWith(title) && document.querySelector('#feed .row, #feed .empty');
    }, id);
    await this.settle();
  }

  // Lets the page finish the requests and frames a step started.
  async settle() {
    for (let quiet = 0, tries = 0; quiet < 3 && tries < 200; tries += 1) {
      quiet = this.inflight > 0 ? 0 : quiet + 1;
      await sleep(50);
    }
    await this.page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
  }

  // Requests that went anywhere but this server (data: and about: addresses are the page's own).
  foreignRequests() {
    const own = `http://127.0.0.1:${this.port}/`;
    return this.requests.filter((url) => !url.startsWith(own) && !/^(data|about|blob):/.test(url));
  }

  async close() {
    const problems = [];
    try {
      if (this.context) await this.context.close();
    } finally {
      await this.stopServer('SIGINT');
      if (this.googleProcess) this.googleProcess.kill('SIGKILL');
      if (this.keyringGroup) {
        try { process.kill(-this.keyringGroup, 'SIGKILL'); } catch { /* already gone */ }
        liveGroups.delete(this.keyringGroup);
      }
      if (this.dir) fs.rmSync(this.dir, { recursive: true, force: true });
    }
    const foreign = this.foreignRequests();
    if (foreign.length) problems.push(`the page asked other hosts: ${foreign.join(', ')}`);
    if (this.pageErrors.length) {
      problems.push(`uncaught errors in the page: ${this.pageErrors.map((e) => e.message).join(' | ')}`);
    }
    if (problems.length) throw new Error(problems.join('\n'));
  }
}

// Starts an app for the test and arranges for everything to go when the test (or suite) ends.
export async function openApp(t, fixture, options) {
  const app = new App(fixture, options);
  t.after(() => app.close());
  await app.start();
  return app;
}

// The account the fake Google signs in, and the id of its main calendar there.
export const PERSON = 'person@example.com';

// An app whose approved items go to the fake Google's account, linked the way a person links it; the
// page opens once `prepare(app)` has put the test's calendars and events in place at the fake.
export async function openWithGoogle(t, fixture, options = {}, prepare = async () => {}) {
  const app = new App(fixture, { view: 'calendar', ...options, google: true, keyring: true, open: false,
    settings: CONNECT_SETTINGS + (options.settings || '') });
  t.after(() => app.close());
  await app.start();
  await app.connectGoogle();
  const chosen = await app.post('/api/calendar', { target: PERSON });
  if (chosen.ok !== true) throw new Error(`choosing the Google calendar failed: ${JSON.stringify(chosen)}`);
  await prepare(app);
  if (options.open !== false) await app.open();
  return app;
}

// Seconds from now, for fixture times.
export const MINUTE = 60;
export const HOUR = 3600;
export const DAY = 86400;

// The page on a phone, through the phone listener, as a phone on the home network meets it: Chromium
// runs inside a network namespace of its own, joined to this one by a veth pair (a client on this
// machine is refused by the listener), at 390 px. Over plain HTTP it is the phone mode and nothing
// more; over the fake Tailscale certificate the phone keeps a copy: the page keeps working with the
// app stopped, an approval made then is kept and answered `queued`, and once the app answers again it
// goes through /api/sync, while one the computer contradicted meanwhile is told as a conflict and
// changes nothing.

import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { App, CHROMIUM, CHROMIUM_FLAGS, DAY, HOUR, sleep } from './harness.mjs';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const FAKE_TAILSCALE = path.join(HERE, '..', 'support', 'fake-tailscale');
const TAILSCALE_NAME = 'box.tail1234.ts.net';
const PHONE = { width: 390, height: 844 };

const person = (n, name) => ({ sender: `+1555060${n}`, thread: name, thread_raw: `+1555060${n}` });
const FIXTURE = {
  items: [
    { guid: 'cake', ...person(1, 'Ana Ruiz'), body: 'Can you pick up the cake on Friday at 4pm?', due: 3 * HOUR, title: 'Pick up the cake' },
    { guid: 'drill', ...person(2, 'Ben Okafor'), body: 'Drill back by this evening?', due: DAY, title: 'Return the drill' },
    { guid: 'tickets', ...person(3, 'Cleo'), body: 'Concert tickets go on sale Monday', due: 2 * DAY, title: 'Buy the tickets', status: 'approved' },
  ],
};

const run = (argv) => spawnSync(argv[0], argv.slice(1), { encoding: 'utf8', timeout: 20_000 });

// A namespace with one veth pair to this one: the phone at .20, this computer at .1.
class Namespace {
  constructor() {
    const id = process.pid;
    this.name = `fwpage${id}`;
    this.hostIf = `fwg${id % 1000000}h`;
    this.nsIf = `fwg${id % 1000000}n`;
    const net = `192.168.${200 + (id % 50)}.`;
    this.computer = `${net}1`;
    this.phone = `${net}20`;
    run(['ip', 'netns', 'del', this.name]);
    const steps = [
      ['ip', 'netns', 'add', this.name],
      ['ip', 'link', 'add', this.hostIf, 'type', 'veth', 'peer', 'name', this.nsIf],
      ['ip', 'link', 'set', this.nsIf, 'netns', this.name],
      ['ip', 'addr', 'add', `${this.computer}/24`, 'dev', this.hostIf],
      ['ip', 'link', 'set', this.hostIf, 'up'],
      ['ip', 'netns', 'exec', this.name, 'ip', 'addr', 'add', `${this.phone}/24`, 'dev', this.nsIf],
      ['ip', 'netns', 'exec', this.name, 'ip', 'link', 'set', this.nsIf, 'up'],
      ['ip', 'netns', 'exec', this.name, 'ip', 'link', 'set', 'lo', 'up'],
    ];
    this.made = false;
    for (const step of steps) {
      const done = run(step);
      if (done.error || done.status !== 0) { this.whyNot = `${step.slice(0, 3).join(' ')}: ${done.error?.message || done.stderr.trim()}`; this.remove(); return; }
      this.made = true;
    }
    this.ready = true;
  }
  // Cuts the phone off this computer (or joins it again); a connection then fails at once.
  link(up) { run(['ip', 'netns', 'exec', this.name, 'ip', 'link', 'set', this.nsIf, up ? 'up' : 'down']); }
  remove() {
    if (this.made) run(['ip', 'netns', 'del', this.name]);
    run(['ip', 'link', 'del', this.hostIf]);
  }
}

// The app with its phone listener switched on, and the browser in the namespace.
class PhoneApp extends App {
  constructor(fixture, { tls, ...options }) {
    const key = crypto.randomBytes(24).toString('base64url');
    super(fixture, {
      viewport: PHONE, touch: true, open: false, ...options,
      prepare: async (app) => {
        fs.mkdirSync(path.join(app.dir, 'data'), { recursive: true });
        fs.writeFileSync(path.join(app.dir, 'data', 'phone.json'), JSON.stringify({ enabled: true, key }), { mode: 0o600 });
        if (tls) fs.copyFileSync(FAKE_TAILSCALE, path.join(app.dir, 'bin', 'tailscale'));
        if (tls) fs.chmodSync(path.join(app.dir, 'bin', 'tailscale'), 0o755);
      },
    });
    this.key = key;
    this.tls = tls;
    this.ns = new Namespace();
  }

  // The phone's address of the page (its origin), once the listener answers this app's key from the namespace.
  phoneOrigin(port) {
    return this.tls ? `https://${TAILSCALE_NAME}:${port}` : `http://${this.ns.computer}:${port}`;
  }
  findPhonePort() {
    const deadline = Date.now() + 40_000;
    while (Date.now() < deadline) {
      for (let port = 8788; port <= 8797; port += 1) {
        const argv = ['ip', 'netns', 'exec', this.ns.name, 'curl', '-s', '-o', '/dev/null', '-w', '%{http_code}', '--max-time', '3',
          '-H', `Cookie: ferrowin_phone=${this.key}`];
        if (this.tls) argv.push('-k', '--resolve', `${TAILSCALE_NAME}:${port}:${this.ns.computer}`);
        argv.push(`${this.phoneOrigin(port)}/api/status`);
        if (run(argv).stdout === '200') return port;
      }
      spawnSync('sleep', ['0.3']);
    }
    throw new Error(`the phone listener never answered this app's key${this.tls ? ' over TLS' : ''}:\n${this.serverLog.join('')}`);
  }

  async openBrowser(chromium) {
    this.phonePort = this.findPhonePort();
    this.origin = this.phoneOrigin(this.phonePort);
    // Chromium itself runs in the namespace: the phone listener refuses a client on this machine.
    const wrapper = path.join(this.dir, 'bin', 'chromium-in-namespace');
    fs.writeFileSync(wrapper, `#!/bin/sh\nexec ip netns exec ${this.ns.name} ${CHROMIUM} "$@"\n`, { mode: 0o755 });
    const flags = [...CHROMIUM_FLAGS, `--host-resolver-rules=MAP ${TAILSCALE_NAME} ${this.ns.computer}`,
      // The fake's certificate is self-signed; a phone trusts Tailscale's real one.
      '--ignore-certificate-errors'];
    const original = chromium.launchPersistentContext.bind(chromium);
    const launch = (dir, options) => original(dir, { ...options, executablePath: wrapper, args: flags, ignoreHTTPSErrors: true });
    await super.openBrowser({ launchPersistentContext: launch });
  }

  // The port of the link the computer shows (its Phone panel's answer).
  async linkPort() {
    for (const deadline = Date.now() + 20_000; Date.now() < deadline; await new Promise((r) => setTimeout(r, 200))) {
      const link = (await this.get('/api/phone')).links?.[0] ?? '';
      if (link.startsWith(this.tls ? 'https://' : 'http://')) return Number(new URL(link).port);
    }
    return null;
  }

  async openPhone() {
    await this.page.goto(`${this.origin}/?k=${this.key}`);
    await this.afterLoad();
  }

  foreignRequests() {
    return this.requests.filter((url) => !url.startsWith(`${this.origin}/`) && !/^(data|about|blob):/.test(url));
  }

  async close() {
    try { await super.close(); } finally { this.ns.remove(); }
  }
}

// What the phone mode leaves of what acts on the computer: every such control is hidden.
async function computerControls(page) {
  return page.evaluate(() => {
    const shown = (el) => !!el && getComputedStyle(el).display !== 'none' && el.getClientRects().length > 0;
    const section = document.querySelector('[data-sec="phone"]');
    return {
      remote: document.body.classList.contains('remote'),
      phoneSection: getComputedStyle(section).display !== 'none',
      update: shown(document.getElementById('update')),
      connect: getComputedStyle(document.getElementById('acc-connect')).display !== 'none',
      macOnlyShown: [...document.querySelectorAll('.mac-only')].filter((el) => getComputedStyle(el).display !== 'none').length,
    };
  });
}

function skipWithoutNamespace(t) {
  const probe = new Namespace();
  probe.remove();
  if (!probe.ready) { t.skip(`a network namespace cannot be made here (needs root): ${probe.whyNot}`); return true; }
  return false;
}

test('phone at 390 px over plain HTTP: the phone mode hides what acts on the computer, and no copy is kept', async (t) => {
  if (skipWithoutNamespace(t)) return;
  const app = new PhoneApp(FIXTURE, { tls: false });
  t.after(() => app.close());
  await app.start();
  await app.openPhone();
  const { page } = app;
  await page.waitForFunction(() => document.body.classList.contains('remote'));
  assert.deepEqual(await computerControls(page), { remote: true, phoneSection: false, update: false, connect: false, macOnlyShown: 0 });
  assert.equal(await page.locator('#phone').innerHTML(), '', 'the Phone panel is not even asked for on the phone');
  assert.ok(!app.requests.some((url) => url.includes('/api/phone')), 'no request for /api/phone from the phone');
  // A link opens on the phone itself, in a new tab that cannot reach this one.
  const opened = await page.evaluate(() => {
    const calls = [];
    window.open = (...args) => { calls.push(args); return null; };
    const button = document.createElement('button');
    button.dataset.action = 'link';
    button.dataset.link = 'https://example.com/event';
    document.body.append(button);
    button.click();
    button.remove();
    return calls;
  });
  assert.deepEqual(opened, [['https://example.com/event', '_blank', 'noopener']]);
  assert.equal(await page.evaluate(() => window.isSecureContext), false);
  assert.equal(await page.evaluate(() => 'serviceWorker' in navigator), false, 'plain HTTP keeps no copy: the phone needs the computer');
});

test('phone at 390 px over the Tailscale certificate: the copy answers with the app stopped, approvals wait and are synced, a contradicted one is a conflict', async (t) => {
  if (skipWithoutNamespace(t)) return;
  const app = new PhoneApp(FIXTURE, { tls: true });
  t.after(() => app.close());
  await app.start();
  await app.openPhone();
  const { page } = app;
  await page.waitForFunction(() => document.body.classList.contains('remote'));
  assert.deepEqual(await computerControls(page), { remote: true, phoneSection: false, update: false, connect: false, macOnlyShown: 0 });

  // The worker takes over the page and keeps the snapshot.
  const kept = () => page.evaluate(async () => !!navigator.serviceWorker.controller && !!(await caches.match('/__copy/snapshot')));
  for (const deadline = Date.now() + 30_000; !(await kept()); await sleep(200)) {
    if (Date.now() > deadline) throw new Error('the phone never kept a copy');
  }

  await app.stopServer();
  const started = Date.now();
  await page.reload();
  await app.afterLoad();
  console.log(`# the phone page drawn from the copy, the computer unreachable: ${Date.now() - started} ms from reload to the list`);
  assert.deepEqual((await app.rows()).map((row) => row.guid).sort(), ['cake', 'drill']);
  await page.waitForSelector('#copynote:not([hidden])');
  assert.match(await page.locator('#copynote').textContent(), /^Your computer can’t be reached — this is the copy from /);

  let seen = (await app.toasts()).length;
  await page.tap('#feed .row[data-guid="cake"] button[data-act="approve"]');
  await app.waitForToast('Approved. Syncs when your computer is back.', { from: seen });
  seen = (await app.toasts()).length;
  await page.tap('#feed .row[data-guid="drill"] button[data-act="approve"]');
  await app.waitForToast('Approved. Syncs when your computer is back.', { from: seen });
  await app.settle();
  assert.deepEqual(await app.rows(), [], 'both left the list to review on the phone');
  await page.waitForFunction(() => /2 changes wait to be sent\.$/.test(document.getElementById('copynote').textContent));
  // The entry waits in the shut drawer at this width: pressed as the sidebar takes it.
  await page.evaluate(() => document.getElementById('nav-a').click());
  await page.waitForFunction(() => document.getElementById('title').textContent === 'Approved' && document.querySelectorAll('#feed .row').length === 3);
  assert.deepEqual((await app.rows()).map((row) => row.guid).sort(), ['cake', 'drill', 'tickets'], 'the copy shows them approved');

  // The computer comes back while the phone cannot reach it, and dismisses one of them itself.
  app.ns.link(false);
  await app.startServer();
  assert.equal(await app.linkPort(), app.phonePort, 'the listener took its port again');
  assert.equal((await app.post('/api/decide', { guid: 'drill', source: 'imessage', status: 'dismissed' })).ok, true);
  seen = (await app.toasts()).length;
  app.ns.link(true);

  await app.waitForToast('Your computer had already dismissed “Return the drill”, so what you did on the phone was not applied.', { from: seen, timeout: 30_000 });
  assert.equal(await app.statusOf('cake'), 'approved', 'the approval made on the phone was applied');
  assert.equal(await app.statusOf('drill'), 'dismissed', 'the computer\'s later decision stands');
  await page.waitForSelector('#copynote', { state: 'hidden' });
});

test('the Phone panel at the computer: the switch, the link on the same Wi‑Fi, Copy link and New link', async (t) => {
  const app = new App(FIXTURE, {
    view: 'calendar',
    prepare: async (a) => {
      fs.copyFileSync(FAKE_TAILSCALE, path.join(a.dir, 'bin', 'tailscale'));
      fs.chmodSync(path.join(a.dir, 'bin', 'tailscale'), 0o755);
    },
  });
  t.after(() => app.close());
  await app.start();
  const { page } = app;
  await app.context.grantPermissions(['clipboard-read', 'clipboard-write']);
  const sw = page.locator('#phone .sw');
  await sw.waitFor();
  assert.equal(await page.locator('#phone .sw .sl').textContent(), 'Open on my phone');
  assert.equal(await page.locator('#phone .sw .sx').textContent(),
    'Anywhere, and with this computer off. Only a phone that has opened the link below can read or change anything.');
  assert.equal(await sw.getAttribute('aria-checked'), 'false');
  assert.equal(await page.locator('#phone .ph-link').count(), 0, 'off, the switch is all there is');

  let seen = (await app.toasts()).length;
  await sw.click();
  await app.waitForToast('On. Open the link on your phone.', { from: seen });
  const key = () => JSON.parse(fs.readFileSync(path.join(app.dir, 'data', 'phone.json'), 'utf8')).key;
  // With the certificate the only link is the https one under the Tailscale name.
  await page.waitForFunction((name) => document.querySelector('#phone .ph-link')?.textContent.startsWith(`https://${name}:`), TAILSCALE_NAME, { timeout: 30_000 });
  assert.equal(await page.locator('#phone .ph-note').textContent(),
    'On the same Wi\u2011Fi, this link is live and can do everything, including editing events:');
  const first = await page.locator('#phone .ph-link').textContent();
  assert.match(first, new RegExp(`^https://${TAILSCALE_NAME.replace(/\./g, '\\.')}:87(8[89]|9\\d)/\\?k=${key()}$`));

  seen = (await app.toasts()).length;
  await page.click('#phone [data-phone="copy"]');
  await app.waitForToast('Copied — paste it into your phone’s browser.', { from: seen });
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), first);

  seen = (await app.toasts()).length;
  await page.click('#phone [data-phone="reset"]');
  await app.waitForToast('New link. Any phone already signed in has to open it again.', { from: seen });
  await page.waitForFunction((old) => { const now = document.querySelector('#phone .ph-link')?.textContent; return now && now !== old; }, first);
  assert.ok((await page.locator('#phone .ph-link').textContent()).endsWith(`?k=${key()}`), 'the new link carries the new key');

  seen = (await app.toasts()).length;
  await page.click('#phone .sw');
  await app.waitForToast('Off. Phones can’t reach it now.', { from: seen });
  await page.waitForFunction(() => !document.querySelector('#phone .ph-link') && document.querySelector('#phone .sw').getAttribute('aria-checked') === 'false');
});

// Not a timed test: bench/phone_copy_bench.sh sets FERROWIN_COPY_BENCH to the number of pending items and
// reads the figures this prints. Without it the case is skipped.
test('figures: the phone page drawn from the copy with the computer unreachable', async (t) => {
  const count = Number(process.env.FERROWIN_COPY_BENCH || 0);
  if (!count) { t.skip('run by bench/phone_copy_bench.sh'); return; }
  if (skipWithoutNamespace(t)) return;
  const app = new PhoneApp({ bulk: { count } }, { tls: true });
  t.after(() => app.close());
  await app.start();
  await app.openPhone();
  const { page } = app;
  const kept = () => page.evaluate(async () => !!navigator.serviceWorker.controller && !!(await caches.match('/__copy/snapshot')));
  for (const deadline = Date.now() + 60_000; !(await kept()); await sleep(200)) {
    if (Date.now() > deadline) throw new Error('the phone never kept a copy');
  }
  await app.stopServer();
  const times = [];
  for (let i = 0; i < 7; i += 1) {
    const started = Date.now();
    await page.reload();
    // The month it opens on, then the list to review drawn whole.
    await app.waitForMonth();
    await page.evaluate(() => document.getElementById('nav-m').click());
    await page.waitForFunction((n) => document.querySelectorAll('#feed .row').length >= n, count, { timeout: 60_000 });
    times.push(Date.now() - started);
  }
  times.sort((a, b) => a - b);
  console.log(`# copy_month_and_list_ms median=${times[3]} min=${times[0]} max=${times[6]} items=${count}`);
});

// The phone's copy of Ferrowin, as a service worker (registered by offline.js, only on a phone that
// reached the page over HTTPS). Everything goes to the computer first. While the computer answers,
// the worker keeps the page, its files and the last snapshot; when it cannot be reached, the page's
// reads are answered from that copy, a decision or a done tick is kept here and answered `queued`,
// and the kept changes go to the computer through /api/sync as soon as it answers again. The
// computer's own later decisions win: a change it contradicts comes back as a conflict and is dropped.
"use strict";

const CACHE = "ferrowin-copy-v1";
const PAGE = "/";                        // the page, whatever its query (the link's key) said
const SNAPSHOT = "/__copy/snapshot";     // the last snapshot, as the computer sent it
const QUEUE = "/__copy/queue";           // the changes made while the computer was away, in order
const FILES = ["/static/hub.css?v=4", "/static/hub.js?v=4", "/static/hub-common.js", "/static/motion.js",
  "/static/offline.js", "/static/icon-180.png", "/static/icon-512.png"];
const WAIT_MS = 5000;                    // a computer that is off may never answer at all
const RETRY_MS = 2000;                   // how often the computer is asked again while it is away
const FRESH_MS = 10 * 60 * 1000;         // a snapshot older than this is taken again even if nothing moved
const NEEDS_COMPUTER = "This needs your computer, and it can’t be reached right now.";

let away = false;        // the computer did not answer the last time it was asked
let lastTry = 0;
let taking = null;       // the snapshot being taken
let syncing = null;      // the changes being sent
let memo = null;         // {snapshot} as last read from the cache

self.addEventListener("install", (event) => {
  event.waitUntil((async () => {
    const cache = await caches.open(CACHE);
    // What can be fetched now is kept; the page is kept again by every navigation that reaches the computer.
    const keepOne = (file, key) => fetch(file, {cache: "no-store"}).then((r) => (r.ok ? cache.put(key, r) : null)).catch(() => null);
    await Promise.all([keepOne(PAGE, PAGE), ...FILES.map((file) => keepOne(file, file))]);
    await self.skipWaiting();
  })());
});
self.addEventListener("activate", (event) => event.waitUntil(self.clients.claim()));

// ---- Kept values -------------------------------------------------------------------------------------
async function readJson(key) {
  const cache = await caches.open(CACHE);
  const hit = await cache.match(key);
  if (!hit) return null;
  try { return await hit.json(); } catch (e) { return null; }
}
async function writeJson(key, value) {
  const cache = await caches.open(CACHE);
  await cache.put(key, new Response(JSON.stringify(value), {headers: {"Content-Type": "application/json"}}));
}
async function snapshot() {
  if (!memo) memo = {snapshot: await readJson(SNAPSHOT)};
  return memo.snapshot;
}
// One change to the queue at a time: each step reads, changes and writes it whole.
let queueTurn = Promise.resolve();
function withQueue(step) {
  const turn = queueTurn.then(async () => {
    const queue = (await readJson(QUEUE)) || [];
    const result = await step(queue);
    await writeJson(QUEUE, queue);
    return result;
  });
  queueTurn = turn.catch(() => {});
  return turn;
}

// ---- Asking the computer -----------------------------------------------------------------------------
// A fetch that gives up after WAIT_MS; rejects when the computer gave no answer.
async function ask(request) {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), WAIT_MS);
  try {
    const answer = await fetch(request, {signal: controller.signal});
    away = false;
    return answer;
  } catch (e) {
    away = true;
    lastTry = Date.now();
    throw e;
  } finally {
    clearTimeout(timer);
  }
}
// Whether to ask the computer now: always while it answers, every RETRY_MS while it is away.
function worthAsking() { return !away || Date.now() - lastTry >= RETRY_MS; }

async function takeSnapshot() {
  if (taking) return taking;
  taking = (async () => {
    try {
      const answer = await ask(new Request("/api/snapshot", {cache: "no-store"}));
      if (!answer.ok) return;
      const value = await answer.json();
      if (!value || typeof value !== "object" || !value.answers) return;
      await writeJson(SNAPSHOT, value);
      memo = {snapshot: value};
    } catch (e) { /* kept as it was */ }
  })().finally(() => { taking = null; });
  return taking;
}

// The counters of a status answer, to tell whether the snapshot still shows what the computer has.
const countersOf = (status) => JSON.stringify(status && status.changes ? status.changes : null);
async function maybeRefresh(status) {
  const snap = await snapshot();
  const kept = snap && snap.answers && snap.answers["/api/status"];
  const old = !snap || Date.now() - Date.parse(snap.taken_at) > FRESH_MS;
  if (old || countersOf(kept) !== countersOf(status)) await takeSnapshot();
}

// Sends the kept changes; resolves true when the computer took them (or there were none).
async function syncNow() {
  if (syncing) return syncing;
  syncing = (async () => {
    const queue = (await readJson(QUEUE)) || [];
    if (!queue.length) return true;
    let answer;
    try {
      answer = await ask(new Request("/api/sync", {method: "POST", headers: {"Content-Type": "application/json"}, body: JSON.stringify({changes: queue.map(({title, ...change}) => change)})}));
    } catch (e) { return false; }
    if (!answer.ok) return false;
    let results = [];
    try { results = (await answer.json()).results || []; } catch (e) { return false; }
    const sent = new Set(queue.map((change) => change.id));
    await withQueue((now) => { for (let i = now.length - 1; i >= 0; i--) if (sent.has(now[i].id)) now.splice(i, 1); });
    await takeSnapshot();
    const told = results.map((result) => ({...result, change: queue.find((change) => change.id === result.id) || null}));
    for (const client of await self.clients.matchAll({type: "window"})) client.postMessage({type: "ferrowin-synced", results: told});
    return true;
  })().finally(() => { syncing = null; });
  return syncing;
}

// ---- The copy's answers ------------------------------------------------------------------------------
const json = (value) => new Response(JSON.stringify(value), {headers: {"Content-Type": "application/json", "X-Ferrowin-Copy": "1"}});
const copyOf = (value) => (value == null ? value : JSON.parse(JSON.stringify(value)));

function kindOf(snap, source) {
  for (const [kind, sources] of Object.entries(snap.kinds || {})) if (Array.isArray(sources) && sources.includes(source)) return kind;
  return "chat";
}
// Every item the snapshot holds, with the kept changes laid over them.
function itemsWith(snap, queue) {
  const all = [];
  for (const status of ["pending", "approved", "dismissed"]) {
    const answer = snap.answers["/api/items?status=" + status];
    if (!answer || answer.error) continue;
    for (const item of [].concat(answer.items || [], answer.past || [])) all.push({...copyOf(item), status});
  }
  const byKey = new Map(all.map((item) => [(item.source || "imessage") + ":" + item.guid, item]));
  for (const change of queue) {
    const item = byKey.get(change.source + ":" + change.guid);
    if (!item) continue;
    if (change.type === "decide") item.status = change.status;
    else if (change.type === "done") {
      item.scheduled = item.scheduled && typeof item.scheduled === "object" ? item.scheduled : {};
      item.scheduled.tasks = {...(item.scheduled.tasks || {}), done: change.done};
    }
  }
  return {all, byKey};
}
function localMidnight() { const d = new Date(); return new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime(); }
const dueOf = (item) => { const t = Date.parse(item.due_at); return isNaN(t) ? null : t; };
const isDone = (item) => !!(item.scheduled && item.scheduled.tasks && item.scheduled.tasks.done === true);

function counts(snap, all) {
  const base = {...((snap.answers["/api/items?status=pending"] || {}).counts || {})};
  const since = localMidnight();
  const out = {...base, pending: 0, approved: 0, dismissed: 0};
  for (const kind of Object.keys(snap.kinds || {})) out["pending_" + kind] = 0;
  let open = 0, done = 0;
  for (const item of all) {
    out[item.status] = (out[item.status] || 0) + 1;
    const kind = kindOf(snap, item.source);
    if (item.status === "pending") {
      const due = dueOf(item);
      if (due == null || due >= since) out["pending_" + kind] = (out["pending_" + kind] || 0) + 1;
    }
    if (item.status === "approved" && kind === "school") { if (isDone(item)) done++; else open++; }
  }
  out.pending = Object.keys(snap.kinds || {}).reduce((sum, kind) => sum + (out["pending_" + kind] || 0), 0);
  if ("school_open" in base || open) out.school_open = open;
  if ("school_done" in base || done) out.school_done = done;
  return out;
}

function itemsAnswer(snap, queue, url) {
  const status = url.searchParams.get("status") || "pending";
  const kind = url.searchParams.get("kind") || "";
  const path = "/api/items?status=" + status + (kind ? "&kind=" + kind : "");
  if (!queue.length && snap.answers[path]) return snap.answers[path];
  const {all} = itemsWith(snap, queue);
  const listed = all.filter((item) => item.status === status && (!kind || !snap.kinds[kind] || kindOf(snap, item.source) === kind));
  // Undated last, then by due time; the order the computer gave is kept among equals.
  listed.sort((a, b) => { const x = dueOf(a), y = dueOf(b); return x == null ? (y == null ? 0 : 1) : y == null ? -1 : x - y; });
  const since = localMidnight();
  const split = status === "pending";
  const items = [], past = [];
  for (const item of listed) (split && dueOf(item) != null && dueOf(item) < since ? past : items).push(item);
  return {items, past, counts: counts(snap, all)};
}

function eventsAnswer(snap, queue) {
  const data = copyOf(snap.events && snap.events.data) || {error: NEEDS_COMPUTER};
  if (!queue.length || !Array.isArray(data.items)) return data;
  // Items on the calendar view follow the kept changes too.
  const {byKey} = itemsWith(snap, queue);
  data.items = data.items.map((item) => {
    const now = byKey.get((item.source || "imessage") + ":" + item.guid);
    return now ? {...item, status: now.status, scheduled: now.scheduled} : item;
  }).filter((item) => item.status !== "dismissed");
  return data;
}

async function fromCopy(request, url) {
  const snap = await snapshot();
  if (!snap || !snap.answers) return null;
  const queue = (await readJson(QUEUE)) || [];
  const path = url.pathname;
  if (request.method !== "GET") return postFromCopy(snap, queue, request, path);
  if (path === "/api/status") {
    const status = copyOf(snap.answers["/api/status"]) || {};
    status.copy = {taken_at: snap.taken_at, waiting: queue.length};
    return json(status);
  }
  if (path === "/api/items") return json(itemsAnswer(snap, queue, url));
  if (path === "/api/calendar/events") return json(eventsAnswer(snap, queue));
  const kept = snap.answers[path + url.search] || snap.answers[path];
  if (kept !== undefined) return json(kept);
  if (path === "/api/focus") return json({});
  return json({error: NEEDS_COMPUTER});
}

async function postFromCopy(snap, queue, request, path) {
  let body = {};
  try { body = await request.clone().json(); } catch (e) { /* an empty body */ }
  const source = String(body.source || "imessage"), guid = String(body.guid || "");
  const {byKey} = itemsWith(snap, queue);
  const item = byKey.get(source + ":" + guid);
  if (path === "/api/task") {
    const detail = snap.details && snap.details[source + ":" + guid];
    if (!detail) return json({error: "That item is no longer here."});
    return json({...detail, status: item ? item.status : detail.status, scheduled: item ? item.scheduled : detail.scheduled});
  }
  if (path === "/api/context") return json({messages: []});
  if (path === "/api/decide") {
    if (!item) return json({ok: false});
    const was = item.status;
    await keep({type: "decide", source, guid, status: String(body.status), unschedule: body.unschedule === true, title: titleOf(item)}, was);
    return json({ok: true, queued: true, was});
  }
  if (path === "/api/task-done") {
    if (!item) return json({error: "That item is no longer here."});
    const done = body.done === true;
    await keep({type: "done", source, guid, done, title: titleOf(item)}, isDone(item));
    return json({ok: true, queued: true, done});
  }
  return json({error: NEEDS_COMPUTER});
}

// The item's name in the words the page says after a sync; it stays on the phone.
const titleOf = (item) => String(item.title || (item.source === "gmail" && item.thread) || item.who || item.sender || "");

// Keeps a change. A second change to the same item replaces the first but keeps what the phone saw
// before either, and a change that brings the item back to that leaves nothing to send.
function keep(change, seen) {
  return withQueue((queue) => {
    const at = queue.findIndex((c) => c.type === change.type && c.source === change.source && c.guid === change.guid);
    const base = at >= 0 ? queue[at].base : seen;
    if (at >= 0) queue.splice(at, 1);
    const wanted = change.type === "decide" ? change.status : change.done;
    if (wanted === base) return;
    queue.push({id: "c" + Date.now().toString(36) + Math.random().toString(36).slice(2, 8), ...change, base});
  });
}

// ---- The fetch handler -------------------------------------------------------------------------------
async function answer(event) {
  const request = event.request;
  const url = new URL(request.url);
  const api = url.pathname.startsWith("/api/");
  const navigation = request.mode === "navigate";
  const hasQueue = api && ((await readJson(QUEUE)) || []).length > 0;
  if (worthAsking()) {
    try {
      // Nothing the computer answers is shown before the changes kept here have reached it.
      if (hasQueue && !(await syncNow())) throw new Error("the computer is away");
      const live = await ask(request.clone());
      if (navigation && live.ok) {
        const cache = await caches.open(CACHE);
        await cache.put(PAGE, live.clone());
      } else if (url.pathname === "/api/status" && live.ok) {
        const status = await live.clone().json().catch(() => null);
        if (status && !status.error) event.waitUntil(maybeRefresh(status));
      } else if (!api && live.ok && request.method === "GET") {
        const cache = await caches.open(CACHE);
        await cache.put(request, live.clone());
      }
      return live;
    } catch (e) {
      // Offline now; the copy answers below.
    }
  }
  if (navigation) return (await caches.match(PAGE)) || Response.error();
  if (api) return (await fromCopy(request, url)) || Response.error();
  return (await caches.match(request)) || (await caches.match(url.pathname)) || Response.error();
}

self.addEventListener("fetch", (event) => {
  const url = new URL(event.request.url);
  if (url.origin !== self.location.origin) return;
  // A request the computer must answer itself (the worker's own file, the copy's keys) goes straight on.
  if (url.pathname === "/sw.js" || url.pathname.startsWith("/__copy/")) return;
  if (event.request.method !== "GET" && !url.pathname.startsWith("/api/")) return;
  event.respondWith(answer(event));
});

self.addEventListener("message", (event) => {
  if (event.data && event.data.type === "ferrowin-sync") event.waitUntil(syncNow());
});

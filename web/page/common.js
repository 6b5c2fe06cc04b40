"use strict";
// Helpers every part uses: elements, values from answers, requests (hub-common.js, shared with the hub's
// scripts), animation, times in the reader's words, and browser-local storage.
Ferrowin.part("common", {
  uses: {hubCommon: ["esc", "Offline", "request"]},
  offers: ["store", "keep", "$", "esc", "text", "num", "EASE", "Offline", "request", "get", "post", "keyOf", "decode", "anim", "finished",
    "parseTime", "dayKey", "dayLabelOf", "dayLabel", "warmFormats", "clock", "format", "longDate", "shortDay", "rel", "age", "DAY_MS"],
}, (use) => {
  const {esc, Offline, request} = use.hubCommon;
  const $ = (id) => document.getElementById(id);
  const text = (value) => (typeof value === "string" ? value : value == null ? "" : String(value));
  const num = (value) => (typeof value === "number" && isFinite(value) ? value : null);
  const reducedMotion = matchMedia("(prefers-reduced-motion: reduce)");
  const EASE = [0.22, 1, 0.36, 1];

  // A GET; `options.withText` resolves with {body, raw}, the answer's text too (so an unchanged answer
  // need not be drawn again), and `options.list` lets the answer be a list.
  const get = (url, options) => request(url, undefined, !!(options && options.withText), !!(options && options.list));
  const post = (url, body) => request(url, {method: "POST", headers: {"Content-Type": "application/json"}, body: JSON.stringify(body || {})});

  // An item's key in every map and list of the page: its source and guid.
  const keyOf = (source, guid) => text(source || "imessage") + " " + text(guid);
  function decode(key) { const i = key.indexOf(" "); return {source: key.slice(0, i), guid: key.slice(i + 1)}; }

  function anim(target, frames, options) {
    if (!window.Motion || typeof window.Motion.animate !== "function" || reducedMotion.matches) return null;
    try { return window.Motion.animate(target, frames, options); } catch (e) { return null; }
  }
  // Whatever the library hands back (a promise, a thenable or controls with `finished`), waited on safely.
  const finished = (animation) => (animation ? Promise.resolve(animation.finished || animation).catch(() => {}) : Promise.resolve());

  // ---- Time ---------------------------------------------------------------------------------------
  const DAY_MS = 86400000;
  // A date and time written without an offset is UTC, as the server reads it (the browser alone would
  // take it as local time and put the item on another day than the server's lists do).
  const NO_OFFSET = /^\d{4}-\d{2}-\d{2}[T ]\d{2}:\d{2}(:\d{2}(\.\d+)?)?$/;
  function parseTime(value) {
    if (typeof value !== "string" || !value) return null;
    const t = Date.parse(NO_OFFSET.test(value) ? value.replace(" ", "T") + "Z" : value);
    return isNaN(t) ? null : t;
  }
  function dayKey(time) {
    const d = new Date(time);
    return new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
  }
  // Whole local calendar days from today to the day of `time` (DST-safe: rounds the 23/25-hour days).
  const daysFromToday = (time) => Math.round((dayKey(time) - dayKey(Date.now())) / DAY_MS);
  function dayLabelOf(key) {
    const d = Math.round((key - dayKey(Date.now())) / DAY_MS);
    // `relative`: the label is a word for the day rather than its name and date.
    if (d === 0) return {label: "Today", near: true, relative: true};
    if (d === 1) return {label: "Tomorrow", near: true, relative: true};
    if (d === -1) return {label: "Yesterday", near: false, relative: true};
    const label = FMT.day.format(key);
    return {label, near: d >= 1 && d <= 7};
  }
  const dayLabel = (key) => dayLabelOf(key).label;
  // Formatters are made once, on first use: a list of two thousand rows formats six thousand dates, and
  // making one loads the locale's data, which is better done while the first answers are on their way.
  const FORMATS = {
    day: {weekday: "long", month: "short", day: "numeric"},
    clock: {hour: "numeric", minute: "2-digit"},
    long: {weekday: "long", month: "long", day: "numeric", hour: "numeric", minute: "2-digit"},
    short: {month: "short", day: "numeric"},
    dayLong: {weekday: "long", month: "long", day: "numeric"},
    dayShort: {weekday: "short", month: "short", day: "numeric"},
    monthYear: {month: "long", year: "numeric"},
    weekday: {weekday: "short"},
  };
  const FMT = {};
  for (const name of Object.keys(FORMATS)) {
    Object.defineProperty(FMT, name, {get() {
      const format = new Intl.DateTimeFormat(undefined, FORMATS[name]);
      Object.defineProperty(FMT, name, {value: format});
      return format;
    }, configurable: true});
  }
  // Makes the list's formatters now, for a start-up that has requests in flight.
  function warmFormats() { void FMT.clock; void FMT.day; void FMT.short; }
  const clock = (time) => FMT.clock.format(time);
  // A time in one of the named forms above ("dayLong": "Monday, March 9"; "dayShort": "Mon, Mar 9";
  // "monthYear": "March 2026"; "weekday": "Mon"; "day": "Monday, Mar 9").
  const format = (name, time) => FMT[name].format(time);
  const longDate = (time) => FMT.long.format(time);
  const shortDate = (time) => FMT.short.format(time);
  const shortDays = new Map();
  function shortDay(time) {
    const key = dayKey(time);
    let label = shortDays.get(key);
    if (label === undefined) shortDays.set(key, (label = esc(shortDate(time))));
    return label;
  }

  function rel(time, known) {
    const d = daysFromToday(time);
    if (!known) {
      if (d < 0) return {text: d === -1 ? "yesterday" : -d + "d ago", tone: "late"};
      if (d === 0) return {text: "today", tone: "soon"};
      if (d === 1) return {text: "tomorrow", tone: "soon"};
      return {text: "in " + d + "d", tone: "plain"};
    }
    const m = Math.round((time - Date.now()) / 60000);
    if (m < -1440) return {text: Math.round(-m / 1440) + "d ago", tone: "late"};
    if (m < -60) return {text: Math.round(-m / 60) + "h ago", tone: "late"};
    if (m < -5) return {text: -m + "m ago", tone: "late"};
    if (m <= 5) return {text: "now", tone: "now"};
    if (m < 60) return {text: "in " + m + "m", tone: "soon"};
    if (m < 1440) return {text: "in " + Math.round(m / 60) + "h", tone: m < 180 ? "soon" : "plain"};
    return {text: d === 1 ? "tomorrow" : "in " + d + "d", tone: "plain"};
  }
  function age(iso) {
    const t = parseTime(iso);
    if (t == null) return "—";
    const m = (Date.now() - t) / 60000;
    if (m < 1) return "just now";
    if (m < 60) return Math.floor(m) + "m ago";
    if (m < 60 * 24) return Math.round(m / 60) + "h ago";
    return Math.round(m / 1440) + "d ago";
  }

  // ---- Browser-local storage (JSON values; a failure to read or write gives the default) ----------
  function store(key, fallback) {
    try {
      const raw = localStorage.getItem(key);
      return raw == null ? fallback : JSON.parse(raw);
    } catch (e) {
      return fallback;
    }
  }
  function keep(key, value) {
    try { localStorage.setItem(key, JSON.stringify(value)); } catch (e) { /* private mode: the default next time */ }
  }

  return {
    store, keep,
    $, esc, text, num, EASE, Offline, request, get, post, keyOf, decode, anim, finished,
    parseTime, dayKey, dayLabelOf, dayLabel, warmFormats, clock, format, longDate, shortDay, rel, age, DAY_MS,
  };
});

"use strict";
// The calendar view: a month of Google Calendar events and this system's own dated items together, in
// layers that can be hidden and coloured (remembered in this browser), drawn from one answer of
// /api/calendar/events per month. What is drawn for a day lives here; the day's agenda and an event's
// detail are drawn by the agenda part, the editor by the editor part.
Ferrowin.part("calendar", {
  uses: {
    common: ["$", "esc", "text", "EASE", "anim", "get", "parseTime", "dayKey", "clock", "format", "store", "keep"],
    toast: ["toast", "guard"],
    agenda: ["refresh", "open", "renderDay"],
    lists: ["showsCalendar"],
    input: ["onClick"],
    editor: ["editEvent"],
  },
  offers: ["renderMonth", "calLoading", "enter", "markDay", "item", "dayEntries", "colorOf", "layerName", "timeLine", "eventsUrl", "entry", "findEvent", "cleanAnswer", "data", "selectedDay", "holds", "setFresh"],
}, (use) => {
  const {$, esc, text, EASE, anim, get, parseTime, dayKey, clock, format, store, keep} = use.common;
  const {toast, guard} = use.toast;

  const LAYERS = [
    {key: "pend-chat", name: "Waiting · Messages", color: "#f2b98b"},
    {key: "pend-mail", name: "Waiting · Mail", color: "#e8a0d0"},
    {key: "approved", name: "Approved, not added", color: "#7cc79b"},
    {key: "added", name: "Added by Ferrowin", color: "#3fa66f"},
  ];
  const UNKNOWN_COLOR = "#868f97";
  const HOUR_MS = 3600000;

  const V = {
    month: firstOfMonth(Date.now()),  // calMonth: the first day of the month shown
    day: null,                        // calDay: the selected day's local-midnight key
    data: null,                       // calData: the last answer
    fresh: false,                     // calFresh: the next fetch bypasses the server's caches
    index: new Map(),                 // entry key -> entry, for the answer drawn
    byDay: new Map(),                 // day key -> its entries, every layer, in drawing order
    range: [0, 0],                    // the grid's first day and the day after its last
    token: 0,                         // the newest fetch; older answers are dropped
    drawn: "",                        // what the grid on screen was drawn from
    arriving: true,                   // the next draw is the first since the view opened
    hidden: new Set(strings(store("frw.hidden", []))),
    colors: store("frw.colors", {}),
  };
  if (!V.colors || typeof V.colors !== "object" || Array.isArray(V.colors)) V.colors = {};

  function strings(value) { return Array.isArray(value) ? value.filter((v) => typeof v === "string") : []; }
  function firstOfMonth(time) { const d = new Date(time); return new Date(d.getFullYear(), d.getMonth(), 1); }
  const addDays = (date, n) => new Date(date.getFullYear(), date.getMonth(), date.getDate() + n);
  const pad = (n) => String(n).padStart(2, "0");
  // A local time as ISO 8601 with this browser's offset ("2026-03-08T00:00:00-05:00").
  function isoLocal(time) {
    const d = new Date(time), off = -d.getTimezoneOffset();
    return d.getFullYear() + "-" + pad(d.getMonth() + 1) + "-" + pad(d.getDate()) + "T" + pad(d.getHours()) + ":" + pad(d.getMinutes()) + ":" +
      pad(d.getSeconds()) + (off < 0 ? "-" : "+") + pad(Math.floor(Math.abs(off) / 60)) + ":" + pad(Math.abs(off) % 60);
  }
  // A "YYYY-MM-DD" date as the local midnight that starts it, or null.
  function localDate(value) {
    const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text(value));
    return m ? new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3])).getTime() : null;
  }
  // The events route for a range; `options.fresh` asks the server to read Google again rather than its cache.
  const eventsUrl = (from, to, options) => "/api/calendar/events?from=" + encodeURIComponent(isoLocal(from)) + "&to=" + encodeURIComponent(isoLocal(to)) +
    (options && options.fresh ? "&fresh=1" : "");

  // ---- Entries ------------------------------------------------------------------------------------
  const objects = (list) => (Array.isArray(list) ? list.filter((x) => x && typeof x === "object" && !Array.isArray(x)) : []);
  // An answer as the view reads it, whatever the server sent.
  function cleanAnswer(body) {
    return {calendar: text(body.calendar) || "mac", error: text(body.error), calendars: objects(body.calendars).filter((c) => text(c.id)),
      events: objects(body.events).filter((e) => text(e.id)), items: objects(body.items).filter((i) => text(i.guid))};
  }
  function eventEntry(ev) {
    const cal = text(ev.calendar) || "primary", allDay = ev.all_day === true;
    const start = allDay ? localDate(ev.start) : parseTime(ev.start);
    if (start == null) return null;
    let end = allDay ? localDate(ev.end) : parseTime(ev.end);
    if (end == null || end <= start) end = allDay ? addDays(new Date(start), 1).getTime() : start + HOUR_MS;
    return {kind: ev.mine === true ? "mine" : "event", layer: ev.mine === true ? "added" : "g:" + cal, title: text(ev.title) || "(no title)",
      start, end, allDay, key: "e:" + cal + ":" + text(ev.id), event: ev};
  }
  function itemEntry(item, answer) {
    const start = parseTime(item.start);
    if (start == null) return null;
    const onCalendar = item.on_calendar === true;
    // Its event is drawn instead, where the answer holds it.
    if (onCalendar && answer.calendar !== "mac" && !answer.error) return null;
    const pending = item.status === "pending";
    const layer = pending ? (item.kind === "mail" ? "pend-mail" : "pend-chat") : onCalendar ? "added" : "approved";
    const end = parseTime(item.end);
    return {kind: pending ? "pend" : "mine", layer, title: text(item.title) || text(item.who) || "(no title)", start,
      end: end != null && end > start ? end : start + HOUR_MS, allDay: item.time_known !== true, key: "i:" + text(item.source || "imessage") + ":" + text(item.guid),
      guid: text(item.guid), source: text(item.source) || "imessage", status: text(item.status), on_calendar: onCalendar, who: text(item.who)};
  }
  // Files an entry under every day of the range it belongs to.
  function file(byDay, entry, range) {
    if (!entry.allDay || entry.event == null) {
      const day = dayKey(entry.start);
      if (day >= range[0] && day < range[1]) (byDay.get(day) || byDay.set(day, []).get(day)).push(entry);
      return;
    }
    for (let d = new Date(Math.max(dayKey(entry.start), range[0])); d.getTime() < entry.end && d.getTime() < range[1]; d = addDays(d, 1)) {
      const day = d.getTime();
      (byDay.get(day) || byDay.set(day, []).get(day)).push(entry);
    }
  }
  const order = (a, b) => (a.allDay !== b.allDay ? (a.allDay ? -1 : 1) : a.start - b.start);
  // The index and the days of an answer for the grid's range.
  function index(answer, range) {
    const byDay = new Map(), keyed = new Map();
    for (const entry of answer.events.map(eventEntry).concat(answer.items.map((i) => itemEntry(i, answer)))) {
      if (!entry || keyed.has(entry.key)) continue;
      keyed.set(entry.key, entry);
      file(byDay, entry, range);
    }
    for (const list of byDay.values()) list.sort(order);
    return {byDay, keyed};
  }
  // The entries of one day of an answer (`all`: hidden layers too), the day's own index when not the grid's.
  function dayEntries(answer, day, all) {
    const range = [day, addDays(new Date(day), 1).getTime()];
    const list = answer === V.data && day >= V.range[0] && day < V.range[1] ? V.byDay.get(day) || [] : index(answer, range).byDay.get(day) || [];
    return all ? list.slice() : list.filter((e) => !V.hidden.has(e.layer));
  }

  // ---- Layers -------------------------------------------------------------------------------------
  // A colour as the page draws it: "#" and hex digits only, so no text from an answer or from storage
  // reaches a style as anything but a colour.
  const colour = (value, fallback) => (typeof value === "string" && /^#[0-9a-f]{3,8}$/i.test(value) ? value : fallback);
  function layers() {
    const google = V.data ? V.data.calendars.map((c) => ({key: "g:" + text(c.id), name: text(c.name) || "Calendar", color: colour(c.color, UNKNOWN_COLOR)})) : [];
    return LAYERS.concat(google);
  }
  function layerOf(key) { return layers().find((l) => l.key === key) || null; }
  // A layer's name; a Google calendar the answer does not list is "Google Calendar".
  function layerName(key) { const l = layerOf(key); return l ? l.name : "Google Calendar"; }
  function colorOf(entry) {
    const l = layerOf(entry.layer);
    return colour(V.colors[entry.layer], colour(entry.event && entry.event.color, l ? l.color : UNKNOWN_COLOR));
  }
  const layerColor = (l) => colour(V.colors[l.key], l.color);
  // Google's own choice of which calendars show is taken the first time a calendar is seen; then it is the user's.
  function adoptVisibility(answer) {
    const seen = new Set(strings(store("frw.seenCals", [])));
    let changed = false;
    for (const c of answer.calendars) {
      const id = text(c.id);
      if (seen.has(id)) continue;
      seen.add(id); changed = true;
      if (c.listed === true && c.shown === false) V.hidden.add("g:" + id);
    }
    if (changed) { keep("frw.seenCals", [...seen]); keep("frw.hidden", [...V.hidden]); }
  }
  const hex = (color) => (/^#[0-9a-f]{6}$/i.test(color) ? color : UNKNOWN_COLOR);
  function layerBarHtml() {
    const pills = layers().map((l) => {
      const off = V.hidden.has(l.key), color = layerColor(l);
      return '<div class="layer' + (off ? " off" : "") + '" role="button" tabindex="0" data-action="layer" data-layer="' + esc(l.key) + '" title="' + layerTip(off) +
        '"><label class="swatch" style="--c:' + esc(color) + '"><input type="color" tabindex="-1" value="' + esc(hex(color)) + '" data-layer-color="' + esc(l.key) +
        '" aria-label="Colour of ' + esc(l.name) + '"></label><span class="ln">' + esc(l.name) + "</span></div>";
    });
    pills.push('<button class="layer all" data-action="cal" data-cal="showall"' + (V.hidden.size ? "" : " hidden") + ">Show all</button>");
    const first = V.data && V.data.calendars[0];
    // Offered only when Google answered: a calendar list that could not be read for another reason says nothing of the grant.
    if (V.data && V.data.calendar !== "mac" && !V.data.error && first && first.listed === false) {
      pills.push('<button class="layer add mac-only" data-action="account" data-acc="reconnect" data-provider="google" title="Reconnect to let Ferrowin see the names and colours of your calendars">+ all my calendars</button>');
    }
    return pills.join("");
  }
  const layerTip = (off) => (off ? "Click to show · double-click to show only this" : "Click to hide · double-click to show only this");
  // Every layer change is kept and repaints from the stored answer, without a request.
  function layersChanged() {
    keep("frw.hidden", [...V.hidden]);
    const bar = $("feed").querySelector(".layers");
    if (bar) {
      for (const pill of bar.querySelectorAll(".layer[data-layer]")) {
        const off = V.hidden.has(pill.dataset.layer);
        pill.classList.toggle("off", off);
        pill.title = layerTip(off);
      }
      const all = bar.querySelector('[data-cal="showall"]');
      if (all) all.hidden = V.hidden.size === 0;
    }
    repaintCells();
    use.agenda.refresh();
  }
  function toggleLayer(key) { if (V.hidden.has(key)) V.hidden.delete(key); else V.hidden.add(key); layersChanged(); }
  function soloLayer(key) { V.hidden = new Set(layers().map((l) => l.key).filter((k) => k !== key)); layersChanged(); }
  function showAll() { V.hidden.clear(); layersChanged(); }
  function recolor(input) {
    if (colour(input.value, null) == null) return;
    V.colors[input.dataset.layerColor] = input.value;
    keep("frw.colors", V.colors);
    const swatch = input.closest(".swatch");
    if (swatch) swatch.style.setProperty("--c", input.value);
    repaintCells();
    use.agenda.refresh();
  }

  // ---- Drawing ------------------------------------------------------------------------------------
  // The short time of a chip: "3pm", "10:30am" in an English locale.
  const chipTime = (time) => clock(time).replace(":00", "").replace(/\s/g, "").toLowerCase();
  // "Monday, Mar 9 · 3:00 PM – 4:00 PM", "Monday, Mar 9 · All day", or "Monday, Mar 9 – Wednesday, Mar 11".
  function timeLine(entry) {
    if (entry.allDay) {
      // A Google end date is the day after the last; an item's end is on its last day.
      const last = entry.event ? addDays(new Date(entry.end), -1).getTime() : entry.end;
      return dayKey(last) > dayKey(entry.start) ? format("day", entry.start) + " – " + format("day", last) : format("day", entry.start) + " · All day";
    }
    // An end at midnight closes the day before.
    if (dayKey(entry.end - 1) > dayKey(entry.start)) return format("day", entry.start) + " · " + clock(entry.start) + " – " + format("day", entry.end) + " · " + clock(entry.end);
    return format("day", entry.start) + " · " + clock(entry.start) + " – " + clock(entry.end);
  }
  // A month holds hundreds of chips: each is kept small, and its tooltip is written when the pointer first reaches it.
  // Chips take their colour from a class per colour (written into #cal-colors), not from a style of their
  // own, so the browser styles hundreds of them as a few.
  function chipHtml(entry, palette) {
    const color = colorOf(entry), title = esc(entry.title);
    let n = palette.get(color);
    if (n === undefined) palette.set(color, (n = palette.size));
    const start = '<div role="button" tabindex="0" class="k' + n + ' ce ', attrs = '" data-action="chip" data-key="' + esc(entry.key) + '">';
    if (entry.kind === "pend") return start + "pend" + attrs + (entry.allDay ? "" : "<b>" + chipTime(entry.start) + "</b> ") + title + "</div>";
    if (entry.allDay) return start + "bar" + attrs + title + "</div>";
    return start + "timed" + attrs + '<b>' + chipTime(entry.start) + "</b> " + title + "</div>";
  }
  // The 42 cells, and the colour classes their chips use.
  function cellsHtml() {
    const today = dayKey(Date.now()), month = V.month.getMonth(), palette = new Map();
    let html = "";
    for (let i = 0, d = new Date(V.range[0]); i < 42; i++, d = addDays(d, 1)) {
      const key = d.getTime();
      const chips = (V.byDay.get(key) || []).filter((e) => !V.hidden.has(e.layer)).map((e) => chipHtml(e, palette)).join("");
      html += '<div class="cell' + (d.getMonth() !== month ? " out" : "") + (key === today ? " today" : "") + (key === V.day ? " sel" : "") +
        '" data-action="day" data-day="' + key + '"><div class="dn"><span>' + d.getDate() + '</span></div><div class="ces">' + chips + "</div></div>";
    }
    let css = "";
    for (const [color, n] of palette) css += ".cal .k" + n + "{--c:" + color + "}";
    return {html, css};
  }
  function repaintCells() {
    const cells = $("feed").querySelector(".cal .cells");
    if (!cells) return;
    const {html, css} = cellsHtml();
    $("cal-colors").textContent = css;
    cells.innerHTML = html;
  }
  function monthHtml() {
    const sunday = new Date(2023, 0, 1), cells = cellsHtml();
    const heads = Array.from({length: 7}, (_, i) => '<div class="wd">' + esc(format("weekday", addDays(sunday, i))) + "</div>").join("");
    return '<div class="cal"><div class="cal-bar"><h2 class="cal-title">' + esc(format("monthYear", V.month)) + '</h2><div class="cal-nav">' +
      '<button class="btn sm" data-action="cal" data-cal="prev" aria-label="Previous month">‹</button><button class="btn sm" data-action="cal" data-cal="today">Today</button>' +
      '<button class="btn sm" data-action="cal" data-cal="next" aria-label="Next month">›</button></div></div><div class="layers">' + layerBarHtml() +
      '</div><style id="cal-colors">' + cells.css + '</style><div class="cal-grid"><div class="wds">' + heads + '</div><div class="cells">' + cells.html + "</div></div></div>";
  }
  function drawNextUp(answer) {
    const el = $("nextup");
    if (answer.error) el.innerHTML = '<span class="lead cal-error">' + esc(answer.error) + "</span>";
    else if (answer.calendar === "mac") el.innerHTML = '<span class="lead">Ferrowin’s items only — choose a Google calendar in the sidebar to see everything</span>';
    else el.innerHTML = '<span class="lead">Google Calendar · <b>' + esc(answer.calendar) + "</b></span>";
  }
  // The loading state: words and a spinner over a skeleton of a month.
  function calLoading() {
    $("feed").innerHTML = '<div class="cal cal-loading"><div class="cal-wait"><span class="hub-spin"></span>Loading your calendar…</div><div class="cells skel">' +
      '<div class="cell sk"></div>'.repeat(35) + "</div></div>";
  }
  const gridShown = () => !!$("feed").querySelector(".cal:not(.cal-loading)");

  // Draws the month (`direction` -1 or 1 after a month button, 0 for a redraw in place).
  async function renderMonth(direction) {
    direction = direction || 0;
    if (!gridShown()) calLoading();
    else if (direction || V.arriving) $("nextup").textContent = "Loading…";
    const start = addDays(V.month, -V.month.getDay()), end = addDays(start, 42);
    // A fresh read is asked for until one has answered: a redraw that starts meanwhile (and so drops the
    // fresh answer as older) asks for one too.
    const fresh = V.fresh;
    const url = eventsUrl(start, end, {fresh});
    const mine = ++V.token;
    return guard(async () => {
      const {body, raw} = await get(url, {withText: true});
      if (fresh) V.fresh = false;
      if (mine !== V.token || !use.lists.showsCalendar()) return;
      const stamp = raw + "|" + start.getTime() + "|" + dayKey(Date.now());
      // The ten-second poll mostly finds the same answer: the month on screen stays as it is.
      if (stamp === V.drawn && !direction && !V.arriving && gridShown()) return;
      const answer = cleanAnswer(body);
      adoptVisibility(answer);
      V.data = answer;
      V.range = [start.getTime(), end.getTime()];
      const {byDay, keyed} = index(answer, V.range);
      V.byDay = byDay; V.index = keyed; V.drawn = stamp;
      drawNextUp(answer);
      $("feed").innerHTML = monthHtml();
      animateIn(direction);
      V.arriving = false;
      use.agenda.refresh();
    });
  }
  function animateIn(direction) {
    const feed = $("feed");
    if (direction) { anim(feed.querySelector(".cells"), {x: [28 * direction, 0], opacity: [0.4, 1]}, {duration: 0.3, ease: EASE}); return; }
    if (V.arriving && window.Motion && typeof window.Motion.stagger === "function") {
      anim(feed.querySelectorAll(".cells .cell"), {opacity: [0, 1]}, {duration: 0.3, ease: EASE, delay: window.Motion.stagger(0.006)});
    }
  }
  // One month back or on (`step` -1, 1), or to this month (0); the grid slides in from where it came.
  function moveMonth(step) {
    const was = V.month.getTime();
    V.month = step ? new Date(V.month.getFullYear(), V.month.getMonth() + step, 1) : firstOfMonth(Date.now());
    return renderMonth(Math.sign(V.month.getTime() - was));
  }

  // ---- Selection and the pointer ------------------------------------------------------------------
  function markDay(key) {
    V.day = key;
    for (const cell of $("feed").querySelectorAll(".cal .cell.sel")) cell.classList.remove("sel");
    if (key != null) { const cell = $("feed").querySelector('.cal .cell[data-day="' + key + '"]'); if (cell) cell.classList.add("sel"); }
  }
  // The clicks the calendar owns (chips, agenda rows, day buttons, cells, its controls), while it shows.
  const inView = (handler) => (el, e) => { if (use.lists.showsCalendar()) handler(el, e); };
  use.input.onClick("chip", inView((chip) => {
    const cell = chip.closest(".cell[data-day]");
    if (cell) markDay(Number(cell.dataset.day));
    use.agenda.open(chip.dataset.key);
  }));
  use.input.onClick("day-back", inView((back) => use.agenda.renderDay(Number(back.dataset.dayBack))));
  use.input.onClick("agenda-row", inView((row) => use.agenda.open(row.dataset.key)));
  use.input.onClick("day", inView((cell) => use.agenda.renderDay(Number(cell.dataset.day))));
  use.input.onClick("cal", inView((button) => command(button)));
  // A click on the swatch opens the colour picker and leaves the layer as it is.
  use.input.onClick("layer", inView((pill, e) => { if (!e.target.closest(".swatch")) toggleLayer(pill.dataset.layer); }));
  function command(button) {
    const what = button.dataset.cal;
    if (what === "prev") moveMonth(-1);
    else if (what === "next") moveMonth(1);
    else if (what === "today") moveMonth(0);
    else if (what === "showall") showAll();
    else if (what === "edit-event") { const e = V.index.get(button.dataset.key); if (e && e.event) use.editor.editEvent(e); else toast("That event is no longer here."); }
  }
  document.addEventListener("mouseover", (e) => {
    const chip = e.target instanceof Element ? e.target.closest(".ce[data-key]") : null;
    const entry = chip && !chip.title ? V.index.get(chip.dataset.key) : null;
    if (entry) chip.title = timeLine(entry) + "\n" + entry.title;
  });
  document.addEventListener("dblclick", (e) => {
    const pill = e.target instanceof Element ? e.target.closest(".layer[data-layer]") : null;
    if (pill && !e.target.closest(".swatch")) soloLayer(pill.dataset.layer);
  });
  document.addEventListener("change", (e) => {
    if (e.target instanceof HTMLInputElement && e.target.dataset.layerColor) recolor(e.target);
  });
  document.addEventListener("keydown", (e) => {
    // Layer pills and chips are buttons to the keyboard too (drawn without <button>, which costs more to lay out).
    const own = e.target instanceof Element && e.target.matches(".layer[data-layer], .ce[data-key]") ? e.target : null;
    if (own && (e.key === "Enter" || e.key === " ") && !e.metaKey && !e.ctrlKey && !e.altKey) { e.preventDefault(); own.click(); }
  });

  // Shows the view afresh: no day selected, the cells fading in.
  function enter() { V.day = null; V.arriving = true; V.drawn = ""; }
  // The item as the answer drawn has it, in the shape the actions read ({status, scheduled}) with its
  // end ({end_at, all_day}, as the list's rows have them), or null.
  function item(source, guid) {
    const found = V.data ? V.data.items.find((i) => text(i.guid) === guid && (text(i.source) || "imessage") === source) : null;
    return found ? {guid, source, status: text(found.status), scheduled: found.on_calendar === true ? {calendar: {}} : {},
      end_at: text(found.end) || null, all_day: found.all_day === true} : null;
  }

  return {
    renderMonth, calLoading, enter, markDay, item, dayEntries, colorOf, layerName, timeLine, eventsUrl,
    entry: (key) => V.index.get(key) || null,
    findEvent: (id) => [...V.index.values()].find((e) => e.event && text(e.event.id) === id) || null,
    cleanAnswer,
    data: () => V.data,
    selectedDay: () => V.day,
    holds: (day) => day >= V.range[0] && day < V.range[1],
    // calFresh: the next month fetch asks the server to read Google again.
    setFresh: () => { V.fresh = true; },
  };
});

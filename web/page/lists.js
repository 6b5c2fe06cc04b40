"use strict";
// The shell and the lists: which list is open, drawing it (in slices, with day headings and the Past
// fold), the next-up line, the setup banner, the drawer, and which row is selected and in what order the
// keyboard walks the rows.
Ferrowin.part("lists", {
  uses: {
    common: ["$", "esc", "text", "num", "EASE", "anim", "get", "post", "keyOf", "parseTime", "dayKey", "dayLabelOf", "clock", "longDate", "shortDay", "rel"],
    items: ["ICONS", "EMPTY", "PLATFORM_TEXTS", "intentLabel", "sourceName", "isFinished", "kindOf", "whoOf", "subjectOf", "headingOf", "messageOf", "initial", "actionBar"],
    toast: ["toast", "guard"],
    calendar: ["renderMonth", "enter"],
    detail: ["clear"],
    input: ["onClick"],
    poll: ["on", "each"],
    panels: ["drawCounts"],
  },
  offers: ["load", "neighbours", "setSelected", "clearSelected", "selection", "markSelected", "item", "rowOf", "markDirty", "showsList", "showsCalendar", "status", "closeDrawer", "openList", "openCalendar"],
}, (use) => {
  const {$, esc, text, num, EASE, anim, get, post, keyOf, parseTime, dayKey, dayLabelOf, clock, longDate, shortDay, rel} = use.common;
  const {ICONS, EMPTY, PLATFORM_TEXTS, intentLabel, sourceName, isFinished, kindOf, whoOf, subjectOf, headingOf, messageOf, initial, actionBar} = use.items;
  const {toast, guard} = use.toast;
  const panels = use.panels;

  const S = {
    status: "pending", kind: "chat", onlyDone: false, view: "calendar",
    selected: null, selectedSrc: "imessage", pastOpen: false, remote: false,
    lastStatus: null,          // the last status answer, from the poll
    items: new Map(),          // "source guid" -> item, for everything drawn
    mainKeys: [], pastKeys: [],
    order: [],                 // keys of the rows the keyboard walks, in screen order
    rowEls: new Map(),         // key -> row element of the current drawing
    seen: new Set(),           // keys drawn at least once in this page's life
    drawnOnce: false, lastAnswer: "", lastDrawAt: 0, feedDirty: false,
  };

  function rowHtml(item, filtered) {
    const who = whoOf(item), heading = headingOf(item), kind = kindOf(item);
    const due = parseTime(item.due_at), known = !!item.time_known;
    const meta = [];
    if (heading !== who) meta.push(esc(who));
    if (due != null) {
      meta.push(known ? esc(clock(due)) : '<span class="quiet">All day</span>');
      const r = rel(due, known);
      // The full date is written into the tooltip when the pointer first reaches it.
      meta.push('<span class="rel ' + r.tone + '" data-t="' + due + '">' + r.text + "</span>");
    }
    const sent = parseTime(item.sent_at);
    if (sent != null) meta.push("sent " + shortDay(sent));
    if (item.source && item.source !== "imessage" && !filtered) meta.push('<span class="badge">' + esc(sourceName(item.source)) + "</span>");
    if (text(item.link)) meta.push('<button class="lnk" data-action="link" data-link="' + esc(item.link) + '">open in Canvas ↗</button>');
    const cal = item.scheduled && item.scheduled.calendar;
    if (cal) meta.push(text(cal.link) ? '<button class="lnk" data-action="link" data-link="' + esc(cal.link) + '">on calendar ↗</button>' : '<span class="oncal">on calendar</span>');
    const message = messageOf(item);
    const chips = [];
    for (const intent of Array.isArray(item.intents) ? item.intents : []) chips.push('<span class="chip">' + esc(intentLabel(intent)) + "</span>");
    if ((num(item.plan_score) ?? 0) >= 0.4) chips.push('<span class="chip br">Plan forming</span>');
    const score = num(item.score), certainty = num(item.certainty);
    if (score != null && score >= 0.66) chips.push('<span class="chip">Likely yours</span>');
    if (score != null && score <= 0.34) chips.push('<span class="chip n">Usually dismissed</span>');
    if (certainty != null && certainty >= 0.85) chips.push('<span class="chip n">Clear-cut</span>');
    const key = keyOf(item.source, item.guid);
    return '<div class="row ' + kind + (isFinished(item) ? " done" : "") + (key === keyOf(S.selectedSrc, S.selected) && S.selected != null ? " sel" : "") +
      '" tabindex="-1" data-action="row" data-guid="' + esc(item.guid) + '" data-source="' + esc(item.source || "imessage") + '">' +
      '<div class="av ' + (kind === "mail" ? "mail" : "chat") + '">' + esc(initial(who)) + "</div>" +
      '<div class="rb"><div class="rt">' + esc(heading) + '</div><div class="meta">' + meta.join('<span class="sep">·</span>') + "</div>" +
      (message && message !== heading ? '<div class="rq">“' + esc(message) + "”</div>" : "") +
      (chips.length ? '<div class="chips">' + chips.join("") + "</div>" : "") + "</div>" +
      '<div class="ra">' + actionBar(item, "icon") + "</div></div>";
  }

  function cleanItems(list) {
    return (Array.isArray(list) ? list : []).filter((item) => item && typeof item === "object" && !Array.isArray(item) && text(item.guid));
  }
  function bannerHtml(status) {
    if (status.access !== false || S.remote) return "";
    const app = text(status.app) || "Ferrowin";
    return '<div class="banner"><h2>Ferrowin can\'t read your Messages yet</h2><p>' + esc(PLATFORM_TEXTS.bannerText) + "</p><ol>" +
      PLATFORM_TEXTS.bannerSteps(app).map((s) => "<li>" + s + "</li>").join("") + "</ol><small>" + esc(PLATFORM_TEXTS.bannerFine) + "</small></div>";
  }

  function listKey() { return S.status + "|" + S.kind + "|" + (S.onlyDone ? 1 : 0); }

  // Redraws what is shown: the list, or the month (the counts come from the list's answer either way).
  async function load() {
    const month = S.view === "calendar" ? use.calendar.renderMonth() : null;
    if (month) $("hint").hidden = true;
    await Promise.all([month, loadList()]);
  }
  async function loadList() {
    return guard(async () => {
      const wanted = listKey();
      const url = "/api/items?status=" + encodeURIComponent(S.status) + (S.kind ? "&kind=" + encodeURIComponent(S.kind) : "");
      const {body: answer, raw} = await get(url, {withText: true});
      if (wanted !== listKey()) return;  // the user switched lists meanwhile; that list draws itself
      if (answer.error) { toast(answer.error); return; }
      panels.drawCounts(answer.counts && typeof answer.counts === "object" ? answer.counts : {}, S.drawnOnce);
      if (S.view !== "list") return;
      // The ten-second redraw mostly finds the same list: redraw only when it, the banner or the minute changed.
      const status = S.lastStatus || {};
      const stamp = wanted + "|" + (status.access === false) + "|" + S.remote + "|" + raw;
      if (stamp === S.lastAnswer && !S.feedDirty && Date.now() - S.lastDrawAt < 60000) return;
      S.lastAnswer = stamp; S.lastDrawAt = Date.now(); S.feedDirty = false;
      drawList(answer, status);
    });
  }
  // The status the poll brings: the phone mode, and the banner when the Messages database comes or goes.
  function takeStatus(status) {
    if (status.error) return;
    const was = S.lastStatus;
    S.lastStatus = status;
    S.remote = status.remote === true;
    document.body.classList.toggle("remote", S.remote);
    const blocked = (s) => s.access === false;
    const changed = was ? blocked(was) !== blocked(status) || was.remote !== status.remote : blocked(status) || S.remote;
    if (changed) load();
  }

  // The list is drawn in slices: the first screenful at once, the rest in the following tasks, so a
  // long queue is on screen and answering keys at once. A newer drawing abandons an older one's slices.
  const FIRST_SLICE = 40, SLICE = 250;
  let drawing = null;

  function drawList(answer, status) {
    const feed = $("feed");
    let items = cleanItems(answer.items);
    const past = cleanItems(answer.past);
    const anyFinished = items.some(isFinished);
    items = S.onlyDone ? items.filter(isFinished) : items.filter((item) => !isFinished(item));
    S.items = new Map();
    for (const item of items.concat(past)) S.items.set(keyOf(item.source, item.guid), item);
    S.mainKeys = items.map((item) => keyOf(item.source, item.guid));
    S.pastKeys = past.map((item) => keyOf(item.source, item.guid));
    S.rowEls = new Map();
    recomputeOrder();
    drawing = null;
    const banner = bannerHtml(status);
    const pendingList = S.status === "pending";
    if (!items.length && !past.length && !anyFinished) {
      const [h, p] = EMPTY[S.onlyDone ? "finished" : S.status] || EMPTY.pending;
      feed.innerHTML = banner + '<div class="empty"><div class="ring">' + ICONS.check + "</div><h2>" + h + "</h2><p>" + p + "</p></div>";
      $("hint").hidden = true;
      $("nextup").textContent = "";
      return;
    }
    $("hint").hidden = !pendingList;
    drawNextUp(pendingList ? items : null);
    const filtered = !!S.kind;
    let lastDay;
    const rowsOf = (list, withDays) => list.map((item) => {
      let head = "";
      if (withDays) {
        const due = parseTime(item.due_at);
        const day = due == null ? "none" : dayKey(due);
        if (day !== lastDay) {
          lastDay = day;
          const d = due == null ? {label: "No date found", near: false} : dayLabelOf(day);
          head = '<div class="day eyebrow' + (d.near ? " near" : "") + '">' + esc(d.label) + "</div>";
        }
      }
      return () => head + rowHtml(item, filtered);
    });
    const job = {main: rowsOf(items, true), past: rowsOf(past, false), next: 0, fresh: [], first: !S.drawnOnce};
    drawing = job;
    feed.innerHTML = banner + (items.length === 0 && anyFinished && !S.onlyDone
      ? '<div class="empty"><h2>All done</h2><p>Everything dated is finished — it is under Finished.</p></div>' : "");
    S.drawnOnce = true;
    drawSlice(job, FIRST_SLICE);
    animateFresh(job);
    if (drawing === job) setTimeout(function more() { if (drawing === job && drawSlice(job, SLICE)) setTimeout(more, 0); }, 0);
  }

  // Appends the next `count` rows (and, once the list is done, the "Past" fold); true while rows remain.
  function drawSlice(job, count) {
    const feed = $("feed");
    const end = Math.min(job.main.length, job.next + count);
    const html = [];
    for (let i = job.next; i < end; i++) html.push(job.main[i]());
    job.next = end;
    if (html.length) feed.insertAdjacentHTML("beforeend", html.join(""));
    const done = job.next >= job.main.length;
    if (done && job.past.length) {
      feed.insertAdjacentHTML("beforeend", '<details class="past"' + (S.pastOpen ? " open" : "") + '><summary class="eyebrow"><svg class="chev" viewBox="0 0 8 8"><path d="M2 1l4 3-4 3" fill="none" stroke="currentColor" stroke-width="1.3"/></svg>Past · ' + job.past.length + "</summary>" + job.past.map((row) => row()).join("") + "</details>");
    }
    indexRows(job, feed);
    if (done) drawing = null;
    return !done;
  }
  function indexRows(job, feed) {
    // Only rows not indexed yet: they are the last ones in the feed.
    const rows = feed.querySelectorAll(".row");
    for (let i = S.rowEls.size; i < rows.length; i++) {
      const el = rows[i], key = keyOf(el.dataset.source, el.dataset.guid);
      S.rowEls.set(key, el);
      if (S.selected != null && key === keyOf(S.selectedSrc, S.selected)) {
        el.classList.add("sel");
        // A redrawn list replaced the row that had the focus: the new one takes it back.
        if (!document.activeElement || document.activeElement === document.body) el.focus({preventScroll: true});
      }
      if (!S.seen.has(key)) { S.seen.add(key); job.fresh.push(el); }
    }
  }
  // Draws whatever is still waiting at once; needed before the keyboard reaches a row not drawn yet.
  function flushDraw() { while (drawing && drawSlice(drawing, 1e9)) {} }

  // Rows new to this page fade in; only the first screenful is worth animating.
  function animateFresh(job) {
    const targets = job.fresh.slice(0, 24);
    if (targets.length && window.Motion && typeof window.Motion.stagger === "function") {
      anim(targets, {opacity: [0, 1], y: job.first ? [10, 0] : [-6, 0]}, {duration: 0.34, ease: EASE, delay: window.Motion.stagger(job.first ? 0.035 : 0.05)});
    }
  }

  function drawNextUp(items) {
    const el = $("nextup");
    if (!items) { el.textContent = ""; return; }
    const cutoff = Date.now() - 3600000;
    const next = items.find((item) => { const t = parseTime(item.due_at); return t != null && t >= cutoff; });
    if (!next) { el.textContent = "Nothing dated coming up"; return; }
    const t = parseTime(next.due_at);
    const name = text(next.title) || subjectOf(next) || whoOf(next);
    // "today 6:15 PM" reads as words of the sentence; a named day keeps its capitals: "Friday, Dec 18, 6:15 PM".
    const day = dayLabelOf(dayKey(t));
    const when = day.relative ? day.label.toLowerCase() + (next.time_known ? " " + clock(t) : "") : day.label + (next.time_known ? ", " + clock(t) : "");
    el.innerHTML = '<span class="lead">Next · <b>' + esc(name) + '</b>,</span> <span class="when">' + esc(when) + "</span>";
  }

  // The keys the keyboard walks, in screen order: the list, then the "Past" fold while it is open.
  function recomputeOrder() {
    S.order = S.pastOpen ? S.mainKeys.concat(S.pastKeys) : S.mainKeys.slice();
  }
  // Where the selected row stands in the keyboard's order (-1 when none is selected).
  function neighbours() {
    const key = S.selected == null ? null : keyOf(S.selectedSrc, S.selected);
    return {index: key == null ? -1 : S.order.indexOf(key), order: S.order};
  }

  // ---- Selection ----------------------------------------------------------------------------------
  function setSelected(source, guid) { S.selected = guid; S.selectedSrc = source; }
  function clearSelected() { S.selected = null; }
  // The selected item's guid (null when none) and source.
  function selection() { return {guid: S.selected, source: S.selectedSrc}; }
  // Marks the row and gives it the keyboard focus, so the focus ring is on the row rather than the list.
  function markSelected(source, guid) {
    for (const el of $("feed").querySelectorAll(".row.sel")) el.classList.remove("sel");
    if (guid == null) {
      const focused = document.activeElement;
      if (focused && focused.classList.contains("row") && $("feed").contains(focused)) focused.blur();
      return;
    }
    if (!S.rowEls.has(keyOf(source, guid))) flushDraw();
    const el = S.rowEls.get(keyOf(source, guid));
    if (el) {
      el.classList.add("sel");
      const details = el.closest("details.past");
      if (details && !details.open) { details.open = true; S.pastOpen = true; recomputeOrder(); }
      el.scrollIntoView({block: "nearest"});
      el.focus({preventScroll: true});
    }
  }
  // The item drawn under this key, if any.
  const item = (source, guid) => S.items.get(keyOf(source, guid));
  // The item's row while the list is what shows, to animate away; null otherwise.
  const rowOf = (source, guid) => (S.view === "list" ? S.rowEls.get(keyOf(source, guid)) : null);

  // ---- The shell ----------------------------------------------------------------------------------
  function closeDrawer() { document.querySelector(".app").classList.remove("drawer"); }
  function toggleDrawer() { document.querySelector(".app").classList.toggle("drawer"); }
  // The sidebar's "Calendar" entry: the month, with no item and no day selected.
  function openCalendar(button) {
    closeDrawer();
    S.view = "calendar";
    S.feedDirty = true;  // the month takes the feed: coming back, the list is drawn again
    use.detail.clear();
    for (const b of document.querySelectorAll(".nav")) b.classList.toggle("on", b === button);
    $("title").textContent = button.dataset.label;
    $("hint").hidden = true;
    $("feed").scrollTop = 0;
    use.calendar.enter();
    return load();
  }
  function openList(button) {
    closeDrawer();
    S.status = button.dataset.status; S.kind = button.dataset.kind || ""; S.onlyDone = button.dataset.done === "1";
    S.view = "list";
    use.detail.clear();
    for (const b of document.querySelectorAll(".nav")) b.classList.toggle("on", b === button);
    $("title").textContent = button.dataset.label;
    $("feed").scrollTop = 0;
    load();
  }

  document.addEventListener("mouseover", (e) => {
    const chip = e.target instanceof Element ? e.target.closest(".rel[data-t]") : null;
    if (chip && !chip.title) chip.title = longDate(Number(chip.dataset.t));
  });
  document.addEventListener("toggle", (e) => {
    if (e.target instanceof HTMLDetailsElement && e.target.classList.contains("past")) { S.pastOpen = e.target.open; recomputeOrder(); }
  }, true);

  // A link button or a link in text: on the phone it opens there, in a new tab; here the desktop opens it.
  function openLink(el, e) {
    e.preventDefault();
    const link = el.dataset.link;
    if (S.remote) { window.open(link, "_blank", "noopener"); return; }
    guard(async () => { const answer = await post("/api/open-link", {link}); if (answer.error) toast(answer.error); });
  }
  use.input.onClick("link", openLink);
  use.input.onClick("drawer", toggleDrawer);
  use.input.onClick("calendar-view", openCalendar);
  use.input.onClick("list", openList);
  // The view is drawn again when the queue changes, and every ten seconds for what time alone changes
  // (times in words, the calendar's events as Google has them).
  use.poll.on("queue", load, {every: 10000});
  use.poll.each(takeStatus);

  return {
    load, neighbours, setSelected, clearSelected, selection, markSelected, item, rowOf,
    // A row is going away: the next answer draws the list even when it is the same as the last.
    markDirty: () => { S.feedDirty = true; },
    showsList: () => S.view === "list",
    showsCalendar: () => S.view === "calendar",
    status: () => S.status,
    closeDrawer, openList, openCalendar,
  };
});

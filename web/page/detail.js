"use strict";
// The detail pane: the selected item as the task it becomes, with its conversation and what the agent
// made of it.
Ferrowin.part("detail", {
  uses: {
    common: ["$", "esc", "text", "num", "EASE", "anim", "post", "keyOf", "decode", "parseTime", "clock", "longDate", "dayKey", "format"],
    items: ["intentLabel", "whoOf", "actionBar"],
    toast: ["toast", "guard"],
    calendar: ["markDay", "item"],
    input: ["onKey", "onClick"],
    lists: ["clearSelected", "markSelected", "load", "selection", "setSelected", "item", "showsCalendar", "neighbours", "showsList", "closeDrawer"],
  },
  offers: ["show", "clear", "paint", "refresh", "token", "item"],
}, (use) => {
  const {$, esc, text, num, EASE, anim, post, keyOf, decode, parseTime, clock, longDate, dayKey, format} = use.common;
  const {intentLabel, whoOf, actionBar} = use.items;
  const {toast, guard} = use.toast;
  const lists = use.lists;
  let token = 0;  // the newest showing; answers for an older one are dropped
  // The steps ticked off, per item ("source guid" -> the ticked steps' texts), for as long as the page is open.
  const ticked = new Map();
  let shownItem = null;  // the item as the panel last drew it: {guid, source, status, scheduled}

  function clear() {
    lists.clearSelected();
    token++;
    lists.markSelected(null, null);
    $("detail-body").innerHTML = '<div class="placeholder"><b>Select an item</b><span>to see the task it becomes.</span></div>';
    document.querySelector(".app").classList.remove("showing");
  }
  // Puts other content in the panel (the calendar's day or event) in place of an item; the panel's token then.
  function paint(html) {
    lists.clearSelected();
    token++;
    lists.markSelected(null, null);
    $("detail-body").innerHTML = html;
    $("detail").scrollTop = 0;
    document.querySelector(".app").classList.add("showing");
    fadeIn($("detail-body"));
    return token;
  }
  function fadeIn(body) {
    const sections = body.querySelectorAll(".dsec, .dsec-top");
    if (sections.length && window.Motion && typeof window.Motion.stagger === "function")
      anim(sections, {opacity: [0, 1], y: [4, 0]}, {duration: 0.28, ease: EASE, delay: window.Motion.stagger(0.03)});
  }
  // Redraws the view and, when an item is open, its detail (after a write that changed it).
  async function refresh() {
    await lists.load();
    const s = lists.selection();
    if (s.guid != null) await show(s.guid, s.source);
  }
  function section(title, body) { return '<div class="dsec"><h3>' + esc(title) + "</h3>" + body + "</div>"; }
  function percent(value) { return Math.round(Math.max(0, Math.min(1, value)) * 100) + "%"; }
  function meter(label, value) {
    return '<div class="kv"><span>' + esc(label) + "</span><span>" + percent(value) + '</span></div><div class="meter"><i style="width:' + percent(value) + '"></i></div>';
  }

  function detailHtml(task, item, guid, source) {
    const intents = Array.isArray(task.intents) ? task.intents.map(text) : [];
    const who = text(task.who) || (item ? whoOf(item) : "");
    const view = Object.assign({}, item || {}, {guid, source, status: text(task.status) || (item && item.status) || "pending",
      scheduled: task.scheduled && typeof task.scheduled === "object" ? task.scheduled : (item && item.scheduled) || {}, link: text(task.link)});
    shownItem = view;
    const due = parseTime(task.due_at);
    const parts = ['<div class="dsec-top"><span class="pill">' + esc(intents.length ? intents.map(intentLabel).join(" · ") : "Task") + "</span>" +
      "<h2>" + esc(text(task.event_title) || text(task.title)) + '</h2><div class="actions">' + actionBar(view, "full") + "</div></div>"];
    if (view.link) parts.push(section("Where", '<button class="btn ghost sm" data-action="link" data-link="' + esc(view.link) + '">Open in Canvas ↗</button>'));
    else if (text(task.source_link)) parts.push(section("Where", '<button class="btn ghost sm" data-action="link" data-link="' + esc(task.source_link) + '">Open in Gmail ↗</button>'));
    parts.push(section("When", "<p>" + esc(whenText(due, item || use.calendar.item(source, guid))) + "</p>"));
    parts.push(section("With", "<p>" + esc(who) + "</p>"));
    const mine = task.from_me === true;
    parts.push(section("Conversation", '<div class="conv" id="conv"><div class="bubble' + (mine ? " me" : "") + ' target"><div class="bh"><span class="bw">' + esc(mine ? "You" : who) + "</span></div>" + esc(text(task.quote)) + "</div></div>"));
    if (text(task.event_title) && text(task.event_title) !== text(task.title)) parts.push(section("As a task", "<p>" + esc(task.title) + "</p>"));
    const steps = Array.isArray(task.steps) ? task.steps.map(text).filter(Boolean) : [];
    if (steps.length) {
      const done = ticked.get(keyOf(source, guid)) || new Set();
      parts.push(section("Steps", '<ul class="steps" data-key="' + esc(keyOf(source, guid)) + '">' + steps.map((s) =>
        '<li><label><input type="checkbox" value="' + esc(s) + '"' + (done.has(s) ? " checked" : "") + "><span>" + esc(s) + "</span></label></li>").join("") + "</ul>"));
    }
    if (text(task.kept_because)) parts.push(section("Why this is here", "<p>" + esc(task.kept_because) + "</p>"));
    parts.push(section("Agent read", agentRead(task)));
    return parts.join("");
  }
  // The item's day and time; one that ends on a later day (its row, `row`, says) shows that day too.
  function whenText(due, row) {
    if (due == null) return "No date";
    const end = row ? parseTime(row.end_at) : null;
    if (end == null || dayKey(end) <= dayKey(due)) return longDate(due);
    return row.all_day === true || row.all_day === 1 ? format("dayLong", due) + " – " + format("dayLong", end) : longDate(due) + " – " + longDate(end);
  }
  function agentRead(task) {
    let html = "";
    const certainty = num(task.certainty);
    if (certainty != null) html += meter("Worth your time", certainty);
    html += meter("Plan forming", num(task.plan_score) ?? 0);
    const verdict = task.verdict && typeof task.verdict === "object" ? task.verdict : null;
    if (verdict) {
      const score = num(verdict.score);
      html += '<div class="kv"><span>Matches what you keep</span><span>' + (verdict.confident === true && score != null ? percent(score) : "learning") + "</span></div>";
    }
    const why = Array.isArray(task.why) ? task.why.map(text).filter(Boolean) : [];
    const trained = num(task.trained_on);
    if (why.length) html += '<ul class="reasons">' + why.map((w) => "<li>" + esc(w) + "</li>").join("") + "</ul>";
    else if (trained != null && trained < 12) html += '<p class="muted-note" style="padding:6px 0 0">Needs ' + (12 - trained) + " more decisions before it has an opinion.</p>";
    return html;
  }

  // Selects the item and shows it: the task at once, then the conversation around it.
  async function show(guid, source) {
    source = source || "imessage";
    lists.setSelected(source, guid);
    const mine = ++token;
    lists.markSelected(source, guid);
    document.querySelector(".app").classList.add("showing");
    return guard(async () => {
      const task = await post("/api/task", {guid, source});
      if (mine !== token) return;
      if (task.error) { toast(task.error); return; }
      const item = lists.item(source, guid);
      const body = $("detail-body");
      body.innerHTML = detailHtml(task, item, guid, source);
      $("detail").scrollTop = 0;
      fadeIn(body);
      const context = await post("/api/context", {guid, source});
      if (mine !== token) return;
      const messages = Array.isArray(context.messages) ? context.messages.filter((m) => m && typeof m === "object") : [];
      if (messages.length > 1) drawConversation(messages);
    });
  }
  function drawConversation(messages) {
    const conv = $("conv");
    if (!conv) return;
    conv.innerHTML = messages.map((m) => {
      const t = parseTime(m.sent_at);
      return '<div class="bubble' + (m.from_me === true ? " me" : "") + (m.is_target === true ? " target" : "") + '"><div class="bh"><span class="bw">' +
        esc(text(m.who) || (m.from_me === true ? "You" : text(m.handle))) + '</span><span class="bt">' + (t == null ? "" : esc(clock(t))) + "</span></div>" + esc(text(m.body)) + "</div>";
    }).join("");
    const target = conv.querySelector(".bubble.target");
    if (target) target.scrollIntoView({block: "nearest"});
  }

  $("detail").addEventListener("change", (e) => {
    const box = e.target;
    const list = box instanceof HTMLInputElement && box.type === "checkbox" ? box.closest(".steps[data-key]") : null;
    if (!list) return;
    const key = list.dataset.key;
    const done = ticked.get(key) || new Set();
    if (box.checked) done.add(box.value); else done.delete(box.value);
    if (done.size) ticked.set(key, done); else ticked.delete(key);
  });

  // ---- The pointer and the keys that move through the list or close the panel --------------------
  // Clears the selection and the panel (and, in the month, the selected day).
  function dismiss() {
    clear();
    if (lists.showsCalendar()) use.calendar.markDay(null);
  }
  function move(step) {
    const {index, order} = lists.neighbours();
    if (!order.length) return;
    const target = index < 0 ? (step > 0 ? 0 : order.length - 1) : Math.max(0, Math.min(order.length - 1, index + step));
    if (target === index) return;
    const {source, guid} = decode(order[target]);
    show(guid, source);
  }
  use.input.onKey(["j", "ArrowDown"], (e) => { if (lists.showsList()) { e.preventDefault(); move(1); } });
  use.input.onKey(["k", "ArrowUp"], (e) => { if (lists.showsList()) { e.preventDefault(); move(-1); } });
  use.input.onKey("Escape", () => { lists.closeDrawer(); dismiss(); });
  use.input.onClick("close-detail", dismiss);
  use.input.onClick("scrim", () => { lists.closeDrawer(); dismiss(); });
  // A click on a row opens it; on the selected row, closes it.
  use.input.onClick("row", (row) => {
    if (row.classList.contains("sel")) clear();
    else show(row.dataset.guid, row.dataset.source);
  });

  return {show, clear, paint, refresh, token: () => token,
    item: (source, guid) => (shownItem && shownItem.guid === guid && shownItem.source === source ? shownItem : null)};
});

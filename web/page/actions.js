"use strict";
// Acting on items: approving, dismissing and putting back (each one undoable), ticking assignments off,
// and the Update button's check for new messages.
Ferrowin.part("actions", {
  uses: {
    common: ["$", "text", "num", "EASE", "anim", "finished", "post", "decode"],
    items: ["DECISIONS", "CONFIRM", "PLATFORM_TEXTS"],
    toast: ["toast", "hide", "connectionBack", "connectionFailed", "guard"],
    sheet: ["ask"],
    calendar: ["item", "setFresh"],
    editor: ["openEditor", "schedule"],
    input: ["onKey", "onClick"],
    panels: ["drawScope", "drawSources"],
    lists: ["markDirty", "item", "rowOf", "selection", "load", "setSelected", "showsList", "status", "neighbours"],
    detail: ["item", "refresh", "clear", "show"],
  },
  offers: ["remember"],
}, (use) => {
  const {$, text, num, EASE, anim, finished, post, decode} = use.common;
  const {DECISIONS, CONFIRM, PLATFORM_TEXTS} = use.items;
  const {toast, hide: hideToast, connectionBack, connectionFailed, guard} = use.toast;
  const {ask} = use.sheet;
  const panels = use.panels;
  const lists = use.lists;
  const detail = use.detail;
  let lastDecision = null;  // what U undoes: {guid, source, was}

  async function animateOut(el) {
    if (!el) return;
    lists.markDirty();
    await finished(anim(el, {opacity: [1, 0], x: [0, -26]}, {duration: 0.16, ease: "easeIn"}));
    const style = getComputedStyle(el);
    el.style.overflow = "hidden";
    await finished(anim(el, {height: [el.offsetHeight + "px", "0px"], marginBottom: [style.marginBottom, "0px"],
      paddingTop: [style.paddingTop, "0px"], paddingBottom: [style.paddingBottom, "0px"]}, {duration: 0.18, ease: EASE}));
    el.remove();
  }

  // Carries out an action button's `action` on one item. With `options.next`, a selected item hands the
  // selection on to that one ({guid, source}).
  // What the page last drew of an item (a list row, the calendar's answer, or the detail shown).
  function itemOf(source, guid) {
    return lists.item(source, guid) || use.calendar.item(source, guid) || detail.item(source, guid) || {};
  }
  async function perform(action, guid, source, options) {
    options = options || {};
    source = source || "imessage";
    const item = itemOf(source, guid);
    if (action === "add" || action === "edit") return use.editor.openEditor(guid, source, item.status === "pending" || item.status === "dismissed");
    if (action === "tasks") { if (await use.editor.schedule(guid, source, "tasks")) await detail.refresh(); return; }
    if (action === "done" || action === "reopen") return performDone(action, guid, source);
    const status = DECISIONS[action];
    if (!status) return;
    let unschedule = false;
    if (action === "deny" && item.scheduled && item.scheduled.calendar) {
      const answer = await ask("Dismiss this one?", "It is on your calendar. Take the event off the calendar too, or leave it there?", "Remove the event", "Keep the event");
      if (answer == null) return;
      unschedule = answer;
    }
    const row = lists.rowOf(source, guid);
    const selected = lists.selection();
    const wasSelected = selected.guid === guid && selected.source === source;
    let answer;
    try {
      [answer] = await Promise.all([post("/api/decide", {guid, source, status, unschedule}), animateOut(row)]);
    } catch (e) {
      connectionFailed(e);
      return lists.load();
    }
    connectionBack();
    if (answer.ok !== true) {
      toast(answer.error && answer.ok === undefined ? answer.error : "That item is no longer here.");
      return lists.load();
    }
    lastDecision = {guid, source, was: text(answer.was) || "pending"};
    toast(confirmation(action, answer), true);
    if (wasSelected) {
      if (options.next) lists.setSelected(options.next.source, options.next.guid);
      else detail.clear();
    }
    await lists.load();
    if (wasSelected && options.next) detail.show(options.next.guid, options.next.source);
  }
  function confirmation(action, answer) {
    const word = CONFIRM[action];
    const un = answer.unscheduled && typeof answer.unscheduled === "object" ? answer.unscheduled : null;
    if (un && text(un.error)) return word + " The event is still on your calendar: " + text(un.error);
    if (un && un.removed) return word.replace(/\.$/, "") + " and taken off your calendar.";
    if (un && text(un.note)) return word + " " + text(un.note);
    if (answer.queued) return word + " " + PLATFORM_TEXTS.decidedQueued;
    return word;
  }
  async function performDone(action, guid, source) {
    const row = lists.rowOf(source, guid);
    let answer;
    try {
      [answer] = await Promise.all([post("/api/task-done", {guid, source, done: action === "done"}), animateOut(row)]);
    } catch (e) {
      connectionFailed(e);
      return lists.load();
    }
    if (answer.error) { toast(answer.error); return lists.load(); }
    if (answer.queued) toast(action === "done" ? PLATFORM_TEXTS.doneQueued : PLATFORM_TEXTS.reopenQueued);
    else toast(action === "done" ? "Done — ticked off in Google Tasks." : "Back on the task list.");
    return lists.load();
  }
  async function undo() {
    const last = lastDecision;
    if (!last) { toast("Nothing to undo."); return; }
    lastDecision = null;
    await guard(async () => {
      const answer = await post("/api/decide", {guid: last.guid, source: last.source, status: last.was});
      if (answer.error) { toast(answer.error); return; }
      toast(last.was === "pending" ? "Undone — back in review." : last.was === "approved" ? "Undone — approved again." : "Undone.");
    });
    return lists.load();
  }

  // ---- The Update button --------------------------------------------------------------------------
  async function scanNow() {
    const button = $("scan");
    if (button.disabled) return;
    button.disabled = true; button.classList.add("busy");
    button.querySelector(".lbl").textContent = "Updating…";
    let added = 0, error = "";
    try {
      const answer = await post("/api/scan", {});
      error = text(answer.error);
      added = num(answer.added) ?? 0;
    } catch (e) { added = 0; }
    use.calendar.setFresh();
    button.disabled = false; button.classList.remove("busy");
    button.querySelector(".lbl").textContent = "Update";
    // A pass that failed says why, and that toast stays rather than giving way to a count.
    if (error) toast(error);
    else toast(added === 1 ? "1 new item." : added > 1 ? added + " new items." : "Up to date.");
    panels.drawScope();
    panels.drawSources();  // a source the pass could not read, or can again
    return lists.load();
  }

  // ---- Keys and buttons ---------------------------------------------------------------------------
  // A or D on the selected row of a list; the selection then stays where it stands as the list reflows.
  function decideByKey(action) {
    const selected = lists.selection();
    if (!lists.showsList() || selected.guid == null) return;
    if (action === "approve" && lists.status() === "approved") return;
    if (action === "deny" && lists.status() === "dismissed") return;
    const {index, order} = lists.neighbours();
    if (index < 0) return;
    const nextKey = order[index + 1] || order[index - 1];
    perform(action, selected.guid, selected.source, {next: nextKey ? decode(nextKey) : null});
  }
  use.input.onKey("a", () => decideByKey("approve"));
  use.input.onKey("d", () => decideByKey("deny"));
  use.input.onKey("u", () => undo());
  use.input.onKey("r", () => { if ($("scan").offsetParent !== null) scanNow(); });
  // An action button acts on its row's item, or, outside a row, on the selected one.
  use.input.onClick("act", (button) => {
    const row = button.closest("[data-guid]");
    const selected = lists.selection();
    const guid = row ? row.dataset.guid : selected.guid, source = row ? row.dataset.source : selected.source;
    if (guid != null) perform(button.dataset.act, guid, source);
  });
  use.input.onClick("undo", () => { hideToast(); undo(); });
  use.input.onClick("scan", () => scanNow());

  return {remember: (decision) => { lastDecision = decision; }};
});

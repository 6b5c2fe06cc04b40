"use strict";
// Acting on items: approving, dismissing and putting back (each one undoable), ticking assignments off,
// and the Update button's check for new messages.
Ferrowin.actions = (() => {
  const {$, text, num, EASE, anim, finished, post} = Ferrowin.common;
  const {DECISIONS, CONFIRM} = Ferrowin.items;
  const {toast, connectionBack, connectionFailed, guard} = Ferrowin.toast;
  const {ask} = Ferrowin.sheet;
  const panels = Ferrowin.panels;
  const lists = Ferrowin.lists;
  const detail = Ferrowin.detail;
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
    return lists.item(source, guid) || Ferrowin.calendar.item(source, guid) || detail.item(source, guid) || {};
  }
  async function perform(action, guid, source, options) {
    options = options || {};
    source = source || "imessage";
    const item = itemOf(source, guid);
    if (action === "add" || action === "edit") return Ferrowin.editor.openEditor(guid, source, item.status === "pending" || item.status === "dismissed");
    if (action === "tasks") { if (await Ferrowin.editor.schedule(guid, source, "tasks")) await detail.refresh(); return; }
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
    if (answer.queued) return word + " Syncs when your Mac is back.";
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
    if (answer.queued) toast(action === "done" ? "Done — it goes to Google Tasks when your Mac is back." : "Reopened — syncs when your Mac is back.");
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
    Ferrowin.calendar.setFresh();
    button.disabled = false; button.classList.remove("busy");
    button.querySelector(".lbl").textContent = "Update";
    // A pass that failed says why, and that toast stays rather than giving way to a count.
    if (error) toast(error);
    else toast(added === 1 ? "1 new item." : added > 1 ? added + " new items." : "Up to date.");
    panels.drawScope();
    panels.drawSources();  // a source the pass could not read, or can again
    return lists.load();
  }

  return Object.freeze({perform, undo, scanNow, remember: (decision) => { lastDecision = decision; }});
})();

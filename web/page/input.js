"use strict";
// Keyboard and pointer: the shortcuts (J/K or the arrows move, A approve, D dismiss, U undo, R check for
// new, Escape closes; in the sheet Escape closes it and Command- or Control-Return submits it) and what
// a click on each kind of button, row or calendar cell does. Both hand the work to the part that owns it.
(() => {
  const {$, post, decode} = Ferrowin.common;
  const {toast, hide: hideToast, guard} = Ferrowin.toast;
  const sheet = Ferrowin.sheet;
  const panels = Ferrowin.panels;
  const accounts = Ferrowin.accounts;
  const lists = Ferrowin.lists;
  const detail = Ferrowin.detail;
  const actions = Ferrowin.actions;

  function move(step) {
    const {index, order} = lists.neighbours();
    if (!order.length) return;
    const target = index < 0 ? (step > 0 ? 0 : order.length - 1) : Math.max(0, Math.min(order.length - 1, index + step));
    if (target === index) return;
    const {source, guid} = decode(order[target]);
    detail.show(guid, source);
  }
  function decideByKey(action) {
    const selected = lists.selection();
    if (!lists.showsList() || selected.guid == null) return;
    if (action === "approve" && lists.status() === "approved") return;
    if (action === "deny" && lists.status() === "dismissed") return;
    const {index, order} = lists.neighbours();
    if (index < 0) return;
    const nextKey = order[index + 1] || order[index - 1];
    actions.perform(action, selected.guid, selected.source, {next: nextKey ? decode(nextKey) : null});
  }
  // Clears the selection and the detail panel (and, in the month, the selected day).
  function clearDetail() {
    detail.clear();
    if (lists.showsCalendar()) Ferrowin.calendar.markDay(null);
  }
  function openLink(link) {
    if (lists.isRemote()) { window.open(link, "_blank", "noopener"); return; }
    guard(async () => { const answer = await post("/api/open-link", {link}); if (answer.error) toast(answer.error); });
  }

  document.addEventListener("keydown", (e) => {
    // The sheet owns the keyboard: its fields and buttons take keys as usual, and nothing reaches the page.
    if (sheet.isOpen()) {
      if (e.key === "Escape") { e.preventDefault(); e.stopPropagation(); sheet.dismiss(); }
      else if (e.key === "Enter" && (e.metaKey || e.ctrlKey)) { e.preventDefault(); e.stopPropagation(); sheet.submit(); }
      else if (!(e.target instanceof Element && e.target.closest("#sheet"))) { e.preventDefault(); e.stopPropagation(); }
      return;
    }
    if (e.metaKey || e.ctrlKey || e.altKey) return;
    if (document.querySelector(".app").hidden) return;  // an add-on's pane is in front
    const t = e.target;
    // Keys typed into a field are the field's; a ticked step's check box takes no letters, so they stay shortcuts.
    if (t && (t.isContentEditable || /^(TEXTAREA|SELECT)$/.test(t.tagName) || (t.tagName === "INPUT" && !/^(checkbox|radio|button)$/.test(t.type)))) return;
    const key = e.key.length === 1 ? e.key.toLowerCase() : e.key;
    if ((key === "j" || key === "ArrowDown") && lists.showsList()) { e.preventDefault(); move(1); }
    else if ((key === "k" || key === "ArrowUp") && lists.showsList()) { e.preventDefault(); move(-1); }
    else if (key === "u") actions.undo();
    else if (key === "r") { const b = $("scan"); if (b.offsetParent !== null) actions.scanNow(); }
    else if (key === "Escape") { lists.closeDrawer(); clearDetail(); }
    else if (key === "a") decideByKey("approve");
    else if (key === "d") decideByKey("deny");
  }, true);

  document.addEventListener("click", (e) => {
    const t = e.target;
    if (!(t instanceof Element)) return;
    if (t.closest("#closedetail")) { clearDetail(); return; }
    if (t.closest("#scrim")) { lists.closeDrawer(); clearDetail(); return; }
    if (t.id === "sheetbg") { sheet.dismiss(); return; }
    if (t.closest("#sheet")) return;
    const anchor = t.closest("a[data-link]");
    if (anchor) { e.preventDefault(); openLink(anchor.dataset.link); return; }
    if (lists.showsCalendar() && Ferrowin.calendar.click(t)) return;
    const button = t.closest("button");
    if (button) {
      if (button.id === "navtoggle") { lists.toggleDrawer(); return; }
      if (button.classList.contains("sec-h")) { panels.toggleSection(button); return; }
      if (button.dataset.acc) { accounts.act(button); return; }
      if (button.dataset.act) {
        const row = button.closest("[data-guid]");
        const selected = lists.selection();
        const guid = row ? row.dataset.guid : selected.guid, source = row ? row.dataset.source : selected.source;
        if (guid != null) actions.perform(button.dataset.act, guid, source);
        return;
      }
      if (button.hasAttribute("data-undo")) { hideToast(); actions.undo(); return; }
      if (button.dataset.view === "calendar") { lists.openCalendar(button); return; }
      if (button.classList.contains("nav")) { lists.openList(button); return; }
      if (button.dataset.target) { Ferrowin.target.choose(button); return; }
      if (button.dataset.link) { openLink(button.dataset.link); return; }
      if (button.classList.contains("sw")) { panels.flipSwitch(button); return; }
      if (button.classList.contains("src")) { toast(button.dataset.srcNote || "Connected."); return; }
      if (button.id === "scan") { actions.scanNow(); return; }
      return;
    }
    const row = t.closest(".row");
    if (row) {
      if (row.classList.contains("sel")) detail.clear();
      else detail.show(row.dataset.guid, row.dataset.source);
    }
  });
})();

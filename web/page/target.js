"use strict";
// The sidebar's "Add events to" panel: where approved items go (this computer's calendar or a connected
// Google account's), with an account whose grant ended marked, and the page's record of it (`CAL`).
Ferrowin.part("target", {
  uses: {
    common: ["$", "esc", "text", "get", "post"],
    items: ["CAL", "PLATFORM_TEXTS"],
    toast: ["toast", "guard"],
    lists: ["load"],
    input: ["onClick"],
  },
  offers: ["draw"],
}, (use) => {
  const {$, esc, text, get, post} = use.common;
  const {CAL, PLATFORM_TEXTS} = use.items;
  const {toast, guard} = use.toast;
  const STALE = "Google ended this grant — connect it again under Accounts.";

  const cleanOptions = (list) => (Array.isArray(list) ? list : []).filter((o) => o && typeof o === "object" && text(o.value));

  // Takes a calendar state answer ({options, current, tasks}) into `CAL`.
  function adopt(state) {
    CAL.options = cleanOptions(state.options);
    CAL.current = text(state.current) || "mac";
    CAL.tasks = text(state.tasks) || undefined;
    CAL.label = CAL.current === "mac" ? PLATFORM_TEXTS.localCalendar : "Google Calendar (" + CAL.current + ")";
  }
  function drawFrom() {
    const rows = CAL.options.map((o) => {
      const value = text(o.value), label = text(o.label) || value, stale = o.stale === true;
      const on = value === CAL.current;
      return '<button class="tgt' + (on ? " on" : "") + (stale ? " stale" : "") + '" data-action="target" data-target="' + esc(value) + '" aria-pressed="' + on +
        '" title="' + esc(stale ? label + " — " + STALE : label) + '"><span class="tick">' + (on ? "✓" : "") + '</span><span class="tl">' + esc(label) +
        "</span>" + (stale ? '<span class="warn" aria-label="' + esc(STALE) + '">!</span>' : "") + '<span class="td">' + esc(text(o.detail)) + "</span></button>";
    });
    if (CAL.options.length < 2) rows.push('<div class="muted-note">Connect a Google account to send events to Google Calendar.</div>');
    $("calendar").innerHTML = rows.join("");
  }
  async function draw() {
    return guard(async () => {
      const state = await get("/api/calendar");
      if (state.error) { toast(state.error); return; }
      adopt(state);
      drawFrom();
    });
  }
  // A row pressed: approved items go there from now on.
  async function choose(button) {
    const value = button.dataset.target;
    await guard(async () => {
      const answer = await post("/api/calendar", {target: value});
      if (answer.error) { toast(answer.error); return; }
      toast(value === "mac" ? PLATFORM_TEXTS.localTarget : "Approved items will go to " + value + "’s Google Calendar.");
    });
    await draw();
    return use.lists.load();
  }

  use.input.onClick("target", choose);

  return {draw};
});

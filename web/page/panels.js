"use strict";
// The sidebar: the lists' counts, the sources being read, what gets read (the scope switches and how far
// back), the agent's footer, and the sections that fold away.
Ferrowin.part("panels", {
  uses: {
    common: ["$", "esc", "text", "num", "anim", "get", "post", "age", "store", "keep"],
    items: ["sourceName"],
    tables: ["scope"],
    toast: ["toast", "guard", "connectionFailed"],
    lists: ["load"],
    input: ["onClick"],
    poll: ["on", "each"],
  },
  offers: ["drawCounts", "drawScope", "drawSources", "applyFolds"],
}, (use) => {
  const {$, esc, text, num, anim, get, post, age, store, keep} = use.common;
  const {sourceName} = use.items;
  const {toast, guard, connectionFailed} = use.toast;
  let busyScope = false;  // a scope change is on its way: the switches wait for it

  // ---- Counts and the footer ----------------------------------------------------------------------
  function bump(el, value, animate) {
    const shown = value ? String(value) : "";
    if (el.textContent === shown) return;
    el.textContent = shown;
    if (animate) anim(el, {scale: [1.45, 1]}, {type: "spring", stiffness: 600, damping: 14});
  }
  // The counts of a list answer; `animate` once the page has drawn a list, so a change shows.
  function drawCounts(c, animate) {
    const n = (key) => (typeof c[key] === "number" ? c[key] : 0);
    bump($("c-m"), n("pending_chat"), animate); bump($("c-e"), n("pending_mail"), animate); bump($("c-s"), n("school_open"), animate);
    bump($("c-f"), n("school_done"), animate); bump($("c-a"), n("approved"), animate); bump($("c-d"), n("dismissed"), animate);
    const pc = $("pc-ferrowin"); if (pc) pc.textContent = n("pending") ? String(n("pending")) : "";
    $("tr").textContent = String(n("approved") + n("dismissed"));
    $("ag").textContent = n("approved") + n("dismissed") >= 12 ? "Active" : "Learning";
  }
  function drawFooter(status) {
    $("ck").textContent = status.checking ? "now" : text(status.checked_at) ? age(status.checked_at) : "—";
    $("vn").textContent = text(status.version) || "—";
    const up = status.update && typeof status.update === "object" ? status.update : null;
    const button = $("update");
    button.hidden = !up;
    if (up && !button.dataset.busy) button.textContent = "Update to " + text(up.version);
  }
  // Installing: the server answers once the new build is verified, and quits a second later.
  async function installUpdate(button) {
    if (button.dataset.busy) return;
    button.dataset.busy = "1"; button.disabled = true; button.textContent = "Downloading…";
    const failed = () => { delete button.dataset.busy; button.disabled = false; button.textContent = "Update failed"; };
    let answer;
    try { answer = await post("/api/update"); } catch (e) { failed(); connectionFailed(e); return; }
    if (answer.error) { failed(); toast(answer.error); return; }
    button.textContent = "Restarting…";
    toast("Installing " + text(answer.version) + " — Ferrowin will reopen.");
  }
  $("update").addEventListener("click", (e) => installUpdate(e.currentTarget));

  // ---- What gets read -----------------------------------------------------------------------------
  // The switches by heading, as the program's settings table (given with the page) has them.
  const SCOPE = use.tables.scope;
  const SKIPS = [["groups", "in group chats"], ["outbound", "you sent"], ["sent_mail", "mail you sent"], ["source_off", "from a source you switched off"], ["thread", "in threads you excluded"]];

  function skippedNote(settings) {
    const skipped = settings.skipped && typeof settings.skipped === "object" ? settings.skipped : {};
    const parts = SKIPS.filter(([key]) => (num(skipped[key]) ?? 0) > 0).map(([key, words]) => num(skipped[key]) + " " + words);
    if (!parts.length) return "";
    const days = num(settings.lookback_days) ?? 30;
    return "Last check skipped " + parts.join(", ") + ". Switch one on to read them — the last " + days + " days are read again, so nothing already missed stays missed.";
  }
  // Switches of this computer rather than of what is read: each saves at once and reads nothing again.
  const DESKTOP = [
    ["notify", "Tell me when something new arrives", "A notice on the desktop when a check finds new items — none while the window is in front."],
    ["autostart", "Start when I log in", "Ferrowin opens when you log in to this computer."],
  ];
  function desktopHtml(desktop) {
    if (!desktop || typeof desktop !== "object" || desktop.error) return "";
    let html = '<div class="grp eyebrow">This computer</div>';
    for (const [key, label, explain] of DESKTOP) {
      html += '<button class="sw" role="switch" data-action="desktop-switch" data-key="' + key + '" aria-checked="' + (desktop[key] === true) + '"' + (busyScope ? " disabled" : "") +
        '><span class="sl">' + esc(label) + '</span><span class="track" aria-hidden="true"></span><span class="sx">' + esc(explain) + "</span></button>";
    }
    return html;
  }
  async function flipDesktop(button) {
    if (button.disabled) return;
    const on = button.getAttribute("aria-checked") !== "true";
    button.setAttribute("aria-checked", String(on));
    button.disabled = true;
    try {
      const answer = await post("/api/desktop", {[button.dataset.key]: on});
      toast(answer.error ? answer.error : "Saved.");
    } catch (e) {
      connectionFailed(e);
    }
    await drawScope();
  }
  function drawScopeFrom(settings, desktop) {
    let html = "";
    for (const group of SCOPE) {
      const live = settings[group.master] !== false;
      html += '<div class="grp eyebrow">' + esc(group.group) + "</div>";
      for (const [key, label, explain] of group.rows) {
        const disabled = busyScope || (key !== group.master && !live);
        html += '<button class="sw" role="switch" data-action="switch" data-key="' + key + '" aria-checked="' + (settings[key] === true) + '"' + (disabled ? " disabled" : "") +
          '><span class="sl">' + esc(label) + '</span><span class="track" aria-hidden="true"></span><span class="sx">' + esc(explain) + "</span></button>";
      }
    }
    const days = num(settings.lookback_days) ?? 30;
    html += '<label class="lookback">Read back <input id="lookback" type="number" min="1" max="3650" inputmode="numeric" value="' + days + '"' + (busyScope ? " disabled" : "") + "> days</label>";
    const note = skippedNote(settings);
    if (note) html += '<div class="skipnote">' + esc(note) + "</div>";
    const problems = settings.problems && typeof settings.problems === "object" ? settings.problems : {};
    // A note is about a source that was read (tasks filed, dates moved): said beside it, not as a failure.
    const notes = Array.isArray(settings.notes) ? settings.notes : [];
    for (const [source, why] of Object.entries(problems)) {
      html += notes.includes(source)
        ? '<div class="srcnote"><b>' + esc(sourceName(source)) + "</b>: " + esc(text(why)) + "</div>"
        : '<div class="problem"><b>' + esc(sourceName(source)) + "</b> could not be read. " + esc(text(why)) + "</div>";
    }
    html += desktopHtml(desktop);
    const scope = $("scope");
    const focused = document.activeElement && scope.contains(document.activeElement) ? document.activeElement.dataset.key || document.activeElement.id : null;
    scope.innerHTML = html;
    if (focused) { const again = scope.querySelector('[data-key="' + focused + '"]') || $(focused); if (again) again.focus(); }
  }
  async function drawScope() {
    return guard(async () => {
      const [settings, desktop] = await Promise.all([get("/api/settings"), get("/api/desktop").catch(() => null)]);
      if (settings.error) { toast(settings.error); return; }
      if (!busyScope) drawScopeFrom(settings, desktop);
    });
  }
  async function changeScope(change, onWords) {
    if (busyScope) return;
    busyScope = true;
    toast(onWords ? "Reading those now — checking the last few weeks…" : "Saved.");
    try {
      const answer = await post("/api/settings", change);
      if (answer.error) toast(answer.error);
      else if (answer.rescanned) {
        const added = num(answer.added) ?? 0;
        toast(added ? "Read again — " + added + " new item" + (added === 1 ? "" : "s") + "." : "Read again — nothing new was waiting.");
      }
    } catch (e) {
      connectionFailed(e);
    }
    busyScope = false;
    await drawScope();
    return use.lists.load();
  }
  function flipSwitch(button) {
    if (busyScope || button.disabled) return;
    const on = button.getAttribute("aria-checked") !== "true";
    button.setAttribute("aria-checked", String(on));
    for (const b of $("scope").querySelectorAll(".sw, #lookback")) b.disabled = true;
    changeScope({[button.dataset.key]: on}, on);
  }
  function changeLookback(input) {
    const days = Math.round(Number(input.value));
    if (!isFinite(days) || days < 1) { toast("Enter a number of days from 1 to 3650."); drawScope(); return; }
    changeScope({lookback_days: Math.min(days, 3650)}, true);
  }
  document.addEventListener("change", (e) => { if (e.target && e.target.id === "lookback") changeLookback(e.target); });

  // ---- Sources ------------------------------------------------------------------------------------
  async function drawSources() {
    return guard(async () => {
      const answer = await get("/api/sources", {list: true});
      const list = Array.isArray(answer) ? answer : Array.isArray(answer.sources) ? answer.sources : null;
      if (!list) { if (answer.error) toast(answer.error); return; }
      // Working sources, and those set up to be read that cannot be, with the reason as their note.
      const shown = list.filter((s) => s && (s.ready === true || s.broken === true));
      $("sources").innerHTML = shown.length ? shown.map((s) => {
        const broken = s.ready !== true;
        const note = text(s.note) || (broken ? "Cannot be read." : "");
        return '<button class="src' + (broken ? " broken" : "") + '" data-action="source" data-src-note="' + esc(note) + '" title="' + esc(note) +
          '"><span class="dot"></span>' + esc(text(s.label) || text(s.key)) + (broken ? '<span class="why">Not working</span>' : "") + "</button>";
      }).join("") : '<div class="muted-note">Nothing is being read yet.</div>';
    });
  }

  // ---- Sections that fold away, remembered in this browser ----------------------------------------
  function toggleSection(button) {
    const name = button.dataset.sec;
    const shut = new Set(store("frw.shut", ["scope"]));
    const open = button.getAttribute("aria-expanded") === "false";
    if (open) shut.delete(name); else shut.add(name);
    keep("frw.shut", [...shut]);
    applyFold(button, !open);
  }
  function applyFold(button, isShut) {
    button.setAttribute("aria-expanded", String(!isShut));
    const body = button.nextElementSibling;
    if (body) body.hidden = isShut;
  }
  // Folds the sections the way the reader left them (What gets read starts folded).
  function applyFolds() {
    const shut = new Set(store("frw.shut", ["scope"]));
    for (const button of document.querySelectorAll(".sec-h")) applyFold(button, shut.has(button.dataset.sec));
  }

  use.input.onClick("fold", toggleSection);
  use.input.onClick("switch", flipSwitch);
  use.input.onClick("desktop-switch", flipDesktop);
  use.input.onClick("source", (button) => toast(button.dataset.srcNote || "Connected."));
  // What gets read changes when a pass ends (what it skipped, what failed) and when the settings are read again.
  use.poll.on(["pass", "settings"], drawScope);
  use.poll.each((status) => { if (!status.error) drawFooter(status); });

  return {drawCounts, drawScope, drawSources, applyFolds};
});

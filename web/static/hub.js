// The project bar: today's date, one tab per add-on that is switched on, switching between the core
// pane and the add-on panes, and the Add-ons dialog. Everything here is guarded: a server that is gone
// or answers badly leaves the bar as it was and never breaks the page around it.

import { el, esc, getJSON, postJSON, answerError } from "./hub-common.js";

const CORE = "ferrowin";
const API = "/api/addons";
// Only a plain file name may be loaded as a pane script, so an answer can never point the page at
// another folder or another host.
const ENTRY = /^[A-Za-z0-9][A-Za-z0-9._-]*\.js$/;

const bar = document.getElementById("projbar");
const tablist = bar ? bar.querySelector(".pb-tabs") : null;
const panes = document.getElementById("addon-panes");

let catalogue = [];     // the last good list from the server
let current = CORE;     // the project whose pane is showing
let dialog = null;      // the Add-ons dialog, built on first use
const loaded = new Set(); // add-ons whose pane script has been asked for
let lastStatus = null;    // the page's last status answer (its poll tells the document of each)

// ---- date ---------------------------------------------------------------------------------------

function drawDate() {
  const slot = document.getElementById("pb-date");
  if (!slot) return;
  const now = new Date();
  slot.textContent = now.toLocaleDateString(undefined, { weekday: "short", month: "short", day: "numeric" });
  slot.title = now.toLocaleDateString(undefined, { weekday: "long", year: "numeric", month: "long", day: "numeric" });
}

function tickDate() {
  drawDate();
  // Wake just after the next minute turns, so midnight is picked up within a second and a machine
  // that slept does not show yesterday for long.
  const now = new Date();
  setTimeout(tickDate, 60000 - now.getSeconds() * 1000 - now.getMilliseconds() + 250);
}

// ---- tabs and panes -----------------------------------------------------------------------------

const tabs = () => (tablist ? [...tablist.querySelectorAll('[role="tab"]')] : []);
const tabFor = (id) => tabs().find((t) => t.dataset.proj === id) || null;
const paneFor = (id) => (panes ? [...panes.children].find((p) => p.dataset.projPane === id) || null : null);
const corePane = () => document.querySelector(`.app[data-proj-pane="${CORE}"]`);
const addonById = (id) => catalogue.find((a) => a.id === id) || null;

function makeTab(addon) {
  return el("button", {
    class: "pb-tab", type: "button", role: "tab", "aria-selected": "false", tabindex: "-1",
    id: `pt-${addon.id}`, "aria-controls": `pane-${addon.id}`, "data-proj": addon.id,
  },
  el("span", { class: "pb-t", text: addon.name || addon.id }),
  el("span", { class: "pb-s", text: addon.subtitle || "" }),
  el("span", { class: "pb-c", id: `pc-${addon.id}` }));
}

function makePane(addon) {
  return el("section", {
    class: "hub-pane", id: `pane-${addon.id}`, role: "tabpanel", "aria-labelledby": `pt-${addon.id}`,
    "data-proj-pane": addon.id, hidden: true,
  });
}

// Brings the tabs and panes in line with the catalogue: a tab per add-on that is on, in registry order.
// The pane of an add-on switched off stays in the document, hidden and marked off, so that its script
// (which may hold on to it) finds it again when the add-on comes back.
function syncTabs() {
  if (!tablist || !panes) return;
  // An add-on this build does not deliver has no pane to show, whatever its switch says.
  const on = catalogue.filter((a) => a && a.enabled === true && a.available !== false && typeof a.id === "string" && a.id && a.id !== CORE);
  if (!on.some((a) => a.id === current)) select(CORE, false);
  for (const tab of tabs()) {
    if (tab.dataset.proj !== CORE && !on.some((a) => a.id === tab.dataset.proj)) tab.remove();
  }
  let prev = tabFor(CORE);
  for (const addon of on) {
    const tab = tabFor(addon.id) || makeTab(addon);
    tab.querySelector(".pb-t").textContent = addon.name || addon.id;
    tab.querySelector(".pb-s").textContent = addon.subtitle || "";
    // Registry order, moving a tab only when it is out of place (a moved tab would lose focus).
    if (!tab.isConnected || tab.previousElementSibling !== prev) {
      if (prev) prev.after(tab); else tablist.prepend(tab);
    }
    prev = tab;
    const pane = paneFor(addon.id) || panes.appendChild(makePane(addon));
    pane.removeAttribute("data-off");
  }
  for (const pane of panes.children) {
    if (pane.dataset.projPane && !on.some((a) => a.id === pane.dataset.projPane)) pane.setAttribute("data-off", "");
  }
  rove();
}

// Roving tab stop: only the selected tab is reachable with Tab; arrows move within the list.
function rove() {
  for (const tab of tabs()) tab.tabIndex = tab.dataset.proj === current ? 0 : -1;
}

function select(id, focus) {
  const target = tabFor(id) ? id : CORE;
  const changed = target !== current;
  current = target;
  for (const tab of tabs()) {
    const on = tab.dataset.proj === target;
    tab.classList.toggle("on", on);
    tab.setAttribute("aria-selected", on ? "true" : "false");
    if (on && focus) tab.focus();
  }
  rove();
  const core = corePane();
  if (core) core.hidden = target !== CORE;
  document.body.dataset.proj = target;
  for (const pane of panes ? [...panes.children] : []) {
    const show = pane.dataset.projPane === target;
    if (pane.hidden === show) {
      pane.hidden = !show;
      pane.dispatchEvent(new CustomEvent(show ? "frw:show" : "frw:hide", { detail: { id: pane.dataset.projPane } }));
    }
  }
  if (target !== CORE) loadPane(target);
  if (changed) document.dispatchEvent(new CustomEvent("frw:project", { detail: { id: target } }));
}

// What an add-on's pane is handed. Its script is an ES module; the first time its tab opens the hub
// imports it and calls its exported `mount(pane, host)` once, with the pane (an empty element it may
// fill and keep) and the host:
//   id, name                 the add-on's
//   getJSON, postJSON, el, esc, answerError
//                            the hub's requests and element helpers (hub-common.js)
//   setCount(n)              the number on the add-on's tab (nothing for 0 or none)
//   onShow(fn), onHide(fn)   called when the pane comes to the front or leaves it
//   onChange(names, fn)      called with the status answer when one of the page's change counters
//                            (queue, pass, settings, focus) moves
//   refresh()                reads the add-on catalogue again
// A module without `mount` does nothing; one that is missing (404) leaves a short note in the pane and
// is asked for again next time.
function hostFor(addon, pane) {
  return Object.freeze({
    id: addon.id,
    name: addon.name || addon.id,
    getJSON, postJSON, el, esc, answerError,
    setCount(n) {
      const slot = document.getElementById(`pc-${addon.id}`);
      if (slot) slot.textContent = typeof n === "number" && n > 0 ? String(n) : "";
    },
    onShow(fn) { pane.addEventListener("frw:show", () => fn()); },
    onHide(fn) { pane.addEventListener("frw:hide", () => fn()); },
    onChange(names, fn) {
      const list = [].concat(names);
      const read = (status) => list.map((name) => String(((status && status.changes) || {})[name]));
      // Counted from the page's last answer, so a change between that and the next one is not missed.
      let seen = lastStatus ? read(lastStatus) : null;
      document.addEventListener("frw:status", (event) => {
        const values = read(event.detail);
        const moved = seen && values.some((value, i) => value !== seen[i]);
        seen = values;
        if (moved) fn(event.detail);
      });
    },
    refresh,
  });
}

function loadPane(id) {
  const addon = addonById(id);
  const pane = paneFor(id);
  if (!addon || !pane || loaded.has(id)) return;
  if (typeof addon.entry !== "string" || !ENTRY.test(addon.entry)) {
    pane.replaceChildren(el("p", { class: "hub-note", text: `${addon.name || id} has no page to show.` }));
    return;
  }
  loaded.add(id);
  const wait = el("div", { class: "hub-wait" }, el("span", { class: "hub-spin", "aria-hidden": "true" }),
    `Opening ${addon.name || id}…`);
  pane.replaceChildren(wait);
  import(`/static/${encodeURIComponent(addon.entry)}`).then((module) => {
    wait.remove();
    if (typeof module.mount !== "function") return;
    try {
      module.mount(pane, hostFor(addon, pane));
    } catch (error) {
      console.error(error);
      pane.replaceChildren(el("p", { class: "hub-note", text: `${addon.name || id} could not be shown.` }));
    }
  }, () => {
    loaded.delete(id);
    wait.replaceChildren(`${addon.name || id} could not be loaded. Open the tab again to retry.`);
    wait.className = "hub-note";
  });
}

function onTabClick(event) {
  const tab = event.target.closest('[role="tab"]');
  if (tab && tablist.contains(tab)) select(tab.dataset.proj, false);
}

function onTabKey(event) {
  const list = tabs();
  const at = list.indexOf(document.activeElement);
  if (at < 0 || event.altKey || event.ctrlKey || event.metaKey) return;
  const moves = { ArrowRight: at + 1, ArrowLeft: at - 1, Home: 0, End: list.length - 1 };
  if (!(event.key in moves)) return;
  event.preventDefault();
  event.stopPropagation();
  const next = list[(moves[event.key] + list.length) % list.length];
  select(next.dataset.proj, true);
}

// ---- catalogue ----------------------------------------------------------------------------------

function take(answer) {
  const problem = answerError(answer);
  if (problem) throw new Error(problem);
  if (!Array.isArray(answer.addons)) throw new Error("Ferrowin sent an answer that could not be read.");
  catalogue = answer.addons.filter((a) => a && typeof a === "object");
  syncTabs();
  if (dialog && dialog.open) drawDialog();
}

async function refresh() {
  try {
    take(await getJSON(API));
    return true;
  } catch (error) {
    if (dialog && dialog.open) showError(error.message);
    return false;
  }
}

// ---- Add-ons dialog -----------------------------------------------------------------------------

function buildDialog() {
  const close = () => dialog.close();
  dialog = el("dialog", { class: "hub-dlg", id: "hub-addons", "aria-labelledby": "hub-addons-h" },
    el("div", { class: "hub-dlg-in" },
      el("header", { class: "hub-dlg-hd" },
        el("h2", { id: "hub-addons-h", text: "Add-ons" }),
        el("button", { class: "hub-btn", type: "button", text: "Close", onclick: close })),
      el("p", { class: "hub-dlg-lede", text: "Extra projects that get their own tab. Switching one off hides it; its data stays." }),
      el("div", { class: "hub-err", role: "alert", hidden: true }),
      el("ul", { class: "hub-list" })));
  // A click on the backdrop lands on the dialog box itself, outside the inner wrapper.
  dialog.addEventListener("click", (event) => { if (event.target === dialog) close(); event.stopPropagation(); });
  // The page's shortcuts act on the review list behind and listen in the capture phase, so keys are
  // stopped before they reach the document; the dialog's own keys (Tab, Enter, Space, Escape) are
  // default actions and still work.
  window.addEventListener("keydown", (event) => { if (dialog.open) event.stopPropagation(); }, true);
  dialog.addEventListener("close", () => {
    const opener = document.getElementById("pb-addons");
    if (opener && (!document.activeElement || document.activeElement === document.body)) opener.focus();
  });
  document.body.append(dialog);
}

function showError(text) {
  const box = dialog && dialog.querySelector(".hub-err");
  if (!box) return;
  box.textContent = text || "";
  box.hidden = !text;
}

function addonRow(addon, index) {
  const nameId = `hub-ao-n${index}`;
  const missing = addon.available === false;
  const on = addon.enabled === true && !missing;
  const toggle = el("button", {
    class: "hub-sw", type: "button", role: "switch", "aria-checked": on ? "true" : "false",
    "aria-labelledby": nameId, "aria-describedby": `hub-ao-d${index}`, "data-id": addon.id,
    onclick: () => flip(addon.id, !on, toggle),
  }, el("span", { class: "hub-knob", "aria-hidden": "true" }));
  if (missing) toggle.disabled = true;
  const note = addon.ready === false && addon.note
    ? el("p", { class: "hub-ao-note", text: String(addon.note) }) : null;
  return el("li", { class: "hub-ao" },
    el("div", { class: "hub-ao-txt" },
      el("div", { class: "hub-ao-hd" },
        el("span", { class: "hub-ao-name", id: nameId, text: addon.name || addon.id }),
        addon.subtitle ? el("span", { class: "hub-ao-sub", text: addon.subtitle }) : null),
      el("p", { class: "hub-ao-sum", id: `hub-ao-d${index}`, text: addon.summary || "" }),
      note),
    toggle);
}

function drawDialog() {
  const list = dialog.querySelector(".hub-list");
  // A redraw replaces the switches; the one that had focus hands it to its successor.
  const focused = list.contains(document.activeElement) ? document.activeElement.dataset.id : null;
  const rows = catalogue.filter((a) => typeof a.id === "string" && a.id).map(addonRow);
  list.replaceChildren(...(rows.length ? rows : [el("li", { class: "hub-ao-note", text: "No add-ons are available." })]));
  const again = focused ? [...list.querySelectorAll(".hub-sw")].find((s) => s.dataset.id === focused) : null;
  if (again) again.focus();
}

async function flip(id, on, toggle) {
  if (toggle.getAttribute("aria-busy") === "true") return;
  toggle.setAttribute("aria-busy", "true");
  toggle.setAttribute("aria-checked", on ? "true" : "false"); // answer the press at once
  showError("");
  try {
    take(await postJSON(API, { [id]: on }));
  } catch (error) {
    showError(error.message);
    drawDialog(); // back to what the server last said
  }
}

function openDialog() {
  if (!dialog) buildDialog();
  showError("");
  drawDialog();
  if (!dialog.open) {
    if (typeof dialog.showModal === "function") dialog.showModal();
    else dialog.setAttribute("open", "");
  }
  refresh();
}

// ---- start --------------------------------------------------------------------------------------

function start() {
  document.addEventListener("frw:status", (event) => { lastStatus = event.detail; });
  tickDate();
  if (tablist) {
    tablist.addEventListener("click", onTabClick);
    tablist.addEventListener("keydown", onTabKey);
    select(CORE, false);
  }
  const addonsButton = document.getElementById("pb-addons");
  if (addonsButton) addonsButton.addEventListener("click", openDialog);
  document.addEventListener("visibilitychange", () => {
    if (document.visibilityState === "visible") { drawDate(); refresh(); }
  });
  refresh();
}

window.FRW_HUB = Object.freeze({ refresh });
start();

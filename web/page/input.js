"use strict";
// Keyboard and pointer, as two small registries each part fills for itself. A click goes to the nearest
// element marked `data-action` (or nowhere, when a plain button is nearer) and its action's handler;
// a key goes to the handler of that key. This part knows no part's buttons or keys; it knows only
// that the sheet owns the keyboard while it is open (Escape closes it, Command- or Control-Return
// submits it), that keys typed into a field are the field's, and that an add-on's pane in front takes
// no shortcuts.
Ferrowin.part("input", {
  uses: {sheet: ["isOpen", "dismiss", "submit"]},
  offers: ["onClick", "onKey"],
}, (use) => {
  const clicks = new Map();  // action name -> handler(element, event)
  const keys = new Map();    // key -> handler(event)

  // `handler(element, event)` runs for a click on or inside an element whose `data-action` is `name`.
  function onClick(name, handler) {
    if (clicks.has(name)) throw new Error("two handlers for the click action " + name);
    clicks.set(name, handler);
  }
  // `handler(event)` runs for each of `names` (a letter in lower case, or a key name such as "Escape").
  function onKey(names, handler) {
    for (const name of [].concat(names)) {
      if (keys.has(name)) throw new Error("two handlers for the key " + name);
      keys.set(name, handler);
    }
  }

  document.addEventListener("keydown", (e) => {
    // The sheet owns the keyboard: its fields and buttons take keys as usual, and nothing reaches the page.
    if (use.sheet.isOpen()) {
      if (e.key === "Escape") { e.preventDefault(); e.stopPropagation(); use.sheet.dismiss(); }
      else if (e.key === "Enter" && (e.metaKey || e.ctrlKey)) { e.preventDefault(); e.stopPropagation(); use.sheet.submit(); }
      else if (!(e.target instanceof Element && e.target.closest("#sheet"))) { e.preventDefault(); e.stopPropagation(); }
      return;
    }
    if (e.metaKey || e.ctrlKey || e.altKey) return;
    if (document.querySelector(".app").hidden) return;  // an add-on's pane is in front
    const t = e.target;
    // Keys typed into a field are the field's; a ticked step's check box takes no letters, so they stay shortcuts.
    if (t && (t.isContentEditable || /^(TEXTAREA|SELECT)$/.test(t.tagName) || (t.tagName === "INPUT" && !/^(checkbox|radio|button)$/.test(t.type)))) return;
    const handler = keys.get(e.key.length === 1 ? e.key.toLowerCase() : e.key);
    if (handler) handler(e);
  }, true);

  document.addEventListener("click", (e) => {
    if (!(e.target instanceof Element)) return;
    // A button without an action of its own (the project bar's, the sheet's) is left to whoever drew it.
    const target = e.target.closest("[data-action], button");
    const handler = target && target.dataset.action ? clicks.get(target.dataset.action) : null;
    if (handler) handler(target, e);
  });

  return {onClick, onKey};
});

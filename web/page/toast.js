"use strict";
// The toast, and the connection guard that words a lost and a found connection once each.
Ferrowin.part("toast", {
  uses: {common: ["$", "text", "anim", "Offline"]},
  offers: ["toast", "hide", "connectionBack", "connectionFailed", "guard"],
}, (use) => {
  const {$, text, anim, Offline} = use.common;
  let timer = 0;
  let offline = false;

  // The toast stands above the key hint bar while the bar shows, so neither hides the other.
  function place() {
    const box = $("hint").getBoundingClientRect();
    const lift = box.height > 0 && box.top < innerHeight ? Math.ceil(innerHeight - box.top) : 0;
    $("toast").style.setProperty("--lift", lift + "px");
  }
  if (typeof ResizeObserver === "function") new ResizeObserver(place).observe($("hint"));
  addEventListener("resize", place);

  function toast(message, undo) {
    const el = $("toast");
    place();
    el.innerHTML = '<span class="tt"></span>' + (undo ? '<button type="button" data-action="undo" data-undo>Undo</button>' : "");
    el.firstChild.textContent = text(message);
    el.hidden = false;
    anim(el, {opacity: [0, 1], y: [14, 0], scale: [0.96, 1]}, {type: "spring", stiffness: 520, damping: 32});
    clearTimeout(timer);
    timer = setTimeout(() => { el.hidden = true; }, 4200);
  }
  function hide() { $("toast").hidden = true; }

  // One toast when the server goes away and one when it answers again, however many requests fail between.
  function connectionBack() {
    if (offline) { offline = false; toast("Reconnected."); }
  }
  function connectionFailed(e) {
    if (!(e instanceof Offline)) console.error(e);
    else if (!offline) { offline = true; toast("Lost the connection to Ferrowin — retrying…"); }
  }
  // Runs `work`, telling the guard how the connection fared; a failure resolves with undefined.
  async function guard(work) {
    try {
      const result = await work();
      connectionBack();
      return result;
    } catch (e) {
      connectionFailed(e);
      return undefined;
    }
  }

  return {toast, hide, connectionBack, connectionFailed, guard};
});

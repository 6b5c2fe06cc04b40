"use strict";
// The page's one timer: the server's status, asked for every second. Its answer carries counters
// (`changes`: queue, pass, settings, focus) that move whenever what they name changed, by whatever
// hand; a part subscribes to the counters it draws from and is called when one of them moves. What
// goes stale with time alone (times in words, a Google calendar changed elsewhere) asks to be called
// at least every so often too. A status answer after a failed one counts as every counter moved, since
// the server may have restarted.
Ferrowin.part("poll", {
  uses: {common: ["get"], toast: ["guard"]},
  offers: ["on", "each", "start"],
}, (use) => {
  const {get} = use.common;
  const TICK_MS = 1000;
  const subscriptions = [];
  let lost = false;    // the last ask went unanswered
  let started = false;

  // Calls `handler(status)` when one of the counters `names` (a name or a list) moves, and, with
  // `options.every`, when that many milliseconds have passed since it last ran. It has not run yet when
  // the first answer comes; with `options.now` that answer runs it. Returns what ends the subscription.
  function on(names, handler, options) {
    const s = {names: [].concat(names), handler, every: (options && options.every) || 0, now: !!(options && options.now),
      always: !!(options && options.always), seen: null, ran: Date.now()};
    subscriptions.push(s);
    return () => { const at = subscriptions.indexOf(s); if (at >= 0) subscriptions.splice(at, 1); };
  }
  // Calls `handler(status)` with every status answer.
  function each(handler) { return on([], handler, {always: true}); }

  function dispatch(status, all) {
    const changes = status.changes && typeof status.changes === "object" ? status.changes : {};
    const now = Date.now();
    for (const s of subscriptions.slice()) {
      const values = s.names.map((name) => String(changes[name]));
      const moved = s.always || (s.seen === null ? s.now : all || values.some((value, i) => value !== s.seen[i]));
      s.seen = values;
      if (!moved && !(s.every && now - s.ran >= s.every)) continue;
      s.ran = now;
      try { s.handler(status); } catch (e) { console.error(e); }
    }
  }
  async function tick() {
    const status = await use.toast.guard(() => get("/api/status"));
    if (status === undefined) lost = true;
    else {
      dispatch(status, lost);
      lost = false;
      // The add-on panes the hub hosts follow the same counters (hub.js, `host.onChange`).
      document.dispatchEvent(new CustomEvent("frw:status", {detail: status}));
    }
    setTimeout(tick, TICK_MS);
  }
  function start() {
    if (started) return;
    started = true;
    tick();
  }

  return {on, each, start};
});

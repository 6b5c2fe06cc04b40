"use strict";
// The phone: the sidebar's Phone panel at the computer (the switch, the link a phone opens, a new key),
// and on the phone itself the line that says the page is showing its copy, and the words for what the
// copy sent to the computer once it answered again (the offline layer, offline.js and sw.js).
Ferrowin.part("phone", {
  uses: {
    common: ["$", "esc", "text", "num", "get", "post", "parseTime", "clock"],
    items: ["PLATFORM_TEXTS"],
    toast: ["toast", "guard"],
    input: ["onClick"],
    poll: ["each", "on"],
  },
  offers: ["draw"],
}, (use) => {
  const {$, esc, text, num, get, post, parseTime, clock} = use.common;
  const {PLATFORM_TEXTS} = use.items;
  const {toast, guard} = use.toast;
  const SAME_WIFI = "On the same Wi\u2011Fi, this link is live and can do everything, including editing events:";
  let info = null;     // the last answer of /api/phone
  let busy = false;    // a switch or a new key is on its way
  let atComputer = null;  // known from the first status: the panel is drawn only at the computer

  // ---- The Phone panel ----------------------------------------------------------------------------
  function linkBox(link) {
    return '<div class="ph-link mono" title="' + esc(link) + '">' + esc(link) + "</div>" +
      '<div class="ph-btns"><button class="btn sm" data-action="phone" data-phone="copy">Copy link</button>' +
      '<button class="btn ghost sm" data-action="phone" data-phone="reset">New link</button></div>';
  }
  function drawFrom(answer) {
    const on = answer.enabled === true;
    let html = '<button class="sw" role="switch" data-action="phone" data-phone="switch" aria-checked="' + on + '"' + (busy ? " disabled" : "") +
      '><span class="sl">Open on my phone</span><span class="track" aria-hidden="true"></span><span class="sx">' + esc(PLATFORM_TEXTS.phoneExplain) + "</span></button>";
    if (on) {
      const links = Array.isArray(answer.links) ? answer.links.map(text).filter(Boolean) : [];
      // The relay's link (`anywhere`), its sync state and its note come with the relay; the link on
      // the home network carries Copy and New link meanwhile, since a new key is how phones are signed out.
      if (links.length) html += '<div class="ph-note">' + esc(SAME_WIFI) + "</div>" + linkBox(links[0]);
      if (text(answer.tailscale)) html += '<div class="muted-note ph-why">' + esc(text(answer.tailscale)) + "</div>";
    }
    $("phone").innerHTML = html;
  }
  async function draw() {
    if (atComputer === false || window.FRW_REMOTE) return;
    return guard(async () => {
      const answer = await get("/api/phone");
      if (answer.error) return;  // refused or not offered here: the panel stays empty
      info = answer;
      drawFrom(answer);
    });
  }
  async function change(body, done) {
    if (busy) return;
    busy = true;
    if (info) drawFrom(info);
    await guard(async () => {
      const answer = await post("/api/phone", body);
      if (answer.error) toast(answer.error);
      else toast(done(answer));
    });
    busy = false;
    return draw();
  }
  async function copy() {
    const link = info && Array.isArray(info.links) ? text(info.links[0]) : "";
    try {
      await navigator.clipboard.writeText(link);
      toast(PLATFORM_TEXTS.linkCopied);
    } catch (e) {
      toast("Select the link and copy it.");
    }
  }
  function act(button) {
    const what = button.dataset.phone;
    if (what === "switch") {
      const on = button.getAttribute("aria-checked") !== "true";
      change({enabled: on}, () => (on ? "On. Open the link on your phone." : "Off. Phones can’t reach it now."));
    } else if (what === "reset") change({reset: true}, () => "New link. Any phone already signed in has to open it again.");
    else if (what === "copy") copy();
  }

  // ---- On the phone: the copy ---------------------------------------------------------------------
  // While the computer cannot be reached the offline layer answers with `copy` in the status.
  function drawCopyNote(status) {
    const note = $("copynote");
    const copy = status.copy && typeof status.copy === "object" ? status.copy : null;
    if (!copy) { note.hidden = true; return; }
    const taken = parseTime(copy.taken_at);
    const waiting = num(copy.waiting) ?? 0;
    note.textContent = "Your computer can’t be reached — this is the copy from " + (taken == null ? "earlier" : clock(taken)) + "." +
      (waiting ? " " + waiting + (waiting === 1 ? " change waits" : " changes wait") + " to be sent." : "");
    note.hidden = false;
  }
  const NOW_WORDS = {approved: "approved", dismissed: "dismissed", pending: "put back in review"};
  // One sentence per change the computer did not take, or one for all when it took every one.
  function syncWords(results) {
    const named = (r) => "“" + (text(r.change && r.change.title) || "an item") + "”";
    const told = [];
    let taken = 0;
    for (const r of results) {
      const outcome = text(r.outcome);
      if (outcome === "applied" || outcome === "already") taken += 1;
      else if (outcome === "conflict") {
        const now = r.change && r.change.type === "done" ? (r.now === true ? "ticked off" : "reopened") : NOW_WORDS[text(r.now)] || text(r.now);
        told.push("Your computer had already " + now + " " + named(r) + ", so what you did on the phone was not applied.");
      } else if (outcome === "gone") told.push(named(r) + " is no longer on your computer, so what you did on the phone was not applied.");
      else told.push(named(r) + " could not be changed on your computer: " + (text(r.error) || "it did not say why") + ".");
    }
    if (told.length) return told.join(" ");
    return taken ? (taken === 1 ? "Sent — what you did on the phone is on your computer now." : "Sent — the " + taken + " changes you made on the phone are on your computer now.") : "";
  }
  document.addEventListener("frw:synced", (event) => {
    const words = syncWords(Array.isArray(event.detail && event.detail.results) ? event.detail.results : []);
    if (words) toast(words);
  });

  use.input.onClick("phone", act);
  use.poll.each((status) => {
    if (status.error) return;
    const first = atComputer === null;
    atComputer = status.remote !== true;
    if (first && atComputer) draw();
    drawCopyNote(status);
  });
  // The link turns to https once the certificate arrives, and the Tailscale note changes with it: asked
  // again every few seconds while no certificate is in use, else now and then.
  let asked = 0;
  use.poll.on([], () => {
    if (!atComputer || !info || info.enabled !== true || busy) return;
    if (Date.now() - asked < (info.offline === true ? 30000 : 4000)) return;
    asked = Date.now();
    draw();
  }, {every: 1000});

  return {draw};
});

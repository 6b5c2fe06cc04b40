"use strict";
// The sidebar's Accounts panel: the connected accounts with what each grant covers, connecting one in
// the desktop's browser (the page then polls until the account arrives), connecting one again, the
// form for one's own Google client, and disconnecting.
Ferrowin.part("accounts", {
  uses: {
    common: ["$", "esc", "text", "get", "post"],
    toast: ["toast", "guard"],
    target: ["draw"],
    poll: ["on"],
    panels: ["drawSources"],
    input: ["onClick"],
  },
  offers: ["draw"],
}, (use) => {
  const {$, esc, text, get, post} = use.common;
  const {toast, guard} = use.toast;
  const BROWSER_ASKED = "Approve it in the browser — this window will catch up.";
  const POLL_MS = 2000, POLL_TRIES = 60;
  let rows = 0;          // account rows drawn last
  let stale = 0;         // of them, rows that need connecting again
  let googleReady = false;
  let connecting = false;
  let stopWaiting = () => {};  // ends the wait for a sign-in
  let link = "";         // an address the browser did not take, offered for copying

  function accountRow(a) {
    const ident = text(a.ident), provider = text(a.provider), again = a.needs_reconnect === true;
    const chips = [["mail", "Mail"], ["calendar", "Calendar"], ["tasks", "Tasks"]].filter(([flag]) => a[flag] === true)
      .map(([, words]) => '<span class="chip n">' + words + "</span>");
    if (provider === "google" && a.tasks !== true && !again) {
      chips.push('<button class="chip add mac-only" data-action="account" data-acc="reconnect" data-provider="google" title="Reconnect to allow adding to Google Tasks">+ tasks</button>');
    }
    return '<div class="acc' + (again ? " again" : "") + '" data-ident="' + esc(ident) + '"><div class="acc-top"><span class="dot"></span>' +
      '<span class="acc-name" title="' + esc(ident) + '">' + esc(text(a.label) || ident) + "</span>" +
      '<button class="acc-x mac-only" data-action="account" data-acc="disconnect" data-provider="' + esc(provider) + '" data-ident="' + esc(ident) +
      '" title="Disconnect ' + esc(ident) + '" aria-label="Disconnect ' + esc(ident) + '">×</button></div>' +
      (chips.length ? '<div class="chips">' + chips.join("") + "</div>" : "") +
      (again ? '<div class="acc-warn">Google ended this grant — this mailbox is not being read.</div>' +
        '<button class="btn accent sm mac-only" data-action="account" data-acc="reconnect" data-provider="' + esc(provider) + '">Connect it again</button>' : "") +
      "</div>";
  }
  function drawFrom(answer) {
    const list = Array.isArray(answer.accounts) ? answer.accounts.filter((a) => a && typeof a === "object") : [];
    rows = list.length;
    stale = list.filter((a) => a.needs_reconnect === true).length;
    googleReady = answer.google_ready === true;
    $("accounts").innerHTML = list.map(accountRow).join("");
    const add = googleReady
      ? '<button class="acc-add" data-action="account" data-acc="connect"' + (connecting ? " disabled>Opening your browser…" : ">Connect a Google account") + "</button>"
      : '<button class="acc-add" data-action="account" data-acc="setup">Set up mail connection…</button>';
    $("acc-connect").innerHTML = add + (link ? '<div class="acc-link mono" title="Copy this address into your browser">' + esc(link) + "</div>" : "");
  }
  // Draws the panel, then the "Add events to" panel, since what it offers follows the accounts.
  async function draw() {
    await guard(async () => {
      const answer = await get("/api/accounts");
      if (answer.error) { toast(answer.error); return; }
      drawFrom(answer);
    });
    return use.target.draw();
  }

  // Redraws every two seconds until `done` says the sign-in has landed, at most POLL_TRIES times.
  function awaitSignIn(done) {
    stopWaiting();
    let tries = 0, busy = false;
    stopWaiting = use.poll.on([], async () => {
      if (busy) return;
      busy = true;
      tries += 1;
      await draw();
      busy = false;
      if (done() || tries >= POLL_TRIES) {
        stopWaiting();
        stopWaiting = () => {};
        if (done()) {
          if (link) { link = ""; draw(); }
          use.panels.drawSources();  // a mailbox to read now
        }
      }
    }, {every: POLL_MS});
  }
  // Asks the server to open Google's consent screen in the desktop's browser; the answer with its words.
  async function start(provider) {
    const answer = await post("/api/connect", {provider});
    if (answer.error) { toast(answer.error); return false; }
    link = answer.opened === true ? "" : text(answer.url);
    toast(link ? "Could not open your browser. Copy this link: " + link : BROWSER_ASKED);
    return true;
  }
  async function connect(button) {
    if (connecting) return;
    connecting = true;
    button.disabled = true;
    button.textContent = "Opening your browser…";
    const before = rows;
    const started = await guard(() => start("google"));
    connecting = false;
    await draw();  // the button reads "Connect a Google account" again
    if (started) awaitSignIn(() => rows > before);
  }
  async function reconnect(provider) {
    const started = await guard(() => start(provider || "google"));
    await draw();
    if (started) awaitSignIn(() => stale === 0);
  }
  async function disconnect(button) {
    await guard(async () => {
      const answer = await post("/api/disconnect", {provider: button.dataset.provider, ident: button.dataset.ident});
      toast(answer.ok === true ? "Disconnected." : text(answer.error) || "Could not disconnect.");
    });
    await draw();
    use.panels.drawSources();
  }

  // ---- One's own Google client ---------------------------------------------------------------------
  function showSetup(open) {
    $("acc-setup").hidden = !open;
    if (open) $("acc-id").focus();
  }
  async function openConsole() {
    await guard(async () => {
      const answer = await post("/api/open-url", {name: "google-console"});
      if (answer.error) toast(answer.error);
    });
  }
  async function save() {
    const button = $("acc-save");
    if (button.disabled) return;
    button.disabled = true;
    await guard(async () => {
      const answer = await post("/api/connect/setup", {provider: "google", client_id: $("acc-id").value, client_secret: $("acc-secret").value});
      if (answer.error) { toast(answer.error); return; }
      $("acc-id").value = "";
      $("acc-secret").value = "";
      showSetup(false);
      toast("Saved. You can connect an account now.");
      await draw();
      use.panels.drawSources();
    });
    button.disabled = false;
  }
  document.addEventListener("submit", (e) => {
    if (e.target && e.target.id === "acc-setup") { e.preventDefault(); save(); }
  });

  // A press on one of the panel's buttons (`data-acc` names what it does).
  function act(button) {
    const what = button.dataset.acc;
    if (what === "connect") connect(button);
    else if (what === "reconnect") reconnect(button.dataset.provider);
    else if (what === "disconnect") disconnect(button);
    else if (what === "setup") showSetup(true);
    else if (what === "cancel") showSetup(false);
    else if (what === "console") openConsole();
  }

  use.input.onClick("account", act);

  return {draw};
});

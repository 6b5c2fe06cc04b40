"use strict";
// What an item says and what can be done with it: the words and icons of intents and actions, the
// texts of empty lists and of this platform, reading an item's fields, and its row of action buttons.
Ferrowin.part("items", {
  uses: {common: ["esc", "text"], tables: ["sources"]},
  offers: ["ICONS", "DECISIONS", "CONFIRM", "EMPTY", "PLATFORM_TEXTS", "CAL", "intentLabel", "sourceName",
    "isFinished", "kindOf", "whoOf", "subjectOf", "headingOf", "messageOf", "initial", "actionBar"],
}, (use) => {
  const {esc, text} = use.common;

  // A key's words from a table, or the key itself when the table has none (never what every object inherits).
  const wordFor = (table, key) => (typeof key === "string" && Object.hasOwn(table, key) ? table[key] : text(key));
  // Every source by key, with its own name and its kind, as the program's table (given with the page) has it.
  const SOURCES = Object.fromEntries(use.tables.sources.map((s) => [s.key, s]));
  const SOURCE_NAMES = Object.fromEntries(Object.entries(SOURCES).map(([key, s]) => [key, s.label]));
  // A source's label may name one of its accounts: "gmail (ann@example.com)" reads "Gmail (ann@example.com)".
  function sourceName(key) {
    const account = typeof key === "string" ? /^([a-z]+) \((.+)\)$/.exec(key) : null;
    if (account && Object.hasOwn(SOURCE_NAMES, account[1])) return SOURCE_NAMES[account[1]] + " (" + account[2] + ")";
    return wordFor(SOURCE_NAMES, key);
  }
  const INTENTS = {plan: "Plan", deadline: "Deadline", payment: "Payment", ask: "Ask", promise: "Promise", reschedule: "Reschedule", invite: "Invite"};
  const intentLabel = (key) => wordFor(INTENTS, key);
  const ICONS = {
    check: '<svg viewBox="0 0 16 16" aria-hidden="true"><path d="M3 8.4l3.2 3.1L13 4.6" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"/></svg>',
    calendar: '<svg viewBox="0 0 16 16" aria-hidden="true"><rect x="2.2" y="3.2" width="11.6" height="10.6" rx="2" fill="none" stroke="currentColor" stroke-width="1.4"/><path d="M2.2 6.6h11.6M5.4 1.8v2.6M10.6 1.8v2.6" stroke="currentColor" stroke-width="1.4" stroke-linecap="round"/></svg>',
    cross: '<svg viewBox="0 0 16 16" aria-hidden="true"><path d="M4 4l8 8M12 4l-8 8" stroke="currentColor" stroke-width="1.7" stroke-linecap="round"/></svg>',
    undo: '<svg viewBox="0 0 16 16" aria-hidden="true"><path d="M5.5 3.5L2.5 6.5l3 3" fill="none" stroke="currentColor" stroke-width="1.6" stroke-linecap="round" stroke-linejoin="round"/><path d="M2.8 6.5h6.7a3.8 3.8 0 0 1 0 7.6H7" fill="none" stroke="currentColor" stroke-width="1.6" stroke-linecap="round"/></svg>',
  };
  const ACTIONS = {
    approve: {label: "Approve", icon: "check", tone: "ok", hint: "Approve (A)"},
    add: {label: "Add to calendar…", icon: "calendar", tone: "cal", hint: "Review it and add it to your calendar"},
    edit: {label: "Edit event…", icon: "calendar", tone: "cal", hint: "Change the event on your calendar"},
    deny: {label: "Dismiss", icon: "cross", tone: "no", hint: "Dismiss (D)"},
    back: {label: "Back to review", icon: "undo", tone: "no", hint: "Put it back in review"},
    restore: {label: "Restore", icon: "undo", tone: "no", hint: "Restore to review"},
    tasks: {label: "Add to Tasks", icon: "check", tone: "no", hint: "Add to Google Tasks"},
    done: {label: "Mark done", icon: "check", tone: "ok", hint: "You finished this — tick it off in Google Tasks"},
    reopen: {label: "Not done", icon: "undo", tone: "no", hint: "Put it back on the task list"},
  };
  const DECISIONS = {approve: "approved", deny: "dismissed", back: "pending", restore: "pending"};
  const CONFIRM = {approve: "Approved.", deny: "Dismissed.", back: "Back in review.", restore: "Restored to review."};
  const EMPTY = {
    pending: ["All caught up", "Nothing time-sensitive is waiting. Ferrowin checks again on its own, or press <kbd>R</kbd> to look now."],
    approved: ["Nothing approved yet", "Approve something in <b>To review</b> and it turns into a task you can put on your calendar."],
    dismissed: ["Nothing dismissed", "Dismissed items stay here. Each one teaches the agent what to stop showing you."],
    finished: ["Nothing finished yet", "Tick an assignment off in <b>Assignments</b> and it lands here."],
  };
  // Texts whose original names a place or tool this platform does not have, in the Linux build's words.
  const PLATFORM_TEXTS = {
    bannerText: "The copy of your Messages database on this computer can't be opened from this account. Anything already collected, and any connected mailbox, keeps working meanwhile.",
    bannerSteps: (app) => ["Copy <b>chat.db</b>, with <b>chat.db-wal</b> and <b>chat.db-shm</b> beside it, onto this computer: to <code>~/Library/Messages/</code>, or where <code>db_path</code> in config.toml points", "Make sure your account can read the copy and its folder (for example <code>chmod u+r</code>)", "Quit " + esc(app) + " completely and open it again"],
    bannerFine: "Ferrowin reads them here, on this computer. The only thing that ever leaves it is the encrypted copy for your phone, if you switch that on — and only your phone can read it.",
    // Where approved items go when no Google calendar is chosen ("mac"): the desktop's calendar application.
    localCalendar: "this computer’s calendar",
    localTarget: "Approved items will go to this computer’s calendar.",
    icsSaved: "Opened in your calendar app — confirm it there.",
    // The phone: what waits on the phone until the computer answers again, and the Phone panel.
    decidedQueued: "Syncs when your computer is back.",
    doneQueued: "Done — it goes to Google Tasks when your computer is back.",
    reopenQueued: "Reopened — syncs when your computer is back.",
    phoneExplain: "Anywhere, and with this computer off. Only a phone that has opened the link below can read or change anything.",
    // Any phone's browser, where the original names the Mac's phone's.
    linkCopied: "Copied — paste it into your phone’s browser.",
  };
  // Where approved items go (`current`, its words in `label`), the choices (`options`) and the account
  // that files tasks (`tasks`), as the "Add events to" panel last read them; that panel alone writes it.
  const CAL = {current: "mac", label: PLATFORM_TEXTS.localCalendar, tasks: undefined, options: []};

  // ---- Reading an item ----------------------------------------------------------------------------
  const isFinished = (item) => !!(item.scheduled && item.scheduled.tasks && item.scheduled.tasks.done === true);
  const kindOf = (item) => (typeof item.source === "string" && Object.hasOwn(SOURCES, item.source) ? SOURCES[item.source].kind : "chat");
  const whoOf = (item) => text(item.who) || text(item.sender) || text(item.thread) || "You";
  const subjectOf = (item) => (item.source === "gmail" ? text(item.thread) : "");
  function headingOf(item) { return text(item.title) || subjectOf(item) || whoOf(item); }
  function messageOf(item) {
    if (text(item.summary)) return text(item.summary);
    let body = text(item.body);
    const subject = subjectOf(item);
    if (subject && body.startsWith(subject)) body = body.slice(subject.length).trim();
    return body;
  }
  function initial(who) {
    const m = /[A-Za-z]/.exec(who);
    return m ? m[0].toUpperCase() : "#";
  }
  function actionsFor(item) {
    if (item.source === "canvas") return [isFinished(item) ? "reopen" : "done"];
    const sched = item.scheduled || {};
    if (item.status === "approved") return [sched.calendar ? "edit" : "add", "back", "deny"];
    if (item.status === "dismissed") return ["approve", "restore"];
    return ["approve", "add", "deny"];
  }
  // The item's action buttons: round icons in a row (`mode` "icon"), labelled buttons and links to
  // where it went in the detail panel ("full").
  function actionBar(item, mode) {
    const acts = actionsFor(item);
    const sched = item.scheduled || {};
    if (mode === "full" && CAL.tasks && item.status !== "dismissed" && !sched.tasks && item.source !== "canvas") acts.push("tasks");
    let html = acts.map((name) => {
      const a = ACTIONS[name];
      // Rows draw their icons from the style sheet: two thousand rows of inline SVG cost more than the rows.
      if (mode === "icon") return '<button class="ib ' + a.tone + '" data-action="act" data-act="' + name + '" title="' + a.hint + '" aria-label="' + a.label + '"><i class="i-' + a.icon + '"></i></button>';
      const tone = a.tone === "ok" ? "primary" : a.tone === "cal" ? "accent" : "ghost";
      return '<button class="btn ' + tone + '" data-action="act" data-act="' + name + '" title="' + esc(a.hint) + '">' + ICONS[a.icon] + esc(a.label) + "</button>";
    }).join("");
    if (mode === "full") {
      if (sched.calendar && text(sched.calendar.link)) html += '<button class="btn ghost" data-action="link" data-link="' + esc(sched.calendar.link) + '">On calendar ↗</button>';
      if (sched.tasks && text(sched.tasks.link)) html += '<button class="btn ghost" data-action="link" data-link="' + esc(sched.tasks.link) + '">In Tasks ↗</button>';
    }
    return html;
  }

  return {
    ICONS, DECISIONS, CONFIRM, EMPTY, PLATFORM_TEXTS, CAL, intentLabel, sourceName,
    isFinished, kindOf, whoOf, subjectOf, headingOf, messageOf, initial, actionBar,
  };
});

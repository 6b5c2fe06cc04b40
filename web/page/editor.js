"use strict";
// The event editor in the sheet: one form for every event, whether an item on its way to a calendar or
// a Google event already there (title, day and times or all-day days, calendar, place, reminder, notes,
// and what else is on that day); the scheduling call of "Add to Tasks"; and the poll through which the
// status companion asks the page to open an item's editor.
Ferrowin.part("editor", {
  uses: {
    common: ["esc", "text", "num", "get", "post", "parseTime", "dayKey", "clock", "format", "DAY_MS"],
    items: ["PLATFORM_TEXTS", "kindOf"],
    toast: ["toast", "guard", "connectionFailed"],
    detail: ["refresh", "show"],
    actions: ["remember"],
    lists: ["load", "openList"],
    agenda: ["showEventById", "renderDay"],
    poll: ["on"],
    sheet: ["show", "dismiss", "close", "ask", "isOpen"],
    calendar: ["eventsUrl", "cleanAnswer", "dayEntries", "setFresh", "data", "layerName", "selectedDay"],
  },
  offers: ["openEditor", "editEvent", "schedule"],
}, (use) => {
  const {esc, text, num, get, post, parseTime, dayKey, clock, format, DAY_MS} = use.common;
  const {PLATFORM_TEXTS} = use.items;
  const {toast, guard, connectionFailed} = use.toast;
  const sheet = use.sheet;
  const calendar = use.calendar;
  const REMINDERS = [["No reminder", ""], ["At the start", "0"], ["10 minutes before", "10"], ["30 minutes before", "30"],
    ["1 hour before", "60"], ["1 day before", "1440"]];
  const MINUTE_MS = 60000;
  let form = null;  // the open form: its setup, its elements and what it remembers

  // ---- Dates and times of the fields ----------------------------------------------------------------
  const pad = (n) => String(n).padStart(2, "0");
  const ymd = (time) => { const d = new Date(time); return d.getFullYear() + "-" + pad(d.getMonth() + 1) + "-" + pad(d.getDate()); };
  const hm = (time) => { const d = new Date(time); return pad(d.getHours()) + ":" + pad(d.getMinutes()); };
  // The local time of a date field and a time ("HH:MM"), or null when the date is not one.
  function at(date, time) {
    const d = /^(\d{4})-(\d{2})-(\d{2})$/.exec(date), t = /^(\d{2}):(\d{2})/.exec(time || "");
    if (!d) return null;
    const value = new Date(Number(d[1]), Number(d[2]) - 1, Number(d[3]), t ? Number(t[1]) : 0, t ? Number(t[2]) : 0).getTime();
    return isNaN(value) ? null : value;
  }
  const daysBetween = (start, end) => Math.round((dayKey(end) - dayKey(start)) / DAY_MS);
  const addDays = (time, n) => { const d = new Date(time); return new Date(d.getFullYear(), d.getMonth(), d.getDate() + n, d.getHours(), d.getMinutes()).getTime(); };
  const iso = (time) => {
    const d = new Date(time), off = -d.getTimezoneOffset();
    return ymd(time) + "T" + hm(time) + ":" + pad(d.getSeconds()) + (off < 0 ? "-" : "+") + pad(Math.floor(Math.abs(off) / 60)) + ":" + pad(Math.abs(off) % 60);
  };
  // The last day an all-day event covers: a Google end date is exclusive, and so is an end at midnight.
  function lastDay(start, end, exclusive) {
    if (end == null || dayKey(end) <= dayKey(start)) return start;
    return exclusive || end === dayKey(end) ? Math.max(start, addDays(end, -1)) : end;
  }

  // ---- The form -----------------------------------------------------------------------------------
  const field = (label, control, cls) => '<label class="ef' + (cls ? " " + cls : "") + '"><span>' + esc(label) + "</span>" + control + "</label>";
  function formHtml(setup) {
    const options = setup.options.map((o) => '<option value="' + esc(o.value) + '"' + (o.value === setup.target ? " selected" : "") + ">" + esc(o.label) + "</option>").join("");
    const reminder = setup.reminder === undefined ? "" : field("Reminder", '<select data-f="reminder">' + REMINDERS.map(([label, value]) =>
      '<option value="' + value + '"' + (value === String(setup.reminder ?? "") ? " selected" : "") + ">" + esc(label) + "</option>").join("") + "</select>");
    return '<h2 id="sheet-title">' + esc(setup.heading) + "</h2>" + (setup.line ? '<p class="ed-line">' + setup.line + "</p>" : "") +
      '<div class="ed">' + field("Title", '<input data-f="title" autocomplete="off">') +
      '<div class="ed-two">' + field("Date", '<input type="date" data-f="date">') + field("Calendar", '<select data-f="target">' + options + "</select>") + "</div>" +
      '<button type="button" class="sw ed-allday" role="switch" data-f="allday" aria-checked="false"><span class="sl">All day</span><span class="track" aria-hidden="true"></span></button>' +
      '<div class="ed-two ed-times">' + field("Starts", '<input type="time" data-f="start">') + field("Ends", '<input type="time" data-f="end">') + "</div>" +
      field("Last day", '<input type="date" data-f="last">', "ed-last") +
      (setup.location === undefined ? "" : field("Location", '<input data-f="location" autocomplete="off">')) + reminder +
      field(setup.notesLabel, '<textarea data-f="notes" rows="4"></textarea>') +
      (setup.note ? '<p class="ed-note">' + esc(setup.note) + "</p>" : "") + '<div class="ed-preview" aria-live="polite"></div></div>' +
      '<div class="ed-foot">' + (setup.danger ? '<button type="button" class="btn danger" data-ed="danger">' + esc(setup.danger) + "</button>" : "") +
      '<span class="ed-gap"></span><button type="button" class="btn" data-ed="cancel">Cancel</button><button type="button" class="btn primary" data-ed="save">' + esc(setup.verb) + "</button></div>";
  }
  // Opens the editor for `setup`: {heading, line (markup), verb, options [{value, label}], target, title,
  // start, end (times), allDay, exclusiveEnd, location (absent: no field), reminder (absent: no field),
  // notes, notesLabel, note, danger, exclude (the entry keys of the event itself), save(values) -> ok,
  // remove()}.
  function eventForm(setup) {
    const el = sheet.show(formHtml(setup), {submit: save, cancel: () => { form = null; }, wide: true});
    const f = (name) => el.querySelector('[data-f="' + name + '"]');
    // `span`: the days from a timed event's start to its end, which the one date field does not show.
    const F = {setup, el, f, saving: false, preview: 0, duration: 60, span: 0};
    form = F;
    f("title").value = setup.title;
    f("date").value = ymd(setup.start);
    f("allday").setAttribute("aria-checked", String(setup.allDay));
    f("start").value = setup.allDay ? "09:00" : hm(setup.start);
    f("end").value = setup.allDay ? "10:00" : hm(setup.end);
    if (!setup.allDay) {
      F.duration = Math.max(15, Math.round((setup.end - setup.start) / MINUTE_MS));
      F.span = Math.max(0, daysBetween(setup.start, setup.end));
    }
    f("last").value = ymd(setup.allDay ? lastDay(setup.start, setup.end, setup.exclusiveEnd) : setup.start);
    if (f("location")) f("location").value = setup.location || "";
    f("notes").value = setup.notes;
    showTimes(F);
    el.onclick = (e) => { const b = e.target.closest("[data-ed], [data-f=allday]"); if (b) pressed(F, b); };
    el.oninput = (e) => changed(F, e.target);
    f("title").focus();
    f("title").select();
    preview(F);
  }
  function showTimes(F) {
    const allDay = F.f("allday").getAttribute("aria-checked") === "true";
    F.el.querySelector(".ed-times").hidden = allDay;
    F.el.querySelector(".ed-last").hidden = !allDay;
    showSpan(F);
  }
  // The end's label names its day when that is a later one.
  function showSpan(F) {
    const day = at(F.f("date").value, "00:00");
    F.f("end").previousElementSibling.textContent = F.span && day != null ? "Ends " + format("dayShort", addDays(day, F.span)) : "Ends";
  }
  function pressed(F, button) {
    if (button.dataset.f === "allday") {
      button.setAttribute("aria-checked", String(button.getAttribute("aria-checked") !== "true"));
      showTimes(F);
      preview(F);
    } else if (button.dataset.ed === "save") save();
    else if (button.dataset.ed === "cancel") sheet.dismiss();
    else if (button.dataset.ed === "danger") F.setup.remove();
  }
  // Keeps the times in step: the end follows a moved start by the remembered length, a moved end
  // changes that length, and a later date pulls the last day along.
  function changed(F, input) {
    const name = input.dataset.f, f = F.f;
    if (name === "start") {
      const start = at(f("date").value, f("start").value);
      if (start != null) {
        const end = start + F.duration * MINUTE_MS;
        f("end").value = hm(end);
        F.span = Math.max(0, daysBetween(start, end));
      }
    } else if (name === "end") {
      const start = at(f("date").value, f("start").value), end = endAt(F);
      if (start != null && end != null && end > start) F.duration = Math.max(15, Math.round((end - start) / MINUTE_MS));
    } else if (name === "date" && /^\d{4}-\d{2}-\d{2}$/.test(f("date").value) && !(f("last").value >= f("date").value)) {
      f("last").value = f("date").value;
    }
    if (name === "date" || name === "start") showSpan(F);
    if (name === "date" || name === "start" || name === "end" || name === "last") preview(F);
  }
  // The end of a timed event: its time on the start's date, that many days on.
  function endAt(F) {
    const end = at(F.f("date").value, F.f("end").value || "10:00");
    return end == null ? null : addDays(end, F.span);
  }
  // The values the form stands for, or null when the date is not one.
  function read(F) {
    const f = F.f, allDay = f("allday").getAttribute("aria-checked") === "true";
    let start, end;
    if (allDay) {
      start = at(f("date").value, "12:00");
      if (start == null) return null;
      end = Math.max(start, at(f("last").value, "12:00") ?? start);
    } else {
      start = at(f("date").value, f("start").value || "09:00");
      if (start == null) return null;
      end = endAt(F);
      if (end == null || end <= start) end = start + F.duration * MINUTE_MS;
    }
    const values = {title: f("title").value.trim(), start: iso(start), end: iso(end), all_day: allDay, notes: f("notes").value, target: f("target").value};
    if (f("location")) values.location = f("location").value.trim();
    if (f("reminder")) values.reminder = f("reminder").value === "" ? null : Number(f("reminder").value);
    return {values, start, end, allDay};
  }
  async function save() {
    const F = form;
    if (!F || F.saving) return;
    const got = read(F);
    if (!got) { toast("Pick a date first."); return; }
    const button = F.el.querySelector('[data-ed="save"]');
    F.saving = true;
    button.disabled = true;
    button.textContent = "Saving…";
    let ok = false;
    try { ok = await F.setup.save(got.values); } catch (e) { connectionFailed(e); }
    if (form !== F) return;
    if (ok) { form = null; sheet.close(); return; }
    F.saving = false;
    button.disabled = false;
    button.textContent = F.setup.verb;
  }

  // ---- What else is on that day -------------------------------------------------------------------
  async function preview(F) {
    const mine = ++F.preview, box = F.el.querySelector(".ed-preview");
    const got = read(F);
    if (!got) { box.innerHTML = ""; return; }
    const day = dayKey(got.start), next = addDays(day, 1);
    let answer;
    try { answer = await get(calendar.eventsUrl(day, next)); } catch (e) { answer = null; }
    if (form !== F || mine !== F.preview) return;
    if (!answer || (!Array.isArray(answer.events) && !Array.isArray(answer.items))) { box.innerHTML = ""; return; }
    const clean = calendar.cleanAnswer(answer);
    const others = calendar.dayEntries(clean, day, true).filter((e) => !F.setup.exclude.includes(e.key));
    if (!others.length) {
      box.innerHTML = '<p class="ed-none">' + (clean.calendar === "mac" ? "Nothing else from Ferrowin that day." : "Nothing else that day.") + "</p>";
      return;
    }
    box.innerHTML = '<h3>Also on ' + esc(format("day", day)) + "</h3><ul>" + others.map((e) => {
      const overlaps = !got.allDay && !e.allDay && e.start < got.end && got.start < e.end;
      return "<li" + (overlaps ? ' class="overlap"' : "") + '><span class="pt">' + (e.allDay ? "all day" : esc(clock(e.start))) + "</span>" +
        esc(e.title) + (overlaps ? " — overlaps" : "") + "</li>";
    }).join("") + "</ul>";
  }

  // ---- An item's event ----------------------------------------------------------------------------
  const firstChars = (value, n) => Array.from(text(value)).slice(0, n).join("");
  function choices(list) {
    return (Array.isArray(list) ? list : []).filter((o) => o && typeof o === "object" && text(o.value))
      .map((o) => ({value: text(o.value), label: text(o.label) + (text(o.detail) ? " · " + text(o.detail) : "")}));
  }
  // After a write that changed a calendar: the next month fetch reads Google again, and the view is redrawn.
  function afterWrite() {
    calendar.setFresh();
    return use.detail.refresh();
  }
  // Opens the editor for an item; `approve` approves it on save (as does a draft still pending).
  async function openEditor(guid, source, approve) {
    source = source || "imessage";
    let draft;
    try { draft = await post("/api/draft", {guid, source}); } catch (e) { connectionFailed(e); return; }
    if (draft.error) { toast(draft.error); return; }
    const existing = draft.existing && typeof draft.existing === "object" ? draft.existing : null;
    const editing = !!existing && text(existing.how) !== "ics";
    const approving = approve === true || draft.status === "pending";
    const start = parseTime(draft.start) ?? addDays(dayKey(Date.now()), 1) + 9 * 60 * MINUTE_MS;
    const end = parseTime(draft.end) ?? start + 60 * MINUTE_MS;
    const state = {approved: draft.status === "approved"};
    const exclude = ["i:" + source + ":" + guid];
    if (existing && text(existing.id)) exclude.push("e:" + (text(existing.calendar) || "primary") + ":" + text(existing.id));
    eventForm({
      heading: editing ? "Edit event" : "Add to calendar",
      verb: editing ? "Save changes" : approving ? "Approve & add" : "Add to calendar",
      line: "<b>" + esc(draft.who) + "</b> — “" + esc(firstChars(draft.quote, 300)) + "”",
      options: choices(draft.options), target: text(draft.target), title: text(draft.title), start, end, allDay: draft.all_day === true,
      exclusiveEnd: false, reminder: num(draft.reminder) ?? "", notes: text(draft.notes), notesLabel: "Notes",
      note: draft.dated === false ? "The message didn’t name a day, so this starts tomorrow — change it above." : "",
      danger: editing ? "Remove from calendar" : "", exclude,
      save: (values) => saveItem(guid, source, approving, state, values),
      remove: () => removeItem(guid, source),
    });
  }
  async function saveItem(guid, source, approving, state, values) {
    if (approving && !state.approved) {
      const decided = await post("/api/decide", {guid, source, status: "approved"});
      if (decided.ok !== true) { toast(text(decided.error) || "That item is no longer here."); return false; }
      state.approved = true;
      use.actions.remember({guid, source, was: text(decided.was) || "pending"});
    }
    const answer = await post("/api/schedule", {guid, source, to: "calendar", edits: values});
    if (answer.error) { toast(answer.error); if (state.approved) use.lists.load(); return false; }
    const note = text(answer.note);
    toast((answer.updated === true ? "Updated in your calendar." : answer.how === "ics" ? PLATFORM_TEXTS.icsSaved
      : answer.how === "google" ? "Added to Google Calendar." : "Added to your calendar.") + (note ? " " + note : ""));
    afterWrite();
    return true;
  }
  async function removeItem(guid, source) {
    await guard(async () => {
      const answer = await post("/api/unschedule", {guid, source});
      if (answer.error) { toast(answer.error); return; }
      form = null;
      sheet.close();
      toast(text(answer.note) || "Taken off your calendar.");
      afterWrite();
    });
  }

  // ---- A Google event -----------------------------------------------------------------------------
  function editEvent(entry) {
    const ev = entry.event, data = calendar.data(), cal = text(ev.calendar) || "primary";
    let options = (data ? data.calendars : []).filter((c) => c.writable !== false).map((c) => ({value: text(c.id), label: text(c.name) || "Calendar"}));
    if (!options.length) options = [{value: cal, label: "Calendar"}];
    // Saving moves the event to the calendar chosen, so its own must be among the choices.
    else if (!options.some((o) => o.value === cal)) options.unshift({value: cal, label: calendar.layerName("g:" + cal)});
    const line = "In " + calendar.layerName("g:" + cal) + (ev.recurring === true ? " · this changes only this occurrence" : "") +
      (ev.organizer_self === false ? " · organised by " + (text(ev.organizer) || "someone else") : "");
    eventForm({
      heading: "Edit event", verb: "Save to Google", line: esc(line), options, target: cal, title: entry.title,
      start: entry.start, end: entry.end, allDay: entry.allDay, exclusiveEnd: true, location: text(ev.location),
      notes: text(ev.description), notesLabel: "Description", note: "", danger: "Delete event", exclude: [entry.key],
      save: (values) => saveEvent(entry, values),
      remove: () => deleteEvent(entry),
    });
  }
  async function saveEvent(entry, values) {
    const id = text(entry.event.id);
    const answer = await post("/api/event/edit", {id, calendar: text(entry.event.calendar) || "primary", move_to: values.target,
      edits: {title: values.title, start: values.start, end: values.end, all_day: values.all_day, location: values.location, description: values.notes}});
    if (answer.error) { toast(answer.error); return false; }
    toast("Saved to Google Calendar.");
    calendar.setFresh();
    use.lists.load().then(() => use.agenda.showEventById(id));
    return true;
  }
  async function deleteEvent(entry) {
    const title = entry.title, recurring = entry.event.recurring === true;
    const yes = await sheet.ask("Delete this event?", "“" + title + "” will be deleted from Google Calendar" + (recurring ? " (this occurrence)" : "") + ".", "Delete event", "Keep it");
    if (yes !== true) return;
    await guard(async () => {
      const answer = await post("/api/event/delete", {id: text(entry.event.id), calendar: text(entry.event.calendar) || "primary"});
      if (answer.error) { toast(answer.error); return; }
      toast("Deleted from Google Calendar.");
      calendar.setFresh();
      await use.lists.load();
      const day = calendar.selectedDay();
      if (day != null) use.agenda.renderDay(day);
    });
  }

  // ---- Scheduling without the editor, and the focus poll ------------------------------------------
  // Puts an item on the calendar or ("tasks") the task list as it is; true when it went.
  async function schedule(guid, source, to) {
    const done = await guard(async () => {
      const answer = await post("/api/schedule", {guid, source, to});
      if (answer.error) { toast(answer.error); return false; }
      if (answer.already === true) toast(to === "tasks" ? "Already in your tasks." : "Already on your calendar.");
      else if (answer.how === "ics") toast("Opened in your calendar app — confirm to save.");
      else if (answer.how === "google-tasks") toast("Added to Google Tasks.");
      else if (answer.existed === true) toast("It was already on your calendar.");
      else toast(answer.how === "google" ? "Added to Google Calendar." : "Added to your calendar.");
      return true;
    });
    return done === true;
  }
  // The status companion's request to open an item's editor (or, from a notice, to select it): asked for when the focus counter moves
  // (and once at start, for one made before the page opened). The server hands a request out once, so
  // one that comes while a sheet is open is dropped.
  async function takeFocus() {
    let answer;
    try { answer = await get("/api/focus"); } catch (e) { return; }
    const focus = answer && answer.focus && typeof answer.focus === "object" ? answer.focus : null;
    if (!focus || !text(focus.guid)) return;
    const source = text(focus.source) || "imessage";
    // A click on the desktop's notice of new items: their list, with that item selected.
    if (focus.action === "select") {
      use.lists.openList(document.getElementById(use.items.kindOf({source}) === "mail" ? "nav-e" : "nav-m"));
      await use.lists.load();
      use.detail.show(text(focus.guid), source);
      return;
    }
    if (!sheet.isOpen()) openEditor(text(focus.guid), source, true);
  }
  use.poll.on("focus", takeFocus, {now: true});

  return {openEditor, editEvent, schedule};
});

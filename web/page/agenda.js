"use strict";
// What the calendar view draws in the detail panel: a day's agenda, and one Google event in full (its
// meeting link, place, description as text with its links, guests and organizer). An item opened from
// the calendar is the ordinary item detail (the detail part).
Ferrowin.part("agenda", {
  uses: {
    common: ["esc", "text", "clock", "format", "rel", "dayKey"],
    items: ["actionBar"],
    calendar: ["colorOf", "layerName", "markDay", "data", "dayEntries", "timeLine", "selectedDay", "entry", "findEvent", "holds"],
    detail: ["paint", "show", "token"],
  },
  offers: ["renderDay", "open", "showEventById", "refresh", "linkify"],
}, (use) => {
  const {esc, text, clock, format, rel, dayKey} = use.common;
  const {actionBar} = use.items;
  const calendar = use.calendar;
  const detail = use.detail;
  const REPLIES = {accepted: "going", declined: "not going", tentative: "maybe", needsAction: "no reply"};
  let shown = null;  // what the panel shows of the calendar: {day} or {event}, with the panel's token then

  // ---- Links in text ------------------------------------------------------------------------------
  const LINK = /https:\/\/[^\s<>"')\]]+/g;
  // The text escaped, each secure link in it a link (shown shortened when long) that the desktop opens.
  function linkify(value) {
    let out = "", last = 0;
    for (const match of text(value).matchAll(LINK)) {
      const url = match[0].replace(/[.,;]+$/, "");
      const label = url.length > 48 ? url.slice(0, 46) + "…" : url;
      // An anchor rather than a button, so a long address breaks inside the sentence it stands in.
      out += esc(value.slice(last, match.index)) + '<a class="lnk" href="' + esc(url) + '" data-action="link" data-link="' + esc(url) + '" title="' + esc(url) + '">' + esc(label) + "</a>";
      last = match.index + url.length;
    }
    return out + esc(text(value).slice(last));
  }
  const meetingOf = (ev) => (ev && ev.meeting && typeof ev.meeting === "object" && /^https:\/\//.test(text(ev.meeting.url)) ? ev.meeting : null);
  const joinButton = (meeting, tone) => '<button class="btn ' + tone + '" data-action="link" data-link="' + esc(meeting.url) + '">Join ' + esc(text(meeting.label) || "video call") + "</button>";
  const section = (title, body) => '<div class="dsec"><h3>' + esc(title) + "</h3>" + body + "</div>";

  // ---- The day ------------------------------------------------------------------------------------
  // The item of an entry in the shape its action buttons read.
  const itemView = (e) => ({guid: e.guid, source: e.source, status: e.status, scheduled: e.on_calendar ? {calendar: {}} : {}});
  function rowHtml(e) {
    const color = esc(calendar.colorOf(e));
    const sub = (e.event ? calendar.layerName(e.layer) : e.kind === "pend" ? "Waiting for review" : "Approved") + (e.who ? " · " + e.who : "");
    const meeting = e.event ? meetingOf(e.event) : null;
    const acts = e.event ? (meeting ? joinButton(meeting, "accent sm") : "") : actionBar(itemView(e), "icon");
    return '<div class="ag-row" data-action="agenda-row" data-key="' + esc(e.key) + '"' + (e.event ? "" : ' data-guid="' + esc(e.guid) + '" data-source="' + esc(e.source) + '"') + ">" +
      '<span class="ag-time">' + (e.allDay ? "all day" : esc(clock(e.start))) + '</span><div class="ag-main"><div class="ag-title ' + e.kind +
      '"><i class="dot" style="--c:' + color + '"></i><span>' + esc(e.title) + '</span></div><div class="ag-sub">' + esc(sub) + "</div></div>" +
      (acts ? '<div class="ag-acts">' + acts + "</div>" : "") + "</div>";
  }
  // Selects the day and lists what is on it in the detail panel.
  function renderDay(day) {
    calendar.markDay(day);
    const data = calendar.data();
    const entries = data ? calendar.dayEntries(data, day, false) : [];
    const html = '<div class="dsec-top"><span class="pill">Day</span><h2>' + esc(format("dayLong", day)) + "</h2></div>" +
      (entries.length ? '<div class="agenda">' + entries.map(rowHtml).join("") + "</div>" : '<p class="muted-note ag-empty">Nothing on this day.</p>');
    shown = {day, token: detail.paint(html)};
  }

  // ---- One Google event ---------------------------------------------------------------------------
  function guestsHtml(attendees) {
    return '<ul class="guests">' + attendees.map((a) => {
      const name = text(a.name) || text(a.email) || "Guest", initial = (/[A-Za-z0-9]/.exec(name) || ["#"])[0].toUpperCase();
      const reply = Object.hasOwn(REPLIES, text(a.status)) ? REPLIES[text(a.status)] : REPLIES.needsAction;
      return '<li><span class="gi">' + esc(initial) + '</span><span class="gn">' + esc(name) + (a.self === true ? " (you)" : "") +
        '</span><span class="gr ' + esc(text(a.status)) + '">' + reply + "</span></li>";
    }).join("") + "</ul>";
  }
  function eventHtml(e) {
    const ev = e.event, color = esc(calendar.colorOf(e)), r = rel(e.start, !e.allDay);
    const meeting = meetingOf(ev), location = text(ev.location), maps = text(ev.maps);
    const parts = ['<div class="dsec-top"><span class="pill layer-pill" style="--c:' + color + '">' + esc(calendar.layerName(e.layer)) + "</span><h2>" + esc(e.title) +
      '</h2><p class="ev-when">' + esc(calendar.timeLine(e)) + ' <span class="rel ' + r.tone + '">' + r.text + "</span></p>" +
      (meeting ? '<div class="actions">' + joinButton(meeting, "primary") + "</div>" : "") + "</div>"];
    if (location) {
      parts.push(section("Where", '<p class="ev-text">' + linkify(location) + "</p>" +
        (maps && !/^https:\/\//.test(location) ? '<button class="btn ghost sm" data-action="link" data-link="' + esc(maps) + '">Open in Maps ↗</button>' : "")));
    }
    if (text(ev.description)) parts.push(section("Details", '<div class="ev-desc scroll">' + linkify(ev.description) + "</div>"));
    const guests = Array.isArray(ev.attendees) ? ev.attendees.filter((a) => a && typeof a === "object") : [];
    if (guests.length) parts.push(section("Guests · " + guests.length, guestsHtml(guests)));
    if (text(ev.organizer)) parts.push(section("Organizer", "<p>" + esc(ev.organizer) + "</p>"));
    const day = calendar.selectedDay() ?? dayKey(e.start);
    parts.push('<div class="actions ev-acts">' + (ev.editable === true ? '<button class="btn accent" data-action="cal" data-cal="edit-event" data-key="' + esc(e.key) + '">Edit event…</button>'
      : '<span class="muted-note">Read-only calendar</span>') + (text(ev.link) ? '<button class="btn ghost" data-action="link" data-link="' + esc(ev.link) + '">Open in Google Calendar ↗</button>' : "") +
      '<button class="btn ghost" data-action="day-back" data-day-back="' + day + '">← ' + esc(format("dayShort", day)) + "</button></div>");
    return parts.join("");
  }
  function showEvent(e) { shown = {event: e.key, token: detail.paint(eventHtml(e))}; }

  // Opens an entry of the month: an item's detail, or a Google event's.
  function open(key) {
    const e = calendar.entry(key);
    if (!e) return;
    if (e.event) showEvent(e);
    else detail.show(e.guid, e.source);
  }
  // Shows the Google event with this id as the month now holds it (after an edit it may have moved).
  function showEventById(id) {
    const e = calendar.findEvent(id);
    if (e) { calendar.markDay(dayKey(e.start)); showEvent(e); }
  }
  // Draws the day again when its agenda is what the panel shows (after a redraw or a layer change) and
  // the month on screen holds that day.
  function refresh() {
    if (shown && shown.day != null && shown.token === detail.token() && calendar.holds(shown.day)) renderDay(shown.day);
  }

  return {renderDay, open, showEventById, refresh, linkify};
});

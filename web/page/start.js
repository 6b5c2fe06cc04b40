"use strict";
// Start-up, once every part is in place: the folds, the sidebar's panels, then the month (its loading
// state at once), and the one status poll that keeps the page current for its life.
Ferrowin.part("start", {
  uses: {
    common: ["$", "warmFormats"],
    panels: ["applyFolds", "drawSources", "drawScope"],
    calendar: ["calLoading"],
    lists: ["openCalendar", "openList"],
    accounts: ["draw"],
    poll: ["start"],
  },
  offers: [],
}, (use) => {
  const {$, warmFormats} = use.common;
  const panels = use.panels;
  const lists = use.lists;
  panels.applyFolds();
  use.calendar.calLoading();
  // The calendar's requests go out first; the sidebar's follow.
  const entry = $("nav-cal");
  if (entry) lists.openCalendar(entry);
  else lists.openList($("nav-m"));
  panels.drawSources();
  use.accounts.draw();  // and with it where approved items go
  panels.drawScope();
  setTimeout(warmFormats, 0);
  use.poll.start();
  return {};
});

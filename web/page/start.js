"use strict";
// Start-up, once every part is in place: the folds, the sidebar's panels, then the month (its loading
// state at once), and the timers of the page's life.
(() => {
  const {$, warmFormats} = Ferrowin.common;
  const panels = Ferrowin.panels;
  const lists = Ferrowin.lists;
  panels.applyFolds();
  Ferrowin.calendar.calLoading();
  // The calendar's requests go out first; the sidebar's follow.
  const entry = $("nav-cal");
  if (entry) lists.openCalendar(entry);
  else lists.openList($("nav-m"));
  panels.drawSources();
  Ferrowin.accounts.draw();  // and with it where approved items go
  panels.drawScope();
  setTimeout(warmFormats, 0);
  setInterval(lists.load, 10000);
  setInterval(panels.drawScope, 30000);
  setInterval(Ferrowin.editor.pollFocus, 1200);
})();

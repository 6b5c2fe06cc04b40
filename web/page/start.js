"use strict";
// Start-up, once every part is in place.
(() => {
  const {warmFormats} = Ferrowin.common;
  const panels = Ferrowin.panels;
  const lists = Ferrowin.lists;
  // No calendar view in this build: the page opens on the review list. Its requests go out first.
  lists.load();
  panels.drawSources();
  Ferrowin.accounts.draw();
  panels.drawScope();
  setTimeout(warmFormats, 0);
  panels.applyFolds();
  setInterval(lists.load, 10000);
  setInterval(panels.drawScope, 30000);
})();

# The review page's parts, in the order the build puts them into the one index.html it serves
# (cmake/assemble_page.cmake). Names are relative to this folder. Every .css and .js file here must be
# listed; the build stops on one that is not.
#
# NAME=file marks an ES module shared with the hub's scripts: it is inlined as the object NAME holding
# what its closing `export { … };` line names.

# The markup, with the places for the styles (<!-- @styles -->) and the scripts (<!-- @scripts -->).
set(PAGE_SHELL shell.html)

# One <style> each, in this order.
set(PAGE_STYLES
  base.css
  panels.css
  lists.css
  detail.css
  calendar.css
  editor.css
  overlays.css
  narrow.css
)

# One <script> each, run in this order. Each part is one Ferrowin.part(...) call that lists what it
# uses of the others and what it offers them (registry.js; tests/page/contract.mjs checks every list); a
# part may take at its start only from the parts above it.
set(PAGE_SCRIPTS
  hubCommon=../static/hub-common.js
  registry.js
  common.js
  input.js
  items.js
  toast.js
  poll.js
  sheet.js
  panels.js
  accounts.js
  target.js
  phone.js
  lists.js
  detail.js
  calendar.js
  agenda.js
  editor.js
  actions.js
  start.js
)

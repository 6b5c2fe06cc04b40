"use strict";
// The sheet: one dialog in front of the page, holding either the event editor or a yes-or-no question;
// opening one replaces the other. While it is open the keyboard is its own: Escape closes it and
// Command- or Control-Return does what the sheet says.
Ferrowin.part("sheet", {
  uses: {common: ["$", "anim"], input: ["onClick"]},
  offers: ["show", "ask", "close", "dismiss", "isOpen", "submit"],
}, (use) => {
  const {$, anim} = use.common;
  let open = false;
  let submit = null;  // what Ctrl/Cmd-Return does
  let cancel = null;  // what Escape or a click beside the sheet does

  // Puts `html` in the sheet and shows it. `options.submit` runs on Ctrl/Cmd-Return, `options.cancel`
  // when the sheet is closed without an answer (also when another content replaces this one), and
  // `options.wide` makes it the wide sheet of a form. Returns the sheet's element.
  function show(html, options) {
    const was = cancel;
    cancel = null;
    if (was) was();
    const sheet = $("sheet");
    sheet.className = options.wide ? "wide" : "";
    sheet.innerHTML = html;
    sheet.scrollTop = 0;
    sheet.onclick = null;
    submit = options.submit || null;
    cancel = options.cancel || null;
    const reopened = open;
    open = true;
    $("sheetbg").hidden = false;
    if (!reopened) {
      anim($("sheetbg"), {opacity: [0, 1]}, {duration: 0.18});
      anim(sheet, {opacity: [0, 1], scale: [0.96, 1], y: [10, 0]}, {type: "spring", stiffness: 460, damping: 34});
    }
    return sheet;
  }

  // Asks in the sheet. Resolves with true (yes), false (no) or null (closed without an answer).
  function ask(title, body, yes, no) {
    return new Promise((resolve) => {
      let done = false;
      const finish = (answer) => { if (done) return; done = true; if (answer !== null) close(); resolve(answer); };
      const sheet = show('<h2 id="sheet-title"></h2><p></p><div class="row-btns"><button class="btn ghost" data-ans="no"></button><button class="btn danger" data-ans="yes"></button></div>',
        {submit: () => finish(true), cancel: () => finish(null)});
      sheet.querySelector("h2").textContent = title;
      sheet.querySelector("p").textContent = body;
      sheet.querySelector('[data-ans="yes"]').textContent = yes;
      sheet.querySelector('[data-ans="no"]').textContent = no;
      sheet.onclick = (e) => { const b = e.target.closest("[data-ans]"); if (b) finish(b.dataset.ans === "yes"); };
      sheet.querySelector('[data-ans="no"]').focus();
    });
  }
  // Closes the sheet; its content's cancel is forgotten, not run.
  function close() {
    open = false; submit = null; cancel = null;
    $("sheetbg").hidden = true;
    $("sheet").onclick = null;
  }
  // Closes the sheet without an answer (Escape, a click beside it).
  function dismiss() {
    const was = cancel;
    close();
    if (was) was();
  }

  // A click on the dimmed backdrop itself (not on the sheet inside it) closes the sheet without an answer.
  use.input.onClick("sheet-backdrop", (backdrop, e) => { if (e.target === backdrop) dismiss(); });

  return {
    show,
    ask,
    close,
    dismiss,
    isOpen: () => open,
    submit: () => { if (submit) submit(); },
  };
});

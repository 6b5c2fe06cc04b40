"use strict";
// The sheet: a question in front of the page with two answers. While it is open the keyboard is its own.
Ferrowin.sheet = (() => {
  const {$, anim, EASE} = Ferrowin.common;
  let open = false;
  let submit = null;  // what Ctrl/Cmd-Enter does
  let cancel = null;  // what Escape or a click beside the sheet does

  // Resolves with true (yes), false (no) or null (closed without an answer).
  function ask(title, body, yes, no) {
    return new Promise((resolve) => {
      const sheet = $("sheet");
      sheet.innerHTML = '<h2 id="sheet-title"></h2><p></p><div class="row-btns"><button class="btn ghost" data-ans="no"></button><button class="btn danger" data-ans="yes"></button></div>';
      sheet.querySelector("h2").textContent = title;
      sheet.querySelector("p").textContent = body;
      sheet.querySelector('[data-ans="yes"]').textContent = yes;
      sheet.querySelector('[data-ans="no"]').textContent = no;
      const finish = (answer) => { close(); resolve(answer); };
      sheet.onclick = (e) => { const b = e.target.closest("[data-ans]"); if (b) finish(b.dataset.ans === "yes"); };
      submit = () => finish(true);
      cancel = () => finish(null);
      open = true;
      $("sheetbg").hidden = false;
      anim(sheet, {opacity: [0, 1], scale: [0.97, 1]}, {duration: 0.2, ease: EASE});
      sheet.querySelector('[data-ans="no"]').focus();
    });
  }
  function close() {
    open = false; submit = null;
    const was = cancel; cancel = null;
    $("sheetbg").hidden = true;
    return was;
  }
  function dismiss() { const was = close(); if (was) was(); }

  return Object.freeze({
    ask,
    dismiss,
    isOpen: () => open,
    submit: () => { if (submit) submit(); },
  });
})();

// The phone's offline layer, on the page's side: on a phone that reached the page over HTTPS (the
// computer has a Tailscale certificate), it registers the service worker (sw.js) that keeps the copy,
// and passes on what the worker says about the changes it sent (`frw:synced` on the document, with the
// results of /api/sync and the change each one was). Over plain HTTP, and at the computer, it does nothing:
// there the page simply needs the computer.
(() => {
  "use strict";
  if (!("serviceWorker" in navigator)) return;
  let asked = false;

  // The page's status poll (poll.js) says whether this page is the phone's.
  document.addEventListener("frw:status", (event) => {
    const status = event.detail || {};
    if (asked || status.remote !== true || location.protocol !== "https:") return;
    asked = true;
    navigator.serviceWorker.register("/sw.js", {scope: "/"}).catch((error) => console.warn("the phone's copy is not kept:", error));
  });

  navigator.serviceWorker.addEventListener("message", (event) => {
    const data = event.data || {};
    if (data.type === "ferrowin-synced") document.dispatchEvent(new CustomEvent("frw:synced", {detail: {results: data.results || []}}));
  });
})();

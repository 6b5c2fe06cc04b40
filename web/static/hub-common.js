// Small helpers shared by the hub's scripts: escaping, element building and JSON requests that turn
// every kind of failure into an Error whose message can be shown to the user as it is.

const ESCAPES = { "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" };

/** Text made safe to place inside HTML markup or a quoted attribute value. */
export function esc(value) {
  return String(value ?? "").replace(/[&<>"']/g, (c) => ESCAPES[c]);
}

/**
 * A new element. `attrs` keys: "class", "text" (textContent), "on<event>" (listeners), otherwise
 * attributes (true gives an empty attribute, false/null/undefined leaves it out). Children may be
 * nodes, strings (added as text, never parsed), nested arrays, or null.
 */
export function el(tag, attrs = {}, ...children) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(attrs || {})) {
    if (value === false || value === null || value === undefined) continue;
    if (key === "class") node.className = value;
    else if (key === "text") node.textContent = value;
    else if (key.startsWith("on") && typeof value === "function") node.addEventListener(key.slice(2), value);
    else node.setAttribute(key, value === true ? "" : String(value));
  }
  append(node, children);
  return node;
}

function append(node, children) {
  for (const child of children) {
    if (child === null || child === undefined || child === false) continue;
    if (Array.isArray(child)) append(node, child);
    else node.append(child instanceof Node ? child : String(child));
  }
}

async function request(path, init) {
  let response;
  try {
    response = await fetch(path, { cache: "no-store", credentials: "same-origin", ...init });
  } catch {
    throw new Error("Could not reach Ferrowin.");
  }
  if (!response.ok) throw new Error(`Ferrowin answered ${response.status} for ${path.split("?")[0]}.`);
  try {
    return await response.json();
  } catch {
    throw new Error("Ferrowin sent an answer that could not be read.");
  }
}

/** GET a relative path and parse the JSON answer; rejects with a user-readable Error on any failure. */
export function getJSON(path) {
  return request(path, { headers: { Accept: "application/json" } });
}

/** POST `body` as JSON to a relative path and parse the JSON answer; rejects like getJSON. */
export function postJSON(path, body) {
  return request(path, {
    method: "POST",
    headers: { "Content-Type": "application/json", Accept: "application/json" },
    body: JSON.stringify(body ?? {}),
  });
}

/** The `error` text of an API answer (a failure reported with status 200), or "" when there is none. */
export function answerError(answer) {
  if (!answer || typeof answer !== "object") return "Ferrowin sent an answer that could not be read.";
  return typeof answer.error === "string" && answer.error ? answer.error : "";
}

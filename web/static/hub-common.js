// Helpers shared by the review page and the hub's scripts: escaping, element building, and the one way
// both talk to Ferrowin. hub.js imports this file as a module; the build also inlines it at the top of
// the review page (cmake/assemble_page.cmake), where its exports become the object `hubCommon`. So it
// keeps to plain declarations and names what it exports in the one `export { … };` line at its end.

const ESCAPES = { "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" };

/** Text made safe to place inside HTML markup or a quoted attribute value. */
function esc(value) {
  return String(value ?? "").replace(/[&<>"']/g, (c) => ESCAPES[c]);
}

/**
 * A new element. `attrs` keys: "class", "text" (textContent), "on<event>" (listeners), otherwise
 * attributes (true gives an empty attribute, false/null/undefined leaves it out). Children may be
 * nodes, strings (added as text, never parsed), nested arrays, or null.
 */
function el(tag, attrs = {}, ...children) {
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

/** A request the server never answered: the connection's business, not the caller's. */
class Offline extends Error {}

// Sends one request, never answered from the cache. Resolves with the answer's status, its text and,
// when the text parses, its JSON value (`parsed` says whether it did); rejects with Offline when no
// answer came at all.
async function send(url, init) {
  let response;
  try {
    response = await fetch(url, Object.assign({ cache: "no-store" }, init));
  } catch (e) {
    throw new Offline(e && e.message);
  }
  const answer = { ok: response.ok, status: response.status, raw: undefined, json: undefined, parsed: false };
  try {
    answer.raw = await response.text();
    answer.json = JSON.parse(answer.raw);
    answer.parsed = true;
  } catch {
    // Unreadable: `parsed` stays false and the caller words it.
  }
  return answer;
}

const UNREADABLE_HERE = "Ferrowin sent an answer this page could not read.";

/**
 * The review page's request. Answers are objects (lists too, with `listOk`, for the routes that answer
 * one): a broken or foreign answer becomes an `{error}` the page can show, and only a request the
 * server never answered rejects, with Offline. With `withText` it resolves with `{body, raw}`, the
 * answer's text too, so an unchanged list need not be drawn again.
 */
async function request(url, init, withText, listOk) {
  const answer = await send(url, init);
  let body = answer.parsed ? answer.json
    : { error: answer.ok ? UNREADABLE_HERE : "Ferrowin answered " + answer.status + "." };
  if (!body || typeof body !== "object" || (Array.isArray(body) && !listOk)) body = { error: UNREADABLE_HERE };
  return withText ? { body, raw: answer.raw } : body;
}

// The hub's request: any failure, the connection's included, rejects with an Error whose message can be
// shown to the user as it is.
async function requestOrThrow(path, init) {
  let answer;
  try {
    answer = await send(path, Object.assign({ credentials: "same-origin" }, init));
  } catch {
    throw new Error("Could not reach Ferrowin.");
  }
  if (!answer.ok) throw new Error(`Ferrowin answered ${answer.status} for ${path.split("?")[0]}.`);
  if (!answer.parsed) throw new Error("Ferrowin sent an answer that could not be read.");
  return answer.json;
}

/** GET a relative path and parse the JSON answer; rejects with a user-readable Error on any failure. */
function getJSON(path) {
  return requestOrThrow(path, { headers: { Accept: "application/json" } });
}

/** POST `body` as JSON to a relative path and parse the JSON answer; rejects like getJSON. */
function postJSON(path, body) {
  return requestOrThrow(path, {
    method: "POST",
    headers: { "Content-Type": "application/json", Accept: "application/json" },
    body: JSON.stringify(body ?? {}),
  });
}

/** The `error` text of an API answer (a failure reported with status 200), or "" when there is none. */
function answerError(answer) {
  if (!answer || typeof answer !== "object") return "Ferrowin sent an answer that could not be read.";
  return typeof answer.error === "string" && answer.error ? answer.error : "";
}

export { esc, el, Offline, request, getJSON, postJSON, answerError };

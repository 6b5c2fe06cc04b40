"use strict";
// The page's parts and what they share. Each script part is one call
//
//   Ferrowin.part("name", {uses: {other: ["fn", …], …}, offers: ["fn", …]}, (use) => { …; return {fn, …}; });
//
// and reaches another part only through `use`, which holds exactly the names its contract lists: a
// name of a part listed above it may be taken at its start, one of a part below it only when called.
// What the factory returns must be exactly what the contract offers. tests/page/contract.mjs checks
// every contract against the parts' code before the page is ever opened; this file refuses at run time
// whatever slipped past it, with the part and the name in the error.
const Ferrowin = (() => {
  const offered = new Map();  // part name -> its frozen offers
  const registry = {};

  // What `user` may read of part `from`: a getter per name, resolved when read.
  function view(user, from, names) {
    const object = {};
    for (const key of names) {
      Object.defineProperty(object, key, {enumerable: true, get() {
        const offers = offered.get(from);
        if (!offers) throw new Error(user + " reads " + from + "." + key + " before " + from + " has run: list " + from + " above " + user + " in parts.cmake, or read it later");
        if (!Object.hasOwn(offers, key)) throw new Error(user + " uses " + from + "." + key + ", which " + from + " does not offer");
        return offers[key];
      }});
    }
    return Object.freeze(object);
  }

  function part(name, contract, factory) {
    if (offered.has(name) || name === "part") throw new Error("a second part is named " + name);
    const uses = contract.uses || {};
    const use = {};
    for (const from of Object.keys(uses)) use[from] = view(name, from, uses[from]);
    const made = factory(Object.freeze(use)) || {};
    const offers = {};
    for (const key of contract.offers || []) {
      if (!Object.hasOwn(made, key)) throw new Error(name + " offers " + key + " but does not return it");
      offers[key] = made[key];
    }
    for (const key of Object.keys(made)) {
      if (!Object.hasOwn(offers, key)) throw new Error(name + " returns " + key + ", which its contract does not offer");
    }
    offered.set(name, Object.freeze(offers));
    // Under the part's name too, for the browser's console.
    Object.defineProperty(registry, name, {value: offered.get(name), enumerable: true});
  }

  Object.defineProperty(registry, "part", {value: part});
  return registry;
})();

// The module the page shares with the hub's scripts (inlined above as an object) is a part like the others.
Ferrowin.part("hubCommon", {
  offers: ["esc", "el", "Offline", "request", "getJSON", "postJSON", "answerError"],
}, () => hubCommon);

// The program's own tables the server puts before the first script (the sources with their names and
// kinds, the switches of "What gets read"), empty when the page is opened without them.
Ferrowin.part("tables", {
  offers: ["sources", "scope"],
}, () => {
  const given = typeof FERROWIN_TABLES === "object" && FERROWIN_TABLES ? FERROWIN_TABLES : {};
  return {sources: Array.isArray(given.sources) ? given.sources : [], scope: Array.isArray(given.scope) ? given.scope : []};
});

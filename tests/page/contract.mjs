// The review page's contract, read from its parts without a browser: every script part parses (node
// --check), declares what it uses and offers in its one `Ferrowin.part(...)` call, uses exactly what it
// declares, uses only what another part offers, takes at its start only from parts listed above it,
// and returns what it offers; every `data-action` drawn has one part's handler, and every handler has
// something that draws it. `checkPage(folder)` reads web/page/parts.cmake's list in `folder` and
// returns the faults found, as sentences naming the file; run as a program, it prints them and fails
// when there are any.

import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import vm from 'node:vm';

const IDENT = '[A-Za-z_$][\\w$]*';

// The script entries of parts.cmake: [{object, file}] in order (object is the module's name, or null).
function scriptEntries(partsFile) {
  const text = fs.readFileSync(partsFile, 'utf8').replace(/#[^\n]*/g, '');
  const list = /set\(PAGE_SCRIPTS([^)]*)\)/.exec(text);
  if (!list) return null;
  return list[1].split(/\s+/).filter(Boolean).map((entry) => {
    const m = /^(\w+)=(.*)$/.exec(entry);
    return { object: m ? m[1] : null, file: path.resolve(path.dirname(partsFile), m ? m[2] : entry) };
  });
}
const shellOf = (partsFile) => {
  const m = /set\(PAGE_SHELL\s+(\S+)\)/.exec(fs.readFileSync(partsFile, 'utf8'));
  return m ? path.resolve(path.dirname(partsFile), m[1]) : null;
};

// Whether node reads the file as a script (or, for a module, as a module).
function syntaxFault(file, module) {
  let target = file;
  let tmp = null;
  if (module) {
    tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'contract-'));
    target = path.join(tmp, path.basename(file).replace(/\.js$/, '.mjs'));
    fs.copyFileSync(file, target);
  }
  const run = spawnSync(process.execPath, ['--check', target], { encoding: 'utf8' });
  if (tmp) fs.rmSync(tmp, { recursive: true, force: true });
  return run.status === 0 ? null : `${path.basename(file)} does not parse: ${(run.stderr || '').split('\n').find((l) => /Error/.test(l)) || run.stderr}`;
}

// The code without its comments, for the scans below (strings are kept: markup lives in them).
function withoutComments(code) {
  return code.replace(/\/\*[\s\S]*?\*\//g, '').replace(/(^|[^:"'\\])\/\/[^\n]*/g, '$1');
}

// The keys of the object literal that starts at `code[open]` ("{").
function literalKeys(code, open) {
  const keys = [];
  let depth = 0;
  let item = '';
  let quote = null;
  for (let i = open; i < code.length; i += 1) {
    const c = code[i];
    if (quote) { if (c === '\\') { item += c + code[++i]; continue; } if (c === quote) quote = null; item += c; continue; }
    if (c === '"' || c === "'" || c === '`') { quote = c; item += c; continue; }
    if ('{(['.includes(c)) { depth += 1; if (depth === 1) continue; }
    if ('})]'.includes(c)) { depth -= 1; if (depth === 0) { keys.push(item); break; } }
    if (c === ',' && depth === 1) { keys.push(item); item = ''; continue; }
    item += c;
  }
  return keys.map((k) => (new RegExp(`^\\s*(${IDENT})`).exec(withoutComments(k)) || [])[1]).filter(Boolean);
}

const HEADER = new RegExp(`Ferrowin\\.part\\("(${IDENT})", (\\{[\\s\\S]*?\\}), \\((use)?\\) => `, 'g');

// One script part: its contracts and what its code reads of other parts.
function readPart(file, faults) {
  const name = path.basename(file);
  const code = withoutComments(fs.readFileSync(file, 'utf8'));
  const parts = [];
  const headers = [...code.matchAll(HEADER)];
  const definesRegistry = /^const Ferrowin = /m.test(code);
  if (!headers.length && !definesRegistry) faults.push(`${name} is not one Ferrowin.part(...) call`);
  if (headers.length > 1 && !definesRegistry) faults.push(`${name} holds more than one Ferrowin.part(...) call`);
  if (!definesRegistry && headers.length === 1) {
    const before = code.slice(0, headers[0].index).replace('"use strict";', '').trim();
    if (before) faults.push(`${name} runs code before its Ferrowin.part(...) call: ${before.slice(0, 60)}`);
    if (!/\n\}\);\s*$/.test(code)) faults.push(`${name} runs code after its Ferrowin.part(...) call`);
  }
  for (const header of headers) {
    let contract;
    try {
      contract = vm.runInNewContext(`(${header[2]})`);
    } catch (e) {
      faults.push(`${name}: the contract of ${header[1]} is not a plain object: ${e.message}`);
      continue;
    }
    const uses = contract.uses || {};
    const offers = contract.offers || [];
    if (!Array.isArray(offers) || Object.values(uses).some((list) => !Array.isArray(list))) {
      faults.push(`${name}: the contract of ${header[1]} must list names`);
      continue;
    }
    const body = code.slice(header.index + header[0].length);
    parts.push({ name: header[1], file: name, uses, offers, body, usesUse: header[3] === 'use' });
  }
  return parts;
}

// What a factory's code reads through `use`: {used: Map(part -> Set(name)), early: Set(part)} and faults.
function scanUses(part, faults) {
  const used = new Map();
  const early = new Set();
  const add = (from, key) => (used.get(from) || used.set(from, new Set()).get(from)).add(key);
  const body = part.body;
  const aliases = new Map();
  for (const m of body.matchAll(new RegExp(`\\bconst (${IDENT}) = use\\.(${IDENT});`, 'g'))) aliases.set(m[1], m[2]);
  for (const m of body.matchAll(new RegExp(`^( *)const \\{([^}]*)\\} = use\\.(${IDENT});`, 'gm'))) {
    for (const item of m[2].split(',')) {
      const key = item.split(':')[0].trim();
      if (key) add(m[3], key);
    }
    if (m[1].length === 2) early.add(m[3]);
  }
  for (const m of body.matchAll(new RegExp(`\\buse\\.(${IDENT})\\.(${IDENT})`, 'g'))) add(m[1], m[2]);
  for (const [alias, from] of aliases) {
    for (const m of body.matchAll(new RegExp(`(?<![\\w$.])${alias.replace('$', '\\$')}\\.(${IDENT})`, 'g'))) add(from, m[1]);
  }
  // `use.x` read in any other way would hide what is read from the scan.
  const plain = body.replace(new RegExp(`const \\{[^}]*\\} = use\\.${IDENT};|const ${IDENT} = use\\.${IDENT};|\\buse\\.${IDENT}\\.${IDENT}`, 'g'), '');
  for (const m of plain.matchAll(new RegExp(`\\buse\\.(${IDENT})|\\buse\\b(?!\\.)`, 'g'))) {
    faults.push(`${part.file}: ${part.name} reads "${m[0]}" other than as use.part.name, a destructuring or an alias`);
  }
  if (/\bFerrowin\./.test(body)) faults.push(`${part.file}: ${part.name} reaches Ferrowin directly; it may use only what its contract lists`);
  // The globals the registry turns into parts are reached through it only.
  for (const global of ['hubCommon', 'FERROWIN_TABLES']) {
    if (part.file !== 'registry.js' && new RegExp(`(?<![\\w$.])${global}\\b`).test(body)) faults.push(`${part.file}: ${part.name} reaches ${global} directly`);
  }
  return { used, early };
}

// The names a module's closing `export { … };` line exports.
function moduleExports(file) {
  const m = /\nexport\s*\{([^}]*)\}\s*;?\s*$/.exec(fs.readFileSync(file, 'utf8'));
  return m ? m[1].split(',').map((s) => s.trim()).filter(Boolean) : [];
}

export function checkPage(root) {
  const faults = [];
  const partsFile = path.join(root, 'web', 'page', 'parts.cmake');
  const entries = scriptEntries(partsFile);
  if (!entries) return [`${partsFile} has no PAGE_SCRIPTS list`];
  const missing = entries.filter((e) => !fs.existsSync(e.file));
  if (missing.length) return missing.map((e) => `a listed part is missing: ${e.file}`);

  for (const entry of entries) {
    const fault = syntaxFault(entry.file, entry.object !== null);
    if (fault) faults.push(fault);
  }
  for (const file of fs.readdirSync(path.join(root, 'web', 'static')).filter((f) => /^hub.*\.js$/.test(f))) {
    const fault = syntaxFault(path.join(root, 'web', 'static', file), true);
    if (fault) faults.push(fault);
  }
  if (faults.length) return faults;

  const parts = [];
  const modules = new Map(entries.filter((e) => e.object).map((e) => [e.object, moduleExports(e.file)]));
  for (const entry of entries.filter((e) => !e.object)) parts.push(...readPart(entry.file, faults));
  const order = new Map(parts.map((p, i) => [p.name, i]));
  const byName = new Map();
  for (const part of parts) {
    if (byName.has(part.name)) faults.push(`${part.file}: a second part is named ${part.name}`);
    byName.set(part.name, part);
  }

  for (const part of parts) {
    // A module's part offers exactly what the module exports.
    if (modules.has(part.name)) {
      const exported = modules.get(part.name);
      const offered = new Set(part.offers);
      if (exported.length !== offered.size || exported.some((n) => !offered.has(n))) {
        faults.push(`${part.file}: the part ${part.name} must offer what the module exports: ${exported.join(', ')}`);
      }
      continue;
    }
    const { used, early } = scanUses(part, faults);
    for (const [from, names] of Object.entries(part.uses)) {
      const other = byName.get(from);
      if (!other) { faults.push(`${part.file}: ${part.name} uses the part ${from}, which does not exist`); continue; }
      for (const key of names) {
        if (!other.offers.includes(key)) faults.push(`${part.file}: ${part.name} uses ${from}.${key}, which no part offers`);
        if (!(used.get(from) || new Set()).has(key)) faults.push(`${part.file}: ${part.name} declares ${from}.${key} but never uses it`);
      }
    }
    for (const [from, keys] of used) {
      for (const key of keys) {
        if (!(part.uses[from] || []).includes(key)) faults.push(`${part.file}: ${part.name} uses ${from}.${key} without declaring it`);
      }
    }
    for (const from of early) {
      if (order.has(from) && order.get(from) > order.get(part.name)) {
        faults.push(`${part.file}: ${part.name} takes from ${from} at its start, but ${from} runs after it`);
      }
    }
    if (Object.keys(part.uses).length && !part.usesUse) faults.push(`${part.file}: ${part.name} declares uses but its factory takes no \`use\``);
    // What the factory returns: its last `return {…}`.
    const at = part.body.lastIndexOf('return {');
    const returned = at < 0 ? [] : literalKeys(part.body, at + 'return '.length);
    const offered = new Set(part.offers);
    for (const key of returned) if (!offered.has(key)) faults.push(`${part.file}: ${part.name} returns ${key}, which its contract does not offer`);
    for (const key of offered) if (!returned.includes(key)) faults.push(`${part.file}: ${part.name} offers ${key} but does not return it`);
  }

  // Clicks: what is drawn with a data-action, and who handles each.
  const drawn = new Map();
  const sources = [shellOf(partsFile), ...entries.filter((e) => !e.object).map((e) => e.file)];
  for (const file of sources) {
    const code = fs.readFileSync(file, 'utf8');
    for (const m of code.matchAll(/data-action="([^"]*)"/g)) {
      if (!/^[a-z][a-z-]*$/.test(m[1])) faults.push(`${path.basename(file)}: a data-action must be written out as a plain name, not "${m[1]}"`);
      else (drawn.get(m[1]) || drawn.set(m[1], new Set()).get(m[1])).add(path.basename(file));
    }
  }
  const handled = new Map();
  for (const part of parts) {
    for (const m of part.body.matchAll(/onClick\("([^"]*)"/g)) {
      if (handled.has(m[1])) faults.push(`${part.file}: the click action ${m[1]} is handled by ${handled.get(m[1])} already`);
      else handled.set(m[1], part.name);
    }
  }
  for (const [action, files] of drawn) if (!handled.has(action)) faults.push(`${[...files].join(', ')}: data-action="${action}" has no handler`);
  for (const [action, owner] of handled) if (!drawn.has(action)) faults.push(`${owner} handles the click action ${action}, which nothing draws`);
  return faults;
}

// Run as a program (node tests/page/contract.mjs [root]): prints the faults and fails when there are any.
if (process.argv[1] && path.resolve(process.argv[1]) === path.resolve(new URL(import.meta.url).pathname)) {
  const root = process.argv[2] || path.resolve(path.dirname(new URL(import.meta.url).pathname), '..', '..');
  const faults = checkPage(root);
  for (const fault of faults) console.error(fault);
  if (faults.length) process.exit(1);
  console.log('contract: every part of the page keeps its contract');
}

// The panel's gauges by name: the Gauges list of the side panel and, for the gauge selected there,
// the tokens its elements read (with their values and units, as the server reports them now)
// and its mouse areas; the words the page uses for a gauge, a mouse area and a failure key.
import { $ } from './shared.js';
import { view, onLayout, windowKey } from './layout.js';
import { setWindowOpen } from './windows.js';
import { kMouseLeftSingle, kMouseLeftDrag } from './constants.js';

const kindNames = { 'static image': 'image' };

// "Master_Switches (Calvet) at 796, 380, 164 × 116": its place and size in whole design units of
// its window, as its gaugeNN= line gives them; on the screen layout also where the screen shows
// it, "on the screen at 796, 594". A gauge the bench cannot run is a placeholder, its size a guess
// when its line gives none.
export function gaugeSummary(g) {
  const d = g.design || g; // on the screen and the list, the layout's boxes are the page's
  const text = g.name + ' (' + g.module + ') at ' + [d.x, d.y].map(Math.round).join(', ') + ', ' +
    Math.round(d.w) + ' × ' + Math.round(d.h) +
    (g.placeholder ? ', a placeholder: the bench cannot run it' + (g.guessed ? ', its size a guess' : '') : '');
  return g.design && view.mode === 'screen'
    ? text + ' in window ' + windowKey(g.window) + ', on the screen at ' + Math.round(g.x) + ', ' + Math.round(g.y)
    : text;
}

// What the panel system's cursors say: 5 the hand over a button, 2 and 1 the arrows that turn or
// move a control back or on.
const cursorMeaning = { 5: 'press', 2: 'decrease', 1: 'increase' };

// What a click in a child area does: "click: press", "click or drag: press".
export function areaAction(a) {
  const actions = [];
  if (a.flags & kMouseLeftSingle) actions.push('click');
  if (a.flags & kMouseLeftDrag) actions.push('drag');
  const meaning = cursorMeaning[a.cursor] || (a.cursor >= 0 ? 'cursor ' + a.cursor : '');
  return (actions.join(' or ') || 'no action') + (meaning ? ': ' + meaning : '');
}

// A mouse area's label: a parent's help text (a tooltip); a child's action, with the actions of
// the children sharing its box (a lever answers a click and a drag there); a parent without a
// help text is the gauge's area.
export function areaLabel(g, a) {
  if (!a.child) return a.help_id && a.help ? a.help : g.name;
  const same = g.areas.filter((b) => b.child && b.x === a.x && b.y === a.y && b.w === a.w && b.h === a.h);
  const flags = same.reduce((f, b) => f | b.flags, 0);
  return areaAction({ ...a, flags });
}

// "key 20: dunmere needle (token 415), image; Misc_Gauges 6 sliders (tokens 416, 418, ...)": the
// gauges and elements that show this failure, elements of one kind together.
export function failureLabel(key) {
  const carriers = [];
  for (const g of (view.layout && view.layout.gauges) || []) {
    const kinds = new Map(); // kind -> {count, tokens}
    for (const e of g.elements || []) {
      if (!e.failure_keys.includes(key)) continue;
      const kind = kindNames[e.kind] || e.kind;
      const k = kinds.get(kind) || { count: 0, tokens: [] };
      ++k.count;
      if (e.token && !k.tokens.includes(e.token)) k.tokens.push(e.token);
      kinds.set(kind, k);
    }
    if (!kinds.size) continue;
    carriers.push(g.name + ' ' + [...kinds].map(([kind, k]) =>
      (k.count > 1 ? k.count + ' ' + kind + 's' : kind) +
      (k.tokens.length ? ' (token' + (k.tokens.length > 1 ? 's ' : ' ') + k.tokens.join(', ') + ')' : '')).join(', '));
  }
  return 'key ' + key + (carriers.length ? ': ' + carriers.join('; ') : '');
}

// ---- the Gauges list ------------------------------------------------------------------------
// Grouped by window: a heading per window (its number and title, whether it is open) with its
// gauges beneath, each with its gaugeNN line. The window shown alone lists its own window; the
// screen and the list every window of the panel: selecting a gauge of a closed window opens it.

let selected = null; // the selected gauge's id (gaugeId)
let tokenTimer = 0;

// A gauge's name on the page, the same in every layout: its window and gaugeNN line (its index
// on a panel without them).
export const gaugeId = (g) => g.window + '/' + (g.key || '#' + g.index);

// The groups the list shows: [{window (or null), open, gauges}].
function gaugeGroups() {
  const gauges = (view.layout && view.layout.gauges) || [];
  const windows = (view.server && view.server.windows) || [];
  if (!windows.length) return [{ window: null, open: true, gauges }];
  if (view.mode === 'window') {
    const shown = windows.find((w) => w.shown) || windows[0];
    return [{ window: shown, open: true, gauges }];
  }
  return windows.map((w) => w.open
    ? { window: w, open: true, gauges: gauges.filter((g) => g.window === w.number) }
    : { window: w, open: false, gauges: view.server.panel_gauges.filter((g) => g.window === w.number) });
}

function gaugeButton(g, open) {
  const li = document.createElement('li');
  const button = document.createElement('button');
  button.type = 'button';
  button.dataset.gauge = g.name;
  button.dataset.id = gaugeId(g);
  button.classList.toggle('closed', !open);
  button.title = (open ? gaugeSummary(g) : 'its window is closed: select it to open the window') +
    (g.key ? '; ' + g.key + '= on line ' + g.line : '');
  const module = document.createElement('span');
  module.className = 'gauge-module';
  module.textContent = ' ' + g.module + (g.placeholder ? ' (placeholder)' : '');
  // Two gauges of one name are told apart by their gaugeNN line.
  const key = document.createElement('span');
  key.className = 'gauge-key';
  key.textContent = g.key ? g.key + ' (line ' + g.line + ') ' : '';
  button.append(key, g.name, module);
  button.addEventListener('click', () => pick(g, open));
  li.appendChild(button);
  return li;
}

// A new layout: the list again, the selection kept when the gauge is still there.
onLayout(() => {
  $('gauge-list').replaceChildren(...gaugeGroups().map((group) => {
    const li = document.createElement('li');
    li.className = 'gauge-group' + (group.open ? '' : ' closed');
    const items = document.createElement('ul');
    items.append(...group.gauges.map((g) => gaugeButton(g, group.open)));
    if (group.window) {
      const w = group.window;
      li.dataset.window = windowKey(w.number);
      const heading = document.createElement('h3');
      const state = document.createElement('span');
      state.className = 'window-state';
      state.textContent = group.open ? 'open' : 'closed';
      heading.append(windowKey(w.number) + ' ' + (w.title || w.ident || 'window') + ' ', state);
      li.appendChild(heading);
    }
    li.appendChild(items);
    return li;
  }));
  const gauges = (view.layout && view.layout.gauges) || [];
  const present = gauges.some((g) => gaugeId(g) === selected);
  // A layout that came before the one opening the picked gauge's window keeps the pick.
  if (!present && selected && selected === opening) return;
  select(present ? selected : null);
});

// A gauge picked in a closed window, while its window opens.
let opening = null;

// A gauge picked in the list: selected (or no longer, picked again), and shown: its window
// opened when it is closed, the panel scrolled to it.
async function pick(g, open) {
  const id = gaugeId(g);
  if (open) {
    select(selected === id ? null : id);
    if (selected) reveal(selectedGauge());
    return;
  }
  selected = id; // kept by the new layout, where the window is open
  opening = id;
  try {
    await setWindowOpen(g.window, true);
  } finally {
    if (opening === id) opening = null;
  }
  if (selected === id) reveal(selectedGauge());
}

// Scrolls the panel's box (no further than it must) so that a gauge of the layout shows.
function reveal(g) {
  if (!g) return;
  const stage = $('stage');
  const p = $('panel').getBoundingClientRect(), v = stage.getBoundingClientRect();
  const s = view.scale;
  const shift = (lo, hi, from, size) => lo < from ? lo - from : hi > from + size ? Math.min(hi - from - size, lo - from) : 0;
  stage.scrollBy(shift(p.left + g.x * s, p.left + (g.x + g.w) * s, v.left + stage.clientLeft, stage.clientWidth),
    shift(p.top + g.y * s, p.top + (g.y + g.h) * s, v.top + stage.clientTop, stage.clientHeight));
}

function cell(tr, text, className) {
  const td = tr.insertCell();
  td.textContent = text;
  if (className) td.className = className;
  return td;
}

// Selects a gauge of the layout (or the first of a name; null: none), as its button in the
// list does.
export function selectGauge(gauge) {
  const g = typeof gauge === 'string' ? view.layout.gauges.find((x) => x.name === gauge) : gauge;
  select(g ? gaugeId(g) : null);
}

// The selected gauge of the layout, or null.
const selectedGauge = () => (selected && view.layout && view.layout.gauges.find((x) => gaugeId(x) === selected)) || null;

function select(id) {
  selected = id;
  for (const b of $('gauge-list').querySelectorAll('button')) b.classList.toggle('selected', b.dataset.id === id);
  const g = selectedGauge();
  document.dispatchEvent(new CustomEvent('gauge-selected', { detail: g }));
  const detail = $('gauge-detail');
  clearTimeout(tokenTimer);
  if (!g) {
    detail.hidden = true;
    placeOutline();
    return;
  }
  placeOutline();
  detail.dataset.gauge = g.name;
  const d = g.design || g;
  $('gauge-title').textContent = gaugeSummary(g) + (g.own_w !== d.w || g.own_h !== d.h
    ? ', drawn from ' + g.own_w + ' × ' + g.own_h : '') + (g.key ? '; ' + g.key + '= on line ' + g.line : '');

  const tokens = $('gauge-tokens').tBodies[0];
  tokens.replaceChildren(...g.tokens.map((id) => {
    const tr = document.createElement('tr');
    tr.dataset.id = String(id);
    cell(tr, String(id), 'num');
    cell(tr, '');
    cell(tr, '', 'num value');
    cell(tr, '', 'unit');
    return tr;
  }));
  $('gauge-no-tokens').hidden = g.tokens.length > 0;

  const areas = $('gauge-areas').tBodies[0];
  areas.replaceChildren(...g.areas.filter((a) => a.w > 0 && a.h > 0).map((a) => {
    const tr = document.createElement('tr');
    tr.className = a.child ? 'child' : 'parent';
    cell(tr, a.child ? areaAction(a) : 'area');
    cell(tr, a.help || '');
    cell(tr, a.x + ', ' + a.y + ', ' + a.w + ' × ' + a.h, 'num');
    return tr;
  }));
  detail.hidden = false;
  refreshTokens();
}

// The selected gauge's token values, from the server's token list, while it stays selected.
async function refreshTokens() {
  const name = selected;
  try {
    const tokens = await (await fetch('/api/tokens', { cache: 'no-store' })).json();
    if (selected !== name) return;
    const byId = new Map(tokens.map((t) => [t.id, t]));
    for (const tr of $('gauge-tokens').tBodies[0].rows) {
      const t = byId.get(Number(tr.dataset.id));
      if (!t) continue;
      tr.cells[1].textContent = t.name || '';
      const value = t.value === null ? (t.value_text || '') : t.integer ? String(t.value) : String(Number(t.value.toFixed(3)));
      tr.cells[2].textContent = value + (t.pinned ? ' (held)' : '');
      tr.cells[3].textContent = t.unit || '';
      tr.dataset.value = t.value === null ? (t.value_text || '') : String(t.value);
      tr.classList.toggle('pinned', !!t.pinned);
    }
  } catch {
    // the connection's state is shown by the page's status line
  }
  if (selected === name) tokenTimer = setTimeout(refreshTokens, 500);
}

// The selected gauge's outline on the panel, at the page's zoom.
export function placeOutline() {
  const outline = $('gauge-selected');
  const g = selectedGauge();
  outline.hidden = !g;
  if (!g) return;
  Object.assign(outline.style, {
    left: g.x * view.scale + 'px', top: g.y * view.scale + 'px',
    width: g.w * view.scale + 'px', height: g.h * view.scale + 'px',
  });
}

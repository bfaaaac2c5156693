// Edit mode: the layout of every open window edited on the page while the gauges run on. Drag a
// gauge to move it, its edges or corners to resize it (Shift keeps its proportions), arrows nudge
// it by one design unit (Shift: ten), edges snap to the window's and the other gauges' edges (Alt:
// not; the rules are snap.js's), Delete removes it, Ctrl+Z / Ctrl+Shift+Z undo and redo, and gauges are dragged in from the
// palette of the modules the panel's search path offers. In both modes the bar above the panel
// shows the pointer's place in its window's design units and the selected gauge's gaugeNN= line as
// it will be written.
//
// The page keeps the edits (edit_model.js) as the server's edit list ("WW:NN=x,y[,w,h]",
// "WW:NN=-", "WW:+=Module!Gauge,x,y[,w,h]", separated by ';') over the layout it loaded, and
// draws the edited boxes as outlines over the live picture; the picture itself changes once the
// file is saved and the panel loaded again. Ctrl+S saves (POST /api/save, under serve --edit),
// else the edited panel.cfg is offered as a download (GET /api/edited). The edits name the
// version of the panel.cfg they were made on (base=): a save whose edited line was changed on
// disk meanwhile is refused, and the page shows each such gauge with both values for the
// designer to keep either.
import { $, post } from './shared.js';
import { view, onLayout, loadLayout, windowKey, twoDigits } from './layout.js';
import { windowTitle } from './windows.js';
import { selectGauge } from './gauges.js';
import { EditModel, gaugeId, gaugeNumber } from './edit_model.js';

const panelEl = $('panel');
const layer = $('edit-layer');
const button = $('edit');

let editing = false;
let editable = false; // the server saves (serve --edit)
// The edits over the panel's gauges as the server last gave them, the panel.cfg's version they
// are made on, undo and redo, and the move or resize under way.
const model = new EditModel(() => (view.server && view.server.panel_gauges) || []);
// A refused save's conflicts still to settle: {disk (the version on disk), list: [conflict]}.
let conflicts = null;
// The page's one selected gauge, in both modes, as an item id: "WW:NN", or "+N" for an added gauge
// (see "one selection" below).
let selected = null;
let drag = null;     // the pointer of the drag under way (model.drag): {frame, at, moved}
let hover = null;    // the item under the pointer

// ---- the windows on the page and the items in them -----------------------------------------

// The windows shown now, each with where it lies on the page at scale 1, how much the page
// stretches its design units (window_size= may) and its design size, in drawing order.
function frames() {
  const l = view.layout;
  if (!l) return [];
  if (l.placed) {
    return l.placed.map((w) => ({ number: w.number, title: windowTitle(w), x: w.x, y: w.y,
      fx: w.w / w.width, fy: w.h / w.height, width: w.width, height: w.height }));
  }
  const shown = ((view.server && view.server.windows) || []).find((w) => w.shown);
  const number = shown ? shown.number : l.gauges.length ? l.gauges[0].window : 0;
  return [{ number, title: shown ? windowTitle(shown) : windowKey(number), x: 0, y: 0, fx: 1, fy: 1,
    width: l.width, height: l.height }];
}

// The topmost window under a page point (scale 1), or null.
function frameAt(px, py) {
  return frames().findLast((f) => px >= f.x && py >= f.y && px < f.x + f.width * f.fx && py < f.y + f.height * f.fy) || null;
}

// A page point (scale 1) in a window's design units.
const toDesign = (f, px, py) => ({ x: (px - f.x) / f.fx, y: (py - f.y) / f.fy });

// The page point (scale 1) of a mouse event.
function pagePoint(ev) {
  const r = panelEl.getBoundingClientRect();
  return { x: (ev.clientX - r.left) / view.scale, y: (ev.clientY - r.top) / view.scale };
}

const items = () => model.items();
const live = () => model.live();
const findItem = (id) => model.find(id);

// The edit list the server takes, for the boxes as they are now (a drag under way included).
export const editList = () => model.list();

// ---- changes, undo and redo -----------------------------------------------------------------

// One step of edits (model.step), shown.
function change(apply) {
  note('');
  model.step(apply);
  changed();
}

function undo() {
  if (model.undo()) changed();
}

function redo() {
  if (model.redo()) changed();
}

function changed() {
  if (selected && !findItem(selected)) selected = null;
  draw();
  showTools();
  showLine();
}

// ---- one selection ------------------------------------------------------------------------------
// Selecting a gauge anywhere (on the panel in edit mode, Alt+click outside it, in the Gauges list,
// on any layout) selects it everywhere: the Gauges list shows it and it is the edit target. The
// list opens its window when it is closed and scrolls the panel to it. The keys act only on a
// selected gauge whose window is on the page now.

// The gauge of the layout an item stands for (none for an added one).
const layoutGauge = (it) => (it && !it.added && view.layout &&
  view.layout.gauges.find((g) => g.window === it.window && g.key && gaugeNumber(g.key) === it.nn)) || null;

// Selects an item (an id, or null: none) here and in the Gauges list.
function selectItem(id) {
  selected = id;
  const it = id && findItem(id);
  // An added gauge is not in the list: the list selects none and this selection stays.
  selectGauge(layoutGauge(it));
  changed();
}

// The list selected a gauge (or none): it is the edit target.
document.addEventListener('gauge-selected', (ev) => {
  const g = ev.detail;
  if (g && g.key) selected = gaugeId(g.window, gaugeNumber(g.key));
  else if (!(selected && selected.startsWith('+') && !g)) selected = null;
  changed();
});

// The selected item when its window is on the page now, else null.
function selectedOnPage() {
  const it = selected && findItem(selected);
  return it && frames().some((f) => f.number === it.window) ? it : null;
}

// ---- drawing --------------------------------------------------------------------------------

const handleDirs = ['nw', 'n', 'ne', 'e', 'se', 's', 'sw', 'w'];

function box(className, f, b) {
  const s = view.scale;
  const el = document.createElement('div');
  el.className = className;
  Object.assign(el.style, {
    left: (f.x + b.x * f.fx) * s + 'px', top: (f.y + b.y * f.fy) * s + 'px',
    width: b.w * f.fx * s + 'px', height: b.h * f.fy * s + 'px',
  });
  return el;
}

// The outlines over the live picture: every gauge of the windows shown, the moved and resized
// ones at their new boxes (their old place dashed), the removed ones crossed out, the added ones
// filled, and the selected one with its handles and its numbers; while dragging, the edges it
// snapped to.
function draw() {
  layer.hidden = !editing;
  layer.replaceChildren();
  if (!editing) return;
  const all = items();
  for (const f of frames()) {
    for (const it of all) {
      if (it.window !== f.number) continue;
      if (it.changed && !it.removed) layer.appendChild(box('edit-box was', f, it.was));
      const classes = ['edit-box'];
      if (it.removed) classes.push('removed');
      if (it.changed) classes.push('changed');
      if (it.added) classes.push('added');
      if (it.id === selected) classes.push('selected');
      if (conflictFor(it.id)) classes.push('conflict');
      if (it.id === hover) classes.push('hover');
      const el = box(classes.join(' '), f, it.removed ? it.was : it.box);
      el.dataset.id = it.id;
      if (it.added || it.id === selected) {
        const label = document.createElement('span');
        label.textContent = boxLabel(it);
        label.classList.toggle('inside', (f.y + it.box.y * f.fy) * view.scale < 16);
        el.appendChild(label);
      }
      if (it.id === selected) {
        for (const dir of handleDirs) {
          const h = document.createElement('div');
          h.className = 'edit-handle ' + dir;
          h.dataset.dir = dir;
          el.appendChild(h);
        }
      }
      layer.appendChild(el);
    }
    if (model.drag && model.drag.window === f.number) {
      for (const g of model.drag.guides) {
        const line = g.axis === 'x'
          ? box('edit-guide', f, { x: g.at, y: 0, w: 0, h: f.height })
          : box('edit-guide', f, { x: 0, y: g.at, w: f.width, h: 0 });
        layer.appendChild(line);
      }
    }
  }
}

// An outline's label: the gauge and its box in whole design units of its window, as its gaugeNN=
// line will give them.
function boxLabel(it) {
  const b = it.box;
  return (it.added ? it.module + '!' : '') + it.name + ' ' + [b.x, b.y].map(Math.round).join(', ') + ', ' +
    Math.round(b.w) + ' × ' + Math.round(b.h);
}

// The panel's size follows the zoom: the outlines follow it.
new ResizeObserver(() => draw()).observe(panelEl);

// ---- the bar: pointer, selected line, tools -----------------------------------------------

// Where the pointer is, in its window's design units (both modes).
function showPointer(ev) {
  const p = pagePoint(ev);
  const f = frameAt(p.x, p.y);
  if (!f) {
    $('design-pointer').textContent = '';
    return;
  }
  const d = toDesign(f, p.x, p.y);
  $('design-pointer').textContent = 'window ' + windowKey(f.number) + ' ' + f.title + ': ' +
    Math.floor(d.x) + ', ' + Math.floor(d.y);
}

panelEl.addEventListener('pointermove', showPointer, true);
panelEl.addEventListener('pointerleave', () => { $('design-pointer').textContent = ''; });

// The gauge lines of the panel.cfg as the edits will write it ({window, gauge, line, text}, in
// file order, as the server gives them: GET /api/edited?format=lines), fetched for the edit list
// they were asked for.
let edited = { list: null, lines: [], error: '' };
let lineTimer = 0;

// The selected gauge's line as the edits will write it, with its line number. An added gauge's
// line is among the last of its window's gauge lines (each is added after them, in order).
function selectedLine(it) {
  const lines = edited.lines.filter((l) => l.window === it.window);
  if (!it.added) return lines.find((l) => l.gauge === it.nn) || null;
  const mine = model.additionsIn(it.window);
  return lines[lines.length - mine.length + mine.indexOf(it.id)] || null;
}

// The selected gauge (both modes).
const selectedItem = () => (selected && findItem(selected)) || null;

function showLine() {
  clearTimeout(lineTimer);
  const it = selectedItem();
  const el = $('design-line');
  if (!it) {
    el.textContent = '';
    el.hidden = true;
    return;
  }
  const list = editList();
  if (edited.list !== list) {
    // Asked for once the edits pause a moment: a drag changes them at every move.
    lineTimer = setTimeout(async () => {
      try {
        const res = await fetch('/api/edited?format=lines&' + editedQuery(list), { cache: 'no-store' });
        edited = res.ok ? { list, lines: (await res.json()).lines, error: '' }
          : { list, lines: [], error: (await res.text()).trim() };
      } catch (err) {
        edited = { list, lines: [], error: err.message };
      }
      showLine();
    }, 120);
    return;
  }
  const line = edited.error ? null : selectedLine(it);
  el.hidden = false;
  el.classList.toggle('changed', Boolean(it.changed || it.added));
  el.classList.toggle('error', Boolean(edited.error));
  const text = line ? line.text.trim() : '';
  el.textContent = edited.error || (line ? text + '   (line ' + line.line + ')' : '');
  el.dataset.line = text;
}

function showTools() {
  $('edit-tools').hidden = !editing;
  $('edit-undo').disabled = !model.canUndo;
  $('edit-redo').disabled = !model.canRedo;
  $('edit-delete').disabled = !selectedOnPage();
  $('edit-save').hidden = !editable;
  const list = editList();
  $('edit-save').disabled = !list;
  $('edit-count').textContent = list ? list.split(';').length + ' edited' : 'no edits';
  $('edit-count').dataset.edits = list;
  button.classList.toggle('pending', Boolean(list));
}

// ---- edit mode on and off ---------------------------------------------------------------------

function setEditing(on) {
  editing = on;
  button.setAttribute('aria-pressed', String(on));
  button.textContent = on ? 'Done' : 'Edit';
  document.body.classList.toggle('editing', on);
  $('palette').hidden = !on;
  if (on) loadPalette();
  else { drag = null; model.drag = null; hover = null; }
  draw();
  showTools();
  showLine();
}

button.addEventListener('click', () => setEditing(!editing));

// ---- mouse: select, move, resize ------------------------------------------------------------
// In edit mode the layer over the panel takes the pointer: nothing reaches the gauges.

// The item under a page point: of the topmost window there, the last drawn.
function itemAt(p) {
  const f = frameAt(p.x, p.y);
  if (!f) return null;
  const d = toDesign(f, p.x, p.y);
  return live().findLast((it) => it.window === f.number && d.x >= it.box.x && d.y >= it.box.y &&
    d.x < it.box.x + it.box.w && d.y < it.box.y + it.box.h) || null;
}

const cursors = { nw: 'nwse-resize', se: 'nwse-resize', ne: 'nesw-resize', sw: 'nesw-resize',
  n: 'ns-resize', s: 'ns-resize', e: 'ew-resize', w: 'ew-resize' };

layer.addEventListener('pointerdown', (ev) => {
  ev.stopPropagation();
  if (ev.button !== 0) return;
  ev.preventDefault();
  // The keys (arrows, Delete) are for the layout now, not for a control that had the focus.
  if (document.activeElement instanceof HTMLElement) document.activeElement.blur();
  const p = pagePoint(ev);
  const handle = ev.target.closest('.edit-handle');
  let it = handle ? findItem(selected) : itemAt(p);
  if (!it) {
    selectItem(null);
    return;
  }
  const f = frames().find((x) => x.number === it.window);
  drag = { frame: f, at: p, moved: false };
  model.startDrag(it.id, handle ? 'resize' : 'move', handle ? handle.dataset.dir : '', f);
  layer.setPointerCapture(ev.pointerId);
  selectItem(it.id);
});

layer.addEventListener('pointermove', (ev) => {
  ev.stopPropagation();
  if (!drag) {
    const p = pagePoint(ev);
    const handle = ev.target.closest('.edit-handle');
    const it = handle ? null : itemAt(p);
    layer.style.cursor = handle ? cursors[handle.dataset.dir] : it ? 'move' : '';
    if ((it && it.id) !== hover) {
      hover = it && it.id;
      draw();
    }
    return;
  }
  const p = pagePoint(ev);
  const dx = Math.round((p.x - drag.at.x) / drag.frame.fx);
  const dy = Math.round((p.y - drag.at.y) / drag.frame.fy);
  if (dx || dy) drag.moved = true;
  if (!drag.moved) return;
  model.dragBy(dx, dy, { snap: !ev.altKey, keep: ev.shiftKey });
  draw();
  showLine();
});

function endDrag(ev) {
  ev.stopPropagation();
  if (!drag) return;
  drag = null;
  // A box other than the one the drag started at is placed there, as one step.
  if (model.endDrag()) {
    note('');
    changed();
  } else {
    draw();
  }
}

layer.addEventListener('pointerup', endDrag);
layer.addEventListener('pointercancel', endDrag);
layer.addEventListener('pointerleave', () => {
  if (hover) {
    hover = null;
    draw();
  }
});

// ---- keys -------------------------------------------------------------------------------------

function nudge(dx, dy) {
  const it = selectedOnPage();
  if (!it) return;
  change(() => model.place(it.id, { ...it.box, x: it.box.x + dx, y: it.box.y + dy }, false));
}

function deleteSelected() {
  const it = selectedOnPage();
  if (!it) return;
  change(() => model.remove(it.id));
}

const arrows = { ArrowLeft: [-1, 0], ArrowRight: [1, 0], ArrowUp: [0, -1], ArrowDown: [0, 1] };

document.addEventListener('keydown', (ev) => {
  if (ev.target instanceof Element && ev.target.closest('input, textarea, select')) return;
  const ctrl = ev.ctrlKey || ev.metaKey;
  if (!ctrl && !ev.altKey && !ev.shiftKey && ev.code === 'KeyE' && !ev.repeat) {
    ev.preventDefault();
    setEditing(!editing);
    return;
  }
  if (ctrl && !ev.altKey && ev.code === 'KeyS' && (editing || editList())) {
    ev.preventDefault();
    save();
    return;
  }
  if (!editing) return;
  if (ctrl && ev.code === 'KeyZ') {
    ev.preventDefault();
    if (ev.shiftKey) redo(); else undo();
  } else if (ctrl && ev.code === 'KeyY') {
    ev.preventDefault();
    redo();
  } else if (!ctrl && arrows[ev.key] && selectedOnPage()) {
    ev.preventDefault();
    const step = ev.shiftKey ? 10 : 1;
    nudge(arrows[ev.key][0] * step, arrows[ev.key][1] * step);
  } else if (!ctrl && (ev.key === 'Delete' || ev.key === 'Backspace') && selectedOnPage()) {
    ev.preventDefault();
    deleteSelected();
  } else if (ev.key === 'Escape' && selected) {
    selectItem(null);
  }
});

$('edit-undo').addEventListener('click', undo);
$('edit-redo').addEventListener('click', redo);
$('edit-delete').addEventListener('click', deleteSelected);
$('edit-save').addEventListener('click', () => save());
$('edit-download').addEventListener('click', () => download());

// ---- saving -----------------------------------------------------------------------------------

// What became of a save or a download, beside the tools until the next one.
function note(text, error) {
  $('edit-note').textContent = text;
  $('edit-note').classList.toggle('error', Boolean(error));
}

// The query of an edited or saved file: the edits and the version they were made on.
function editedQuery(list) {
  const params = { edits: list };
  const base = model.base;
  if (base) params.base = base;
  return new URLSearchParams(params);
}

function download() {
  const a = document.createElement('a');
  a.href = '/api/edited?' + editedQuery(editList());
  a.download = 'panel.cfg';
  document.body.appendChild(a);
  a.click();
  a.remove();
}

// Saves the edits over the panel.cfg (serve --edit), or offers the edited file as a download. A
// refused save keeps the edits; a saved file is loaded again by the server, and the page takes
// its layout and starts a fresh edit list on the version saved. A save refused because gauges
// the edits change were changed on disk meanwhile lists them (showConflicts).
async function save() {
  if (!editable) {
    download();
    note('saving needs gaugebench serve --edit: the edited panel.cfg was downloaded instead');
    return;
  }
  const list = editList();
  if (!list) return;
  if (conflicts && conflicts.list.length) {
    note('keep the file\'s value or yours for each gauge changed on disk first', true);
    return;
  }
  try {
    const res = await fetch('/api/save?' + editedQuery(list), { method: 'POST' });
    const text = await res.text();
    let answer = null;
    try { answer = JSON.parse(text); } catch { /* a plain-text refusal */ }
    if (res.status === 409 && answer && answer.conflicts) {
      conflicts = { disk: answer.disk_version, list: answer.conflicts };
      showConflicts();
      draw();
      note('not saved: ' + answer.conflicts.length + ' edited gauge' + (answer.conflicts.length > 1 ? 's were' : ' was') +
        ' changed on disk meanwhile', true);
      return;
    }
    if (!res.ok || !answer) throw new Error(text.trim() || res.statusText);
    model.saved(answer.panel_version);
    edited = { list: null, lines: [], error: '' };
    conflicts = null;
    showConflicts();
    await loadLayout();
    const warnings = answer.warnings || [];
    note('saved ' + answer.file + (warnings.length ? ' — ' + warnings.join(' ') : ''), warnings.length > 0);
  } catch (err) {
    note('not saved: ' + err.message, true);
    showTools();
  }
}

// ---- conflicts: an edited gauge changed on disk since the edits were made ------------------------

const conflictFor = (id) => (conflicts ? conflicts.list.find((c) => gaugeId(c.window, c.gauge) === id) : null);

// A side's numbers as the page shows them: "x, y, w × h", or what became of the line.
function sideText(side, gone) {
  if (side.removed) return 'removed';
  if (side.x === undefined) return gone;
  return side.x + ', ' + side.y + (side.w !== undefined ? ', ' + side.w + (side.h !== undefined ? ' × ' + side.h : '') : '');
}

// Each conflict with both values, and a button for either: the file's drops the page's edit of
// that gauge, the page's keeps it. Once each is settled the edits stand on the version on disk.
function showConflicts() {
  const box = $('edit-conflicts');
  const list = conflicts ? conflicts.list : [];
  box.hidden = !list.length;
  box.replaceChildren(...list.map((c) => {
    const id = gaugeId(c.window, c.gauge);
    const row = document.createElement('div');
    row.className = 'edit-conflict';
    row.dataset.id = id;
    const what = document.createElement('span');
    what.textContent = 'window ' + windowKey(c.window) + ' gauge' + twoDigits(c.gauge) +
      ' changed on disk: file ' + sideText(c.disk, 'line removed') + (c.disk.line ? ' (line ' + c.disk.line + ')' : '') +
      ', yours ' + sideText(c.page, '?');
    what.title = 'on disk: ' + (c.disk.text || '(no such line)') + '\nwhen you edited it (line ' + c.page.line + '): ' + c.page.text;
    const theirs = document.createElement('button');
    theirs.type = 'button';
    theirs.className = 'keep-file';
    theirs.textContent = 'Keep the file\'s';
    theirs.addEventListener('click', () => settle(c, false));
    row.append(what, theirs);
    if (c.disk.line) {
      const mine = document.createElement('button');
      mine.type = 'button';
      mine.className = 'keep-mine';
      mine.textContent = 'Keep mine';
      mine.addEventListener('click', () => settle(c, true));
      row.appendChild(mine);
    }
    return row;
  }));
}

function settle(conflict, mine) {
  const id = gaugeId(conflict.window, conflict.gauge);
  const rest = conflicts.list.filter((c) => c !== conflict);
  const disk = conflicts.disk;
  change(() => {
    if (!mine) model.keepFile(id);
    // Every conflict settled: the edits left are made on the file as it is on disk.
    if (!rest.length) model.rebase(disk);
  });
  conflicts = rest.length ? { disk, list: rest } : null;
  showConflicts();
  draw();
  note(rest.length ? '' : 'settled: Save writes the edits into the file as it is on disk');
}

// ---- the palette --------------------------------------------------------------------------------
// The modules of the search path with their gauges; a gauge dragged onto a window is added there
// (the server makes it the window's next gaugeNN), at its own size.

let palette = null; // the modules, as fetched when edit mode was last entered

async function loadPalette() {
  const list = $('palette-list');
  list.textContent = 'reading the modules…';
  try {
    const res = await fetch('/api/modules', { cache: 'no-store' });
    if (!res.ok) throw new Error('modules: ' + res.status + ' ' + (await res.text()).trim());
    palette = await res.json();
  } catch (err) {
    list.textContent = err.message;
    return;
  }
  list.replaceChildren(...palette.modules.map((m) => {
    const box = document.createElement('details');
    box.open = true;
    const summary = document.createElement('summary');
    summary.textContent = m.name;
    summary.title = m.file;
    box.appendChild(summary);
    if (m.fault) {
      const p = document.createElement('p');
      p.className = 'error';
      p.textContent = m.fault;
      box.appendChild(p);
    }
    const ul = document.createElement('ul');
    ul.append(...m.gauges.map((g) => {
      const li = document.createElement('li');
      li.className = 'palette-gauge';
      li.dataset.module = m.name;
      li.dataset.gauge = g.name;
      li.title = 'Drag onto a window to add ' + m.name + '!' + g.name;
      li.append(g.name + ' ');
      const size = document.createElement('span');
      size.className = 'dim';
      size.textContent = g.width + ' × ' + g.height;
      li.appendChild(size);
      li.addEventListener('pointerdown', (ev) => startAdd(ev, m, g));
      return li;
    }));
    box.appendChild(ul);
    return box;
  }));
  $('palette-folders').textContent = 'Modules found in ' + palette.folders.join(', ') + '.';
}

// A gauge dragged from the palette: an outline of its size follows the pointer; let go over a
// window, it is added there, centred on the pointer and snapped like a moved gauge.
function startAdd(ev, m, g) {
  if (ev.button !== 0) return;
  ev.preventDefault();
  const li = ev.currentTarget;
  li.setPointerCapture(ev.pointerId);
  const ghost = document.createElement('div');
  ghost.className = 'palette-ghost';
  document.body.appendChild(ghost);
  const w = Math.max(1, g.width), h = Math.max(1, g.height);
  let target = null; // {frame, box} where it would go
  const follow = (e) => {
    const p = pagePoint(e);
    const f = frameAt(p.x, p.y);
    target = null;
    if (f) {
      const d = toDesign(f, p.x, p.y);
      const start = { x: Math.round(d.x - w / 2), y: Math.round(d.y - h / 2), w, h };
      target = { frame: f, box: model.dropBox(f, start, !e.altKey) };
    }
    const s = view.scale;
    const fx = f ? f.fx : 1, fy = f ? f.fy : 1;
    Object.assign(ghost.style, { width: w * fx * s + 'px', height: h * fy * s + 'px' });
    if (target) {
      const r = panelEl.getBoundingClientRect();
      ghost.style.left = r.left + (f.x + target.box.x * fx) * s + 'px';
      ghost.style.top = r.top + (f.y + target.box.y * fy) * s + 'px';
    } else {
      ghost.style.left = e.clientX - w * s / 2 + 'px';
      ghost.style.top = e.clientY - h * s / 2 + 'px';
    }
    ghost.classList.toggle('outside', !target);
  };
  const end = (e) => {
    li.removeEventListener('pointermove', follow);
    li.removeEventListener('pointerup', end);
    li.removeEventListener('pointercancel', end);
    ghost.remove();
    if (e.type !== 'pointerup' || !target) return;
    const { frame, box: b } = target;
    let id = null;
    change(() => { id = model.add(frame.number, m.name, g.name, b); });
    selectItem(id);
  };
  follow(ev);
  li.addEventListener('pointermove', follow);
  li.addEventListener('pointerup', end);
  li.addEventListener('pointercancel', end);
}

// ---- a new layout ------------------------------------------------------------------------------
// The edits stay over a layout loaded again (another layout choice, a window opened, a reload
// of a file changed elsewhere); a save clears them itself.

onLayout(async () => {
  edited = { list: null, lines: [], error: '' };
  changed();
  try {
    const info = await (await fetch('/api/panel', { cache: 'no-store' })).json();
    editable = Boolean(info.editable);
    model.version = info.panel_version || null;
    button.title = button.dataset.title + (editable ? '' : ' (saving needs serve --edit: Ctrl+S downloads the edited panel.cfg)');
  } catch {
    // the page's status line shows a server that does not answer
  }
  showTools();
});

button.dataset.title = button.title;

// Edits not yet saved are not lost to a reload or a closed tab without a word.
window.addEventListener('beforeunload', (ev) => {
  if (editList()) ev.preventDefault();
});

// For tools and tests driving the page from outside.
globalThis.pageEdit = {
  get editing() { return editing; },
  get selected() { return selected; },
  list: editList,
  items: () => items(),
  get base() { return model.base; },
  get conflicts() { return conflicts ? conflicts.list : []; },
};

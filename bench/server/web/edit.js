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
//
// This module has the pointer and the keys, the outlines and the bar; the palette is palette.js,
// saving and the selected gauge's line save.js, the conflicts of a refused save conflicts.js, and
// what they share (the model, the windows on the page, the note) edit_shared.js.
import { $ } from './shared.js';
import { view, onLayout, windowKey } from './layout.js';
import { selectGauge } from './gauges.js';
import { gaugeId, gaugeNumber } from './edit_model.js';
import { model, frames, frameAt, toDesign, pagePoint, editList, note } from './edit_shared.js';
import { initPalette, loadPalette } from './palette.js';
import { initConflicts, conflictFor, conflictList } from './conflicts.js';
import { initSave, editable, setEditable, forgetLines, showLine, save, download } from './save.js';

const panelEl = $('panel');
const layer = $('edit-layer');
const button = $('edit');

let editing = false;
// The page's one selected gauge, in both modes, as an item id: "WW:NN", or "+N" for an added gauge
// (see "one selection" below).
let selected = null;
let drag = null;     // the pointer of the drag under way (model.drag): {frame, at, moved}
let hover = null;    // the item under the pointer

// ---- the items: the panel's gauges with the edits over them ---------------------------------

const items = () => model.items();
const live = () => model.live();
const findItem = (id) => model.find(id);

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

// The selected gauge (both modes).
const selectedItem = () => (selected && findItem(selected)) || null;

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

// ---- a new layout ------------------------------------------------------------------------------
// The edits stay over a layout loaded again (another layout choice, a window opened, a reload
// of a file changed elsewhere); a save clears them itself.

onLayout(async () => {
  forgetLines();
  changed();
  try {
    const info = await (await fetch('/api/panel', { cache: 'no-store' })).json();
    setEditable(Boolean(info.editable));
    model.version = info.panel_version || null;
    button.title = button.dataset.title + (editable ? '' : ' (saving needs serve --edit: Ctrl+S downloads the edited panel.cfg)');
  } catch {
    // the page's status line shows a server that does not answer
  }
  showTools();
});

button.dataset.title = button.title;

initPalette({ change, selectItem });
initConflicts({ change, draw });
initSave({ selectedItem, draw, showTools });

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
  get conflicts() { return conflictList(); },
};

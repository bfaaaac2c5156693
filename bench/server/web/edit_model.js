// The edits of the page's edit mode, without a browser: the gauges moved, resized, removed and
// added over the layout the page loaded, undo and redo, the edit list the server takes, and a move
// or resize under way with its snapping (snap.js's rules). No DOM and no fetch: edit.js draws
// the edits and takes the pointer and the keys, and node's tests drive this module alone.
//
// An item is a gauge of the panel as edited, named by its id: "WW:NN" for one of the panel.cfg's
// gaugeNN lines, "+N" for one added on the page.
import { windowKey, twoDigits } from './layout.js';
import { moveBox, resizeBox } from './snap.js';

// The id of gauge NN of window WW: "WW:NN".
export const gaugeId = (window, nn) => windowKey(window) + ':' + twoDigits(nn);

// The NN of a gauge's key as the server gives it ("gauge03" → 3).
export const gaugeNumber = (key) => Number(key.slice(5));

const noEdits = () => ({ placed: {}, removed: [], added: [], base: null });

const sameBox = (a, b) => a.x === b.x && a.y === b.y && a.w === b.w && a.h === b.h;

export class EditModel {
  // `gauges()` gives the panel's gauges as the server gave them (/api/layout's panel_gauges:
  // {window, key: "gaugeNN" or none, name, module, x, y, w, h}), each in its window's design units.
  constructor(gauges) {
    this.gauges = gauges;
    // The edits over the loaded layout: placed gauges by "WW:NN" ({x, y, w, h, sized}: sized
    // when the size is to be written), removed ones, added ones in the order they were added,
    // and the version of the panel.cfg they were made on (base; undone and redone with them).
    this.edits = noEdits();
    this.version = null; // the panel.cfg's version the server last gave (/api/panel)
    this.undoStack = [];
    this.redoStack = [];
    this.nextAdd = 1;
    // The move or resize under way: {id, kind: 'move' | 'resize', dir, window, width, height,
    // start, box, guides}; width and height are its window's design size.
    this.drag = null;
  }

  // The box of the item being dragged, while it is; whether it is being resized.
  dragged(id) { return this.drag && this.drag.id === id ? this.drag.box : null; }
  resizing(id) { return Boolean(this.drag && this.drag.id === id && this.drag.kind === 'resize'); }

  // Every gauge of the panel with its box as edited, in drawing order: those of the panel.cfg
  // (removed ones marked so), then those added. Each: {id, window, nn, name, module, box, was,
  // changed, removed, added}.
  items() {
    const out = [];
    for (const g of this.gauges()) {
      if (!g.key) continue; // not from a gaugeNN line: nothing to edit
      const nn = gaugeNumber(g.key);
      const id = gaugeId(g.window, nn);
      const was = { x: g.x, y: g.y, w: g.w, h: g.h };
      const p = this.edits.placed[id];
      const box = this.dragged(id) || (p ? { x: p.x, y: p.y, w: p.w, h: p.h } : was);
      out.push({ id, window: g.window, nn, name: g.name, module: g.module, line: g.line, box, was,
        changed: !sameBox(box, was),
        sized: Boolean((p && p.sized) || this.resizing(id)), removed: this.edits.removed.includes(id) });
    }
    for (const a of this.edits.added) {
      const id = '+' + a.id;
      out.push({ id, window: a.window, name: a.gauge, module: a.module,
        box: this.dragged(id) || { x: a.x, y: a.y, w: a.w, h: a.h }, sized: Boolean(a.sized || this.resizing(id)), added: true });
    }
    return out;
  }

  // The items not removed; one of them by id, or null.
  live() { return this.items().filter((it) => !it.removed); }
  find(id) { return this.live().find((it) => it.id === id) || null; }

  // The edit list the server takes, for the boxes as they are now (a drag under way included):
  // places, then removals, then additions. A place gives the size only once it was resized.
  list() {
    const numbers = (it) => [it.box.x, it.box.y].concat(it.sized ? [it.box.w, it.box.h] : []).join(',');
    const all = this.items();
    const placed = all.filter((it) => !it.added && !it.removed && (it.changed || it.sized));
    const removed = all.filter((it) => it.removed);
    const added = all.filter((it) => it.added);
    return placed.map((it) => it.id + '=' + numbers(it))
      .concat(removed.map((it) => it.id + '=-'))
      .concat(added.map((it) => windowKey(it.window) + ':+=' + it.module + '!' + it.name + ',' + numbers(it)))
      .join(';');
  }

  // The ids of the gauges added to a window, in the order they were added (the order of their
  // lines: each is added after the window's last gauge line).
  additionsIn(window) {
    return this.edits.added.filter((a) => a.window === window).map((a) => '+' + a.id);
  }

  // The version of the panel.cfg the edits are made on: the first edit's, or the one shown now.
  get base() { return this.edits.base || this.version; }

  // ---- changes, undo and redo ---------------------------------------------------------------

  // One step that undo takes back: `apply` changes the edits (place, remove, add, keepFile,
  // rebase).
  step(apply) {
    this.undoStack.push(JSON.stringify(this.edits));
    this.redoStack.length = 0;
    // The first edit is made on the version the page shows; the others join it there.
    if (!this.list()) this.edits.base = this.version;
    apply();
  }

  get canUndo() { return this.undoStack.length > 0; }
  get canRedo() { return this.redoStack.length > 0; }

  // Takes the last step back (or does again the last one taken back); false when there is none.
  undo() {
    if (!this.undoStack.length) return false;
    this.redoStack.push(JSON.stringify(this.edits));
    this.edits = JSON.parse(this.undoStack.pop());
    return true;
  }

  redo() {
    if (!this.redoStack.length) return false;
    this.undoStack.push(JSON.stringify(this.edits));
    this.edits = JSON.parse(this.redoStack.pop());
    return true;
  }

  // The edits written: none left, nothing to undo, and the next ones made on `version` (the
  // saved file's), or on the version shown when that is not known.
  saved(version) {
    this.edits = noEdits();
    this.undoStack.length = 0;
    this.redoStack.length = 0;
    this.version = version || this.version;
  }

  // Puts an item at a box: a gauge of the panel.cfg as a place edit, an added one in its addition.
  place(id, box, sized) {
    if (id.startsWith('+')) {
      const a = this.edits.added.find((x) => '+' + x.id === id);
      Object.assign(a, box, { sized: a.sized || sized });
      return;
    }
    const before = this.edits.placed[id];
    this.edits.placed[id] = { ...box, sized: Boolean(sized || (before && before.sized)) };
  }

  remove(id) {
    if (id.startsWith('+')) this.edits.added = this.edits.added.filter((a) => '+' + a.id !== id);
    else this.edits.removed.push(id);
  }

  // Adds gauge `gauge` of module `module` to a window at a box (at its own size: the size is not
  // written). Gives its id, "+N".
  add(window, module, gauge, box) {
    const id = this.nextAdd++;
    this.edits.added.push({ id, window, module, gauge, ...box, sized: false });
    return '+' + id;
  }

  // Drops every edit of a gauge of the panel.cfg: the file's line stands as it is.
  keepFile(id) {
    delete this.edits.placed[id];
    this.edits.removed = this.edits.removed.filter((r) => r !== id);
  }

  // The edits stand on `version` of the panel.cfg now (every gauge they change there settled).
  rebase(version) {
    this.edits.base = version;
  }

  // ---- a move or resize, snapped --------------------------------------------------------------
  // The rules are snap.js's; here, what a box snaps to in its window: the window's edges and every
  // other gauge's there.

  othersIn(id, window) {
    return this.live().filter((it) => it.id !== id && it.window === window).map((it) => it.box);
  }

  // Starts moving (kind 'move') or resizing ('resize' by its `dir` handle: 'n', 'se', ...) an
  // item, in its window `frame` ({number, width, height}).
  startDrag(id, kind, dir, frame) {
    const it = this.find(id);
    this.drag = { id, kind, dir, window: frame.number, width: frame.width, height: frame.height,
      start: { ...it.box }, box: { ...it.box }, guides: [] };
  }

  // The drag's box, (dx, dy) design units from where it started: moved, its edges snapped (when
  // `snap`) along the axes it moved on; or resized, the edges dragged moved and snapped, never
  // into an overlap, with `keep` its proportions as they were. Gives the box; the drag's guides
  // are the edges it snapped to.
  dragBy(dx, dy, { snap = true, keep = false } = {}) {
    const d = this.drag;
    const around = { others: this.othersIn(d.id, d.window), width: d.width, height: d.height, snap };
    const r = d.kind === 'move' ? moveBox(d.start, dx, dy, around) : resizeBox(d.start, d.dir, dx, dy, { ...around, keep });
    d.box = r.box;
    d.guides = r.guides;
    return r.box;
  }

  // Ends the drag: a box other than the one it started at is placed there, as one step. Whether
  // it was.
  endDrag() {
    const d = this.drag;
    this.drag = null;
    if (!d || sameBox(d.box, d.start)) return false;
    this.step(() => this.place(d.id, d.box, d.kind === 'resize'));
    return true;
  }

  // Where a box dropped at `box` into a window `frame` ({number, width, height}) goes: snapped
  // (when `snap`) both ways to the edges there.
  dropBox(frame, box, snap) {
    return moveBox(box, 0, 0, { others: this.othersIn(null, frame.number), width: frame.width, height: frame.height,
      snap, axes: { x: true, y: true } }).box;
  }
}

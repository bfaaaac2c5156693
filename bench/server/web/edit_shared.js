// What the edit mode's modules (edit.js, palette.js, conflicts.js, save.js) share: the edits
// themselves, the windows on the page with a page point in their design units, and the note
// beside the tools.
import { $ } from './shared.js';
import { view, windowKey } from './layout.js';
import { windowTitle } from './windows.js';
import { EditModel } from './edit_model.js';

const panelEl = $('panel');

// The edits over the panel's gauges as the server last gave them, the panel.cfg's version they
// are made on, undo and redo, and the move or resize under way.
export const model = new EditModel(() => (view.server && view.server.panel_gauges) || []);

// The windows shown now, each with where it lies on the page at scale 1, how much the page
// stretches its design units (window_size= may) and its design size, in drawing order.
export function frames() {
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
export function frameAt(px, py) {
  return frames().findLast((f) => px >= f.x && py >= f.y && px < f.x + f.width * f.fx && py < f.y + f.height * f.fy) || null;
}

// A page point (scale 1) in a window's design units.
export const toDesign = (f, px, py) => ({ x: (px - f.x) / f.fx, y: (py - f.y) / f.fy });

// The page point (scale 1) of a mouse event.
export function pagePoint(ev) {
  const r = panelEl.getBoundingClientRect();
  return { x: (ev.clientX - r.left) / view.scale, y: (ev.clientY - r.top) / view.scale };
}

// The edit list the server takes, for the boxes as they are now (a drag under way included).
export const editList = () => model.list();

// What became of a save or a download, beside the tools until the next one.
export function note(text, error) {
  $('edit-note').textContent = text;
  $('edit-note').classList.toggle('error', Boolean(error));
}


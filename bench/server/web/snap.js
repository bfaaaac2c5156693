// Snapping in edit mode: a dragged gauge's edges that come within a few design units of its
// window's edges or of another gauge's edges are put on them. Pure functions of boxes ({x, y, w,
// h}, whole design units of the window), so that the page and node's tests share them.
//
// A move snaps only along the axes it moved on: a purely horizontal drag keeps the gauge's y
// however near an edge above or below lies. A resize snaps each edge it drags, but never into an
// overlap: an edge is not put where the box would cover a gauge it did not cover when the drag
// began, so that a gauge resized up to its neighbour abuts it.

export const snapUnits = 4; // edges closer than this (design units) snap together

// The edges a box snaps to in a window of `width` x `height`: the window's own and those of
// `others`, the other gauges' boxes there.
export function snapEdges(others, width, height) {
  const xs = [0, width], ys = [0, height];
  for (const b of others) {
    xs.push(b.x, b.x + b.w);
    ys.push(b.y, b.y + b.h);
  }
  return { xs, ys };
}

// The shift that brings the nearest of `edges` onto one of `targets` within snapUnits, and that
// target: {shift, at}; {shift: 0, at: null} when none is near. `allowed(shift)` may refuse one.
export function nearest(edges, targets, allowed = () => true) {
  let best = { shift: 0, at: null, d: snapUnits + 1 };
  for (const e of edges) {
    for (const t of targets) {
      const d = Math.abs(t - e);
      if (d < best.d && allowed(t - e)) best = { shift: t - e, at: t, d };
    }
  }
  return { shift: best.shift, at: best.at };
}

// Whether two boxes share some area (boxes that only touch do not).
export const overlaps = (a, b) => a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;

// A box `start` moved by (dx, dy), snapped (when `snap`) along the axes it moved on, or along
// those `axes` names ({x, y}: a gauge dropped from the palette snaps both ways). Gives the box
// and the guides, the edges snapped to: [{axis: 'x'|'y', at}].
export function moveBox(start, dx, dy, { others = [], width, height, snap = true, axes } = {}) {
  const box = { ...start, x: start.x + dx, y: start.y + dy };
  const guides = [];
  if (!snap) return { box, guides };
  const along = axes || { x: dx !== 0, y: dy !== 0 };
  const t = snapEdges(others, width, height);
  if (along.x) {
    const s = nearest([box.x, box.x + box.w], t.xs);
    box.x += s.shift;
    if (s.at !== null) guides.push({ axis: 'x', at: s.at });
  }
  if (along.y) {
    const s = nearest([box.y, box.y + box.h], t.ys);
    box.y += s.shift;
    if (s.at !== null) guides.push({ axis: 'y', at: s.at });
  }
  return { box, guides };
}

// A box `start` resized by dragging its `dir` handle ('n', 'se', 'w', ...) by (dx, dy): the
// edges dragged move and (when `snap`) snap, the others stay; with `keep` its proportions stay
// as they were. At least one unit a side. Gives the box and the guides, as moveBox does.
export function resizeBox(start, dir, dx, dy, { others = [], width, height, snap = true, keep = false } = {}) {
  const s = start;
  let left = s.x, right = s.x + s.w, top = s.y, bottom = s.y + s.h;
  let guides = [];
  const t = snap ? snapEdges(others, width, height) : null;
  // Gauges the box covered when the drag began: a snap may not add to them.
  const covered = others.filter((o) => overlaps(o, start));
  const fresh = (b) => others.some((o) => overlaps(o, b) && !covered.includes(o));
  const boxOf = () => ({ x: left, y: top, w: right - left, h: bottom - top });
  // Where a dragged edge goes: its place, or the snap target near it that adds no overlap.
  const edge = (value, targets, axis, place) => {
    if (!t) return value;
    const n = nearest([value], targets, (shift) => {
      const b = boxOf();
      place(b, value + shift);
      return b.w >= 1 && b.h >= 1 && !fresh(b);
    });
    if (n.at === null) return value;
    guides.push({ axis, at: n.at });
    return n.at;
  };
  // The dragged edges where the pointer put them, then each snapped with the others in place.
  if (dir.includes('w')) left = s.x + dx;
  if (dir.includes('e')) right += dx;
  if (dir.includes('n')) top = s.y + dy;
  if (dir.includes('s')) bottom += dy;
  if (dir.includes('w')) left = Math.min(edge(left, t && t.xs, 'x', (b, v) => { b.w = b.x + b.w - v; b.x = v; }), right - 1);
  if (dir.includes('e')) right = Math.max(edge(right, t && t.xs, 'x', (b, v) => { b.w = v - b.x; }), left + 1);
  if (dir.includes('n')) top = Math.min(edge(top, t && t.ys, 'y', (b, v) => { b.h = b.y + b.h - v; b.y = v; }), bottom - 1);
  if (dir.includes('s')) bottom = Math.max(edge(bottom, t && t.ys, 'y', (b, v) => { b.h = v - b.y; }), top + 1);
  let w = right - left, h = bottom - top;
  if (keep && s.w > 0 && s.h > 0) {
    const ratio = s.w / s.h;
    const horizontal = dir.includes('e') || dir.includes('w');
    const vertical = dir.includes('n') || dir.includes('s');
    // A corner follows the side that changed the more; an edge drives the other side.
    if (horizontal && (!vertical || Math.abs(w / s.w - 1) >= Math.abs(h / s.h - 1))) h = Math.max(1, Math.round(w / ratio));
    else w = Math.max(1, Math.round(h * ratio));
    if (dir.includes('w')) left = right - w;
    if (dir.includes('n')) top = bottom - h;
    guides = [];
  }
  return { box: { x: left, y: top, w, h }, guides };
}

// Snapping of the page's edit mode (bench/server/web/snap.js), without a browser: a move snaps
// only along the axes it moved on, a resize snaps its dragged edges to abut a neighbour and never
// into an overlap, and every box stays in whole design units.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { moveBox, resizeBox } from '../../bench/server/web/snap.js';

// A window of 400 x 300 with two gauges: B to the right of where the cases start, C below.
const window = { width: 400, height: 300 };
const B = { x: 200, y: 0, w: 100, h: 50 };
const C = { x: 0, y: 103, w: 204, h: 40 };
const others = [B, C];
const start = { x: 0, y: 0, w: 100, h: 50 };

test('a move snaps only along the axes it moved on', () => {
  const cases = [
    // A purely horizontal drag keeps y, though C's top edge lies 1 unit below the box's bottom
    // (52 + 50 = 102 against 103); its right edge, 1 unit from B's left, abuts it.
    { name: 'horizontal', start: { ...start, y: 52 }, d: [99, 0], want: { x: 100, y: 52 }, guides: ['x 200'] },
    // A purely vertical drag keeps x: the box's right edge at 203 is not pulled onto C's right
    // edge (204); its bottom snaps onto C's top.
    { name: 'vertical', start: { ...start, x: 103 }, d: [0, 52], want: { x: 103, y: 53 }, guides: ['y 103'] },
    // Both ways: each axis to its nearest edge.
    { name: 'diagonal', start, d: [98, 52], want: { x: 100, y: 53 }, guides: ['x 200', 'y 103'] },
    // Nothing near: the drag as it is.
    { name: 'far from every edge', start, d: [40, 70], want: { x: 40, y: 70 }, guides: [] },
    // A gauge dropped from the palette (no drag) snaps both ways.
    { name: 'dropped', start: { ...start, x: 98, y: 52 }, d: [0, 0], axes: { x: true, y: true }, want: { x: 100, y: 53 }, guides: ['x 200', 'y 103'] },
    // Snapping off (Alt).
    { name: 'no snapping', start, d: [99, 52], snap: false, want: { x: 99, y: 52 }, guides: [] },
  ];
  for (const c of cases) {
    const r = moveBox(c.start, c.d[0], c.d[1], { others, ...window, snap: c.snap !== false, axes: c.axes });
    assert.deepEqual(r.box, { ...c.start, ...c.want }, c.name);
    assert.deepEqual(r.guides.map((g) => g.axis + ' ' + g.at), c.guides, c.name);
  }
});

test('a resize snaps its dragged edges to abut, never into an overlap', () => {
  const cases = [
    // The right edge dragged to 201: B's left edge (200) is nearest; it abuts.
    { name: 'right edge near the neighbour', start, dir: 'e', d: [101, 0], want: { x: 0, y: 0, w: 200, h: 50 } },
    // Dragged to 203: C's right edge (204) is nearer than B's left (200), but the box would then
    // cover 4 units of B: it abuts B instead.
    { name: 'nearer edge inside the neighbour', start, dir: 'e', d: [103, 0], want: { x: 0, y: 0, w: 200, h: 50 } },
    // The bottom edge dragged to 101 snaps onto C's top (103): touching is not overlapping.
    { name: 'bottom edge onto the gauge below', start, dir: 's', d: [0, 51], want: { x: 0, y: 0, w: 100, h: 103 } },
    // The left edge of a box right of B, dragged to 298, snaps to B's right edge (300), not into it.
    { name: 'left edge', start: { x: 310, y: 0, w: 50, h: 50 }, dir: 'w', d: [-12, 0], want: { x: 300, y: 0, w: 60, h: 50 } },
    // A corner: both dragged edges snap, each to abut (B on the right, C below).
    { name: 'corner', start, dir: 'se', d: [102, 52], want: { x: 0, y: 0, w: 200, h: 103 } },
    // The window's edge is a target too.
    { name: 'window edge', start: { x: 320, y: 200, w: 50, h: 50 }, dir: 'e', d: [28, 0], want: { x: 320, y: 200, w: 80, h: 50 } },
    // A gauge the box covered when the drag began does not hold its edges back: here C, whose
    // right edge (204) it may snap to.
    { name: 'already overlapping', start: { x: 150, y: 100, w: 20, h: 20 }, dir: 'e', d: [33, 0], want: { x: 150, y: 100, w: 54, h: 20 } },
    // Never less than a unit, however far an edge is dragged back.
    { name: 'collapsed', start, dir: 'w', d: [500, 0], want: { x: 99, y: 0, w: 1, h: 50 } },
    { name: 'no snapping', start, dir: 'e', d: [101, 0], snap: false, want: { x: 0, y: 0, w: 201, h: 50 } },
  ];
  for (const c of cases) {
    const r = resizeBox(c.start, c.dir, c.d[0], c.d[1], { others, ...window, snap: c.snap !== false });
    assert.deepEqual(r.box, c.want, c.name);
    for (const o of others) {
      const overlapping = (a) => a.x < o.x + o.w && o.x < a.x + a.w && a.y < o.y + o.h && o.y < a.y + a.h;
      if (!overlapping(c.start)) assert.ok(!overlapping(r.box) || c.snap === false, c.name + ': snapped into ' + JSON.stringify(o));
    }
  }
});

test('a resize keeping proportions gives whole units', () => {
  const r = resizeBox({ x: 10, y: 10, w: 180, h: 140 }, 'se', 40, 10, { others: [], width: 1000, height: 1000, keep: true });
  assert.deepEqual(r.box, { x: 10, y: 10, w: 220, h: 171 });
  const w = resizeBox({ x: 10, y: 10, w: 30, h: 7 }, 'w', -5, 0, { others: [], width: 1000, height: 1000, keep: true });
  assert.ok(Object.values(w.box).every(Number.isInteger), JSON.stringify(w.box));
});

// The edits of the page's edit mode (bench/server/web/edit_model.js), without a browser: the edit
// list the server takes for moves, resizes, removals and additions, undo and redo, the version
// the edits are made on, and a drag snapped in its own window along the axes it moved on.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { EditModel, gaugeId, gaugeNumber } from '../../bench/server/web/edit_model.js';

// Window 00 (400 x 300): A just above C's top edge (its bottom at 102, C's top at 103) and left of
// B; a gauge not from a gaugeNN line (nothing to edit). Window 01 (300 x 300): D, whose left
// edge (199) lies where A's right edge goes when A is dragged 99 to the right, one unit before
// B's: a snap that took another window's gauges would stop there.
const gauges = [
  { window: 0, key: 'gauge01', name: 'A', module: 'M', x: 0, y: 52, w: 100, h: 50 },
  { window: 0, key: 'gauge02', name: 'B', module: 'M', x: 200, y: 0, w: 100, h: 50 },
  { window: 0, key: 'gauge03', name: 'C', module: 'M', x: 0, y: 103, w: 204, h: 40 },
  { window: 0, name: 'Backdrop', module: 'M', x: 0, y: 0, w: 400, h: 300 },
  { window: 1, key: 'gauge00', name: 'D', module: 'N', x: 199, y: 200, w: 20, h: 20 },
];
const frames = { 0: { number: 0, width: 400, height: 300 }, 1: { number: 1, width: 300, height: 300 } };

const model = () => new EditModel(() => gauges);
// One step of edits, as the page makes them.
const place = (m, id, box, sized = false) => m.step(() => m.place(id, { ...m.find(id).box, ...box }, sized));
const remove = (m, id) => m.step(() => m.remove(id));
const add = (m, window, box) => {
  let id = null;
  m.step(() => { id = m.add(window, 'Mod', 'Dial', box); });
  return id;
};
// A drag from start to end: (dx, dy) from where it began.
const drag = (m, id, kind, dir, dx, dy, options) => {
  m.startDrag(id, kind, dir, frames[m.find(id).window]);
  m.dragBy(dx, dy, options);
  return m.endDrag();
};

test('ids of gauge lines', () => {
  const cases = [[0, 3, '00:03'], [12, 7, '12:07'], [5, 123, '05:123']];
  for (const [window, nn, want] of cases) assert.equal(gaugeId(window, nn), want);
  assert.equal(gaugeNumber('gauge07'), 7);
  assert.equal(gaugeNumber('gauge123'), 123);
});

test('the edit list: places (the size once resized), then removals, then additions', () => {
  const cases = [
    { name: 'no edits', edit: () => {}, want: '' },
    { name: 'moved: the size is not written', edit: (m) => place(m, '00:01', { x: 5, y: 6 }), want: '00:01=5,6' },
    { name: 'resized: the size is written', edit: (m) => place(m, '00:01', { w: 120 }, true), want: '00:01=0,52,120,50' },
    { name: 'moved after a resize: the size stays written',
      edit: (m) => { place(m, '00:01', { w: 120 }, true); place(m, '00:01', { x: 7 }); }, want: '00:01=7,52,120,50' },
    { name: 'moved back where it was: no edit', edit: (m) => { place(m, '00:01', { x: 5 }); place(m, '00:01', { x: 0 }); }, want: '' },
    { name: 'resized back to its size: the size is still written',
      edit: (m) => { place(m, '00:01', { w: 120 }, true); place(m, '00:01', { w: 100 }); }, want: '00:01=0,52,100,50' },
    { name: 'removed', edit: (m) => remove(m, '00:02'), want: '00:02=-' },
    { name: 'a moved gauge removed: only the removal', edit: (m) => { place(m, '00:02', { x: 9 }); remove(m, '00:02'); }, want: '00:02=-' },
    { name: 'added, at its own size', edit: (m) => add(m, 1, { x: 30, y: 40, w: 10, h: 10 }), want: '01:+=Mod!Dial,30,40' },
    { name: 'added, then moved and resized',
      edit: (m) => { const id = add(m, 1, { x: 30, y: 40, w: 10, h: 10 }); place(m, id, { x: 31 }); place(m, id, { h: 12 }, true); },
      want: '01:+=Mod!Dial,31,40,10,12' },
    { name: 'added, then removed: nothing', edit: (m) => remove(m, add(m, 1, { x: 30, y: 40, w: 10, h: 10 })), want: '' },
    { name: 'two added: each its own, in order',
      edit: (m) => { add(m, 0, { x: 1, y: 2, w: 3, h: 4 }); const id = add(m, 1, { x: 5, y: 6, w: 7, h: 8 }); place(m, id, { x: 9 }); },
      want: '00:+=Mod!Dial,1,2;01:+=Mod!Dial,9,6' },
    { name: 'places, removals, additions whatever the order they were made in',
      edit: (m) => { add(m, 0, { x: 1, y: 2, w: 3, h: 4 }); remove(m, '00:03'); place(m, '01:00', { y: 0 }); place(m, '00:01', { x: 1 }); },
      want: '00:01=1,52;01:00=199,0;00:03=-;00:+=Mod!Dial,1,2' },
    { name: 'the file\'s value kept: the gauge\'s place and removal dropped',
      edit: (m) => { place(m, '00:01', { x: 5 }); remove(m, '00:02'); place(m, '00:03', { x: 8 }); m.step(() => { m.keepFile('00:01'); m.keepFile('00:02'); }); },
      want: '00:03=8,103' },
  ];
  for (const c of cases) {
    const m = model();
    c.edit(m);
    assert.equal(m.list(), c.want, c.name);
  }
});

test('the items: edited boxes over the gauge lines, removed ones marked and not found', () => {
  const m = model();
  place(m, '00:01', { x: 5 });
  remove(m, '00:02');
  const id = add(m, 0, { x: 1, y: 2, w: 3, h: 4 });
  const shown = m.items().map((it) => [it.id, it.box.x, Boolean(it.changed), Boolean(it.removed), Boolean(it.added), it.was && it.was.x]);
  assert.deepEqual(shown, [
    ['00:01', 5, true, false, false, 0],
    ['00:02', 200, false, true, false, 200],
    ['00:03', 0, false, false, false, 0],
    ['01:00', 199, false, false, false, 199],
    [id, 1, false, false, true, undefined],
  ]);
  assert.equal(m.find('00:02'), null, 'a removed gauge is not found');
  assert.equal(m.find('00:01').name, 'A');
  assert.equal(m.find(id).name, 'Dial');
});

test('the gauges added to a window, in the order they were added', () => {
  const m = model();
  const a = add(m, 0, { x: 1, y: 2, w: 3, h: 4 });
  const b = add(m, 1, { x: 1, y: 2, w: 3, h: 4 });
  const c = add(m, 0, { x: 5, y: 6, w: 3, h: 4 });
  assert.deepEqual([m.additionsIn(0), m.additionsIn(1), m.additionsIn(2)], [[a, c], [b], []]);
  remove(m, a);
  assert.deepEqual(m.additionsIn(0), [c]);
});

test('undo and redo step through the edits, and a new edit drops what was undone', () => {
  const m = model();
  // [what, whether it did something, the list after it, can undo, can redo]
  const steps = [
    ['undo with nothing done', () => m.undo(), false, '', false, false],
    ['move A', () => place(m, '00:01', { x: 10 }), undefined, '00:01=10,52', true, false],
    ['remove B', () => remove(m, '00:02'), undefined, '00:01=10,52;00:02=-', true, false],
    ['undo', () => m.undo(), true, '00:01=10,52', true, true],
    ['undo', () => m.undo(), true, '', false, true],
    ['undo past the first', () => m.undo(), false, '', false, true],
    ['redo', () => m.redo(), true, '00:01=10,52', true, true],
    ['move C', () => place(m, '00:03', { y: 110 }), undefined, '00:01=10,52;00:03=0,110', true, false],
    ['redo after a new edit', () => m.redo(), false, '00:01=10,52;00:03=0,110', true, false],
    ['undo', () => m.undo(), true, '00:01=10,52', true, true],
  ];
  for (const [what, act, did, list, canUndo, canRedo] of steps) {
    assert.equal(act(), did, what);
    assert.equal(m.list(), list, what);
    assert.equal(m.canUndo, canUndo, what + ': can undo');
    assert.equal(m.canRedo, canRedo, what + ': can redo');
  }
});

test('undo takes back a change made to an added gauge in place', () => {
  const m = model();
  const id = add(m, 0, { x: 1, y: 2, w: 3, h: 4 });
  place(m, id, { x: 50, w: 30 }, true);
  assert.equal(m.list(), '00:+=Mod!Dial,50,2,30,4');
  m.undo();
  assert.equal(m.list(), '00:+=Mod!Dial,1,2');
  m.redo();
  assert.equal(m.list(), '00:+=Mod!Dial,50,2,30,4');
});

test('the edits are made on the version the first of them was made on', () => {
  const m = model();
  m.version = 'v1';
  assert.equal(m.base, 'v1', 'no edits: the version shown');
  place(m, '00:01', { x: 10 });
  m.version = 'v2'; // the file loaded again meanwhile
  remove(m, '00:02');
  assert.equal(m.base, 'v1', 'a later edit joins the first');
  m.undo();
  assert.equal(m.base, 'v1');
  m.undo();
  assert.equal(m.edits.base, null, 'undone to no edits: made on nothing');
  assert.equal(m.base, 'v2', 'and a new edit is made on the version shown');
  place(m, '00:01', { x: 10 });
  assert.equal(m.base, 'v2');
  m.step(() => m.rebase('v4')); // the gauges changed on disk settled on v4
  assert.equal(m.base, 'v4');
  m.undo();
  assert.equal(m.base, 'v2', 'the rebase undone');
  m.saved('v3');
  assert.deepEqual([m.list(), m.canUndo, m.canRedo, m.base], ['', false, false, 'v3']);
  m.saved(undefined);
  assert.equal(m.base, 'v3', 'a save that names no version keeps the one known');
});

test('a drag snaps in its own window, along the axes it moved on, and ends as one step', () => {
  const cases = [
    // Right by 99: A's right edge (199) snaps to B's left (200), not to D's (199, window 01); its
    // bottom, 1 unit above C's top, stays where it was.
    { name: 'horizontal move', id: '00:01', kind: 'move', d: [99, 0], want: '00:01=100,52', guides: ['x 200'] },
    // Down by 2: the bottom (104) snaps back onto C's top (103); x does not move.
    { name: 'vertical move', id: '00:01', kind: 'move', d: [0, 2], want: '00:01=0,53', guides: ['y 103'] },
    { name: 'both ways', id: '00:01', kind: 'move', d: [98, 2], want: '00:01=100,53', guides: ['x 200', 'y 103'] },
    { name: 'no snapping', id: '00:01', kind: 'move', d: [99, 2], options: { snap: false }, want: '00:01=99,54', guides: [] },
    // A removed gauge is no edge: nothing near once B is gone.
    { name: 'a removed neighbour', before: (m) => remove(m, '00:02'), id: '00:01', kind: 'move', d: [99, 0],
      want: '00:01=99,52;00:02=-', guides: [] },
    // An added gauge is one: its left edge at 150.
    { name: 'an added neighbour', before: (m) => add(m, 0, { x: 150, y: 0, w: 10, h: 10 }), id: '00:01', kind: 'move', d: [48, 0],
      want: '00:01=50,52;00:+=Mod!Dial,150,0', guides: ['x 150'] },
    // A gauge already moved is dragged from where it was moved to.
    { name: 'from its edited place', before: (m) => place(m, '00:01', { x: 20 }), id: '00:01', kind: 'move', d: [30, 0],
      want: '00:01=50,52', guides: [] },
    // In window 01, D's right edge (219) dragged to 297 snaps to the window's (300): the size written.
    { name: 'resize to the window\'s edge', id: '01:00', kind: 'resize', dir: 'e', d: [78, 0], want: '01:00=199,200,101,20', guides: ['x 300'] },
    // A, moved up beside B, its right edge dragged to 203: C's right edge (204) is nearer than
    // B's left (200) but would cover B; it abuts B.
    { name: 'resize never into an overlap', before: (m) => place(m, '00:01', { y: 20 }), id: '00:01', kind: 'resize', dir: 'e',
      d: [103, 0], want: '00:01=0,20,200,50', guides: ['x 200'] },
    { name: 'resize keeping proportions', id: '00:01', kind: 'resize', dir: 'se', d: [20, 0], options: { keep: true },
      want: '00:01=0,52,120,60', guides: [] },
    { name: 'an added gauge moved', before: (m) => add(m, 1, { x: 10, y: 10, w: 20, h: 20 }), id: '+1', kind: 'move', d: [5, 0],
      want: '01:+=Mod!Dial,15,10', guides: [] },
  ];
  for (const c of cases) {
    const m = model();
    if (c.before) c.before(m);
    const before = m.list();
    m.startDrag(c.id, c.kind, c.dir || '', frames[m.find(c.id).window]);
    m.dragBy(c.d[0], c.d[1], c.options);
    assert.equal(m.list(), c.want, c.name + ': while dragging');
    assert.deepEqual(m.drag.guides.map((g) => g.axis + ' ' + g.at), c.guides, c.name);
    assert.equal(m.endDrag(), true, c.name);
    assert.equal(m.drag, null, c.name);
    assert.equal(m.list(), c.want, c.name + ': placed');
    m.undo();
    assert.equal(m.list(), before, c.name + ': one step undone');
  }
});

test('a drag that ends where it began is no edit', () => {
  const m = model();
  m.startDrag('00:01', 'move', '', frames[0]);
  m.dragBy(40, 0);
  m.dragBy(0, 0);
  assert.equal(m.endDrag(), false);
  assert.deepEqual([m.list(), m.canUndo], ['', false]);
  // A resize that ends at the start's size writes nothing either.
  assert.equal(drag(m, '00:01', 'resize', 'e', 0, 0), false);
  assert.equal(m.list(), '');
});

test('a gauge dropped into a window snaps both ways to the edges there', () => {
  const cases = [
    // Right edge 197 and bottom 197 near D's left (199) and top (200).
    { name: 'window 01', frame: frames[1], box: { x: 177, y: 177, w: 20, h: 20 }, snap: true, want: { x: 179, y: 180 } },
    { name: 'no snapping', frame: frames[1], box: { x: 177, y: 177, w: 20, h: 20 }, snap: false, want: { x: 177, y: 177 } },
    // The same box in window 00: its right edge snaps to B's left (200), no edge is near its top
    // or bottom.
    { name: 'window 00', frame: frames[0], box: { x: 177, y: 177, w: 20, h: 20 }, snap: true, want: { x: 180, y: 177 } },
  ];
  for (const c of cases) {
    const m = model();
    assert.deepEqual(m.dropBox(c.frame, c.box, c.snap), { ...c.box, ...c.want }, c.name);
    assert.equal(m.list(), '', c.name + ': a drop is no edit until it is added');
  }
});

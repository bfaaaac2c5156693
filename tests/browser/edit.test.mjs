// The page's edit mode on a copy of the example aircraft served with --edit: a gauge dragged
// (its edge snapping to its neighbour's), nudged with the arrow keys and resized with Shift, one
// step undone, and Ctrl+S writes exactly that gauge's line, every other byte kept, and the page
// shows the panel loaded again from it. On the screen layout: a gauge of the second window moved,
// one added from the palette and removed again, and outside edit mode clicks reach the gauges. A
// gauge moved on the page and by hand meanwhile: the save is refused showing both values, and
// saves the page's once it is kept. One selection: a gauge picked in the Gauges list (its closed
// window opened) or on the panel is the edit target everywhere, and the keys move only a gauge on
// the page.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { ctx, usePage, outDir, root, serverState, until, online } from './harness.mjs';

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'gaugebench-edit-'));
fs.cpSync(path.join(root, 'examples/Trainer'), path.join(dir, 'Trainer'), { recursive: true });
const cfg = path.join(dir, 'Trainer/panel/panel.cfg');
const original = fs.readFileSync(cfg);

usePage('edit', { serverArgs: [cfg, '--edit'] });
after(() => fs.rmSync(dir, { recursive: true, force: true }));

const list = () => ctx.page.evaluate(() => pageEdit.list());

// The page point of a gauge's box at (fx, fy) of its size (0.5, 0.5: its centre).
function point(name, window, fx, fy) {
  return ctx.page.evaluate(([name, window, fx, fy]) => {
    const g = pageView.layout.gauges.find((g) => g.name === name && g.window === window);
    const r = document.getElementById('panel').getBoundingClientRect();
    return { x: r.left + (g.x + g.w * fx) * pageView.scale, y: r.top + (g.y + g.h * fy) * pageView.scale };
  }, [name, window, fx, fy]);
}

async function drag(from, dx, dy) {
  await ctx.page.mouse.move(from.x, from.y);
  await ctx.page.mouse.down();
  await ctx.page.mouse.move(from.x + dx / 2, from.y + dy / 2, { steps: 3 });
  await ctx.page.mouse.move(from.x + dx, from.y + dy, { steps: 3 });
  await ctx.page.mouse.up();
}

// The line the page shows for the selected gauge, once it is `want`.
async function shownLine(want) {
  await ctx.page.waitForFunction((want) => document.getElementById('design-line').dataset.line === want, want,
    { timeout: 30_000 }).catch(async () =>
    assert.fail('the line shown is ' + JSON.stringify(await ctx.page.getAttribute('#design-line', 'data-line'))));
}

test('drag, nudge, resize, undo, save: exactly the gauge line changes and the page reloads', async () => {
  const page = ctx.page;
  const tick = (await serverState()).tick;
  await page.evaluate(() => document.activeElement && document.activeElement.blur());
  await page.keyboard.press('KeyE');
  assert.equal(await page.getAttribute('#edit', 'aria-pressed'), 'true');
  // The pointer's place in design units: here, where the panel is the window shown.
  const panel = await page.locator('#panel').boundingBox();
  await page.mouse.move(panel.x + 100.5, panel.y + 50.5);
  assert.equal(await page.textContent('#design-pointer'), 'window 00 Main Panel: 100, 50');

  // Magneto_Switch (gauge03, 712, 150, 180, 140) dragged by (-22, +30): its left edge, 2 units
  // from Wrenfield's right edge (688), snaps to it.
  await drag(await point('Magneto_Switch', 0, 0.5, 0.5), -22, 30);
  assert.equal(await list(), '00:03=688,180');
  await page.keyboard.press('Shift+ArrowRight');
  await page.keyboard.press('ArrowDown');
  assert.equal(await list(), '00:03=698,181');
  await shownLine('gauge03=Calvet!Magneto_Switch,    698, 181, 180, 140');

  // Its lower right corner dragged by (+40, +10) with Shift: 220 wide, and as tall as its
  // proportions (180 x 140) make that: 171.
  const corner = await page.locator('#edit-layer .edit-handle.se').boundingBox();
  await page.keyboard.down('Shift');
  await drag({ x: corner.x + corner.width / 2, y: corner.y + corner.height / 2 }, 40, 10);
  await page.keyboard.up('Shift');
  assert.equal(await list(), '00:03=698,181,220,171');
  await shownLine('gauge03=Calvet!Magneto_Switch,    698, 181, 220, 171');

  await page.keyboard.press('Control+KeyZ');
  assert.equal(await list(), '00:03=698,181');
  await page.click('#edit-redo');
  assert.equal(await list(), '00:03=698,181,220,171');
  await page.keyboard.press('Control+KeyZ');
  assert.equal(await list(), '00:03=698,181');
  await page.screenshot({ path: path.join(outDir, 'edit-window.png') });
  // The gauges ran on all along, and none of the pointer's work reached them.
  const state = await serverState();
  assert.ok(state.tick > tick);
  assert.deepEqual(state.events.filter((e) => e.page), []);

  await page.keyboard.press('Control+KeyS');
  const want = Buffer.from(original.toString('latin1').replace(
    'gauge03=Calvet!Magneto_Switch,    712, 150, 180, 140', 'gauge03=Calvet!Magneto_Switch,    698, 181, 180, 140'), 'latin1');
  assert.notDeepEqual(want, original);
  await until(() => fs.readFileSync(cfg).equals(want), 'the saved panel.cfg', 10_000);
  assert.ok(fs.readFileSync(cfg + '.bak').equals(original));
  // The page takes the panel loaded from the saved file, and its edit list starts afresh.
  await page.waitForFunction(() => {
    const g = pageView.layout.gauges.find((g) => g.name === 'Magneto_Switch');
    return g.x === 698 && g.y === 181 && g.w === 180 && g.h === 140 && pageEdit.list() === '';
  }, null, { timeout: 30_000 });
});

test('on the screen: a gauge of the second window moved, one added from the palette and removed', async () => {
  const page = ctx.page;
  await page.selectOption('#layout', 'screen');
  await page.waitForFunction(() => pageView.layout.placed && pageView.layout.placed.length === 2 &&
    document.querySelectorAll('#edit-layer .edit-box').length > 10, null, { timeout: 60_000 });
  assert.equal(await page.evaluate(() => pageEdit.editing), true);

  // Quadrant, gauge01 of window 02 at (124, 18), moved by (+5, +7) with Alt: no snapping.
  await page.keyboard.down('Alt');
  await drag(await point('Quadrant', 2, 0.5, 0.5), 5, 7);
  await page.keyboard.up('Alt');
  assert.equal(await list(), '02:01=129,25');

  // PanelLight_Switch (31 x 29) dropped centred on (200, 100) of window 02.
  await page.waitForSelector('.palette-gauge[data-gauge="PanelLight_Switch"]');
  const item = await page.locator('.palette-gauge[data-gauge="PanelLight_Switch"]').boundingBox();
  const to = await page.evaluate(() => {
    const w = pageView.layout.placed.find((w) => w.number === 2);
    const r = document.getElementById('panel').getBoundingClientRect();
    return { x: r.left + (w.x + 200) * pageView.scale, y: r.top + (w.y + 100) * pageView.scale };
  });
  await page.mouse.move(item.x + 5, item.y + 5);
  await page.mouse.down();
  await page.mouse.move(to.x - 50, to.y, { steps: 4 });
  await page.mouse.move(to.x, to.y, { steps: 2 });
  await page.mouse.up();
  assert.equal(await list(), '02:01=129,25;02:+=Calvet!PanelLight_Switch,185,86');
  await page.mouse.move(to.x + 0.5, to.y + 0.5);
  assert.equal(await page.textContent('#design-pointer'), 'window 02 Flap Control: 200, 100');
  await shownLine('gauge02=Calvet!PanelLight_Switch, 185, 86');
  await page.screenshot({ path: path.join(outDir, 'edit-screen.png') });
  await page.keyboard.press('Delete');
  assert.equal(await list(), '02:01=129,25');

  // Out of edit mode a click reaches the gauge again: the battery master.
  await page.keyboard.press('KeyE');
  assert.equal(await page.evaluate(() => pageEdit.editing), false);
  const p = await point('Master_Switches', 0, 39 / 164, 55 / 116);
  await page.mouse.click(p.x, p.y);
  await until(async () => (await serverState()).events.some((e) => e.id === 66241 && e.page), 'the battery master event');
});

test('on a narrow page the palette lies over the foot of the window, clear of the panel', async () => {
  const page = ctx.page;
  await page.setViewportSize({ width: 860, height: 900 });
  try {
    await page.keyboard.press('KeyE');
    await page.waitForSelector('.palette-gauge[data-gauge="PanelLight_Switch"]');
    const [palette, stage] = await page.evaluate(() => ['palette', 'stage'].map((id) => {
      const r = document.getElementById(id).getBoundingClientRect();
      return { top: r.top, bottom: r.bottom, height: r.height };
    }));
    // All of the palette in view at the window's foot, the panel's stage in view above it.
    assert.ok(palette.height > 40 && palette.top >= 0 && Math.abs(palette.bottom - 900) <= 1,
      JSON.stringify(palette));
    assert.ok(stage.top >= 0 && stage.height > 200 && stage.bottom <= palette.top,
      JSON.stringify({ stage, palette }));
    await page.screenshot({ path: path.join(outDir, 'edit-narrow.png') });
  } finally {
    await page.keyboard.press('KeyE');
    await page.setViewportSize({ width: 1700, height: 1100 });
  }
});

test('a gauge edited on the page and changed on disk meanwhile: the save shows both values and keeps the one chosen', async () => {
  const page = ctx.page;
  await page.keyboard.press('KeyE');
  assert.equal(await page.evaluate(() => pageEdit.editing), true);
  // Still pending from the screen test: Quadrant of window 02 moved to (129, 25).
  assert.equal(await list(), '02:01=129,25');
  // Moved by hand meanwhile, to (124, 40); the server loads the changed file by itself.
  const loads = (await serverState()).loads;
  const theirs = fs.readFileSync(cfg, 'latin1').replace('gauge01=Calvet!Quadrant, 124, 18', 'gauge01=Calvet!Quadrant, 124, 40');
  fs.writeFileSync(cfg, Buffer.from(theirs, 'latin1'));
  await until(async () => (await serverState()).loads > loads, 'the changed file loaded');

  // The save is refused: the file as the hand left it, the gauge listed with both values.
  await page.keyboard.press('Control+KeyS');
  await page.waitForSelector('#edit-conflicts .edit-conflict[data-id="02:01"]', { timeout: 30_000 });
  assert.equal(await page.textContent('#edit-conflicts .edit-conflict span'),
    'window 02 gauge01 changed on disk: file 124, 40 (line 52), yours 129, 25');
  assert.equal(await page.locator('#edit-layer .edit-box.conflict').count(), 1);
  assert.equal(fs.readFileSync(cfg, 'latin1'), theirs);
  await page.screenshot({ path: path.join(outDir, 'edit-conflict.png') });

  // The page's value kept: saved over the file as it is now.
  await page.click('#edit-conflicts .keep-mine');
  assert.equal(await page.isHidden('#edit-conflicts'), true);
  await page.keyboard.press('Control+KeyS');
  const want = theirs.replace('gauge01=Calvet!Quadrant, 124, 40', 'gauge01=Calvet!Quadrant, 129, 25');
  await until(() => fs.readFileSync(cfg, 'latin1') === want, 'the saved panel.cfg', 10_000);
  await page.waitForFunction(() => pageEdit.list() === '' && pageEdit.conflicts.length === 0, null, { timeout: 30_000 });
  await page.keyboard.press('KeyE');
});

test('one selection: a gauge picked in the Gauges list is the edit target, its window opened; keys move only a gauge on the page', async () => {
  const page = ctx.page;
  await page.evaluate(() => document.activeElement && document.activeElement.blur());
  await page.selectOption('#layout', 'screen');
  if (!(await page.evaluate(() => pageEdit.editing))) await page.keyboard.press('KeyE');
  // The edit list with these edits added to those made before, in the panel's order.
  const before = await list();
  const edited = (...more) => [...(before ? before.split(';') : []), ...more].sort().join(';');

  // On the screen, the hover label gives the gauge's place in its window's design units, as its
  // line has it, and labels the screen's place as such: Quadrant, gauge01 of window 02.
  await page.keyboard.press('KeyE'); // out of edit mode: the hover outline shows
  const q = await page.evaluate(() => pageView.layout.gauges.find((g) => g.name === 'Quadrant' && g.window === 2));
  const qp = await point('Quadrant', 2, 0.5, 0.5);
  await page.mouse.move(qp.x, qp.y);
  await page.waitForFunction(() => {
    const h = document.getElementById('gauge-hover');
    return !h.hidden && h.dataset.gauge === 'Quadrant';
  });
  assert.equal(await page.textContent('#gauge-hover span'),
    `Quadrant (Calvet) at ${q.design.x}, ${q.design.y}, ${q.design.w} × ${q.design.h} in window 02, on the screen at ${Math.round(q.x)}, ${Math.round(q.y)}`);
  await page.keyboard.press('KeyE');

  // Window 01 is closed: its first gauge picked in the list opens it and is the edit target.
  await online();
  await page.click('#gauge-list li[data-window="01"] button[data-id="1/gauge00"]');
  await page.waitForFunction(() => pageView.layout.placed.some((w) => w.number === 1) && pageEdit.selected === '01:00',
    null, { timeout: 30_000 });
  await page.waitForSelector('#edit-layer .edit-box.selected[data-id="01:00"]');
  assert.equal(await page.evaluate(() => (pageView.server.windows.find((w) => w.number === 1) || {}).open), true);
  // The keys act on it, though the list's button has the focus.
  await page.keyboard.press('ArrowRight');
  await page.keyboard.press('ArrowDown');
  assert.equal(await list(), edited('01:00=1,1'));

  // Shown alone, window 00 is on the page and window 01 is not: the selection goes, and the
  // arrows move nothing.
  await page.selectOption('#layout', 'window');
  await page.waitForFunction(() => !pageView.layout.placed && pageEdit.selected === null, null, { timeout: 30_000 });
  await page.keyboard.press('ArrowRight');
  await page.keyboard.press('Delete');
  assert.equal(await list(), edited('01:00=1,1'));

  // A gauge of the window shown picked in the list: the arrows move it.
  await online();
  await page.click('#gauge-list button[data-id="0/gauge07"]');
  await page.waitForFunction(() => pageEdit.selected === '00:07');
  await page.keyboard.press('ArrowLeft');
  assert.equal(await list(), edited('00:07=795,380', '01:00=1,1'));
  // And picked on the panel, it is the one the list shows.
  await page.mouse.click(...Object.values(await point('Fuel_Switch', 0, 0.5, 0.5)));
  await page.waitForFunction(() => pageEdit.selected === '00:04' &&
    document.querySelector('#gauge-list button.selected').dataset.id === '0/gauge04');
  await page.screenshot({ path: path.join(outDir, 'edit-selection.png') });
  await page.keyboard.press('Escape');
  await page.keyboard.press('KeyE');
});

// Every window of the example aircraft on the page's screen at once: the main panel and the
// Flap Control window placed as the simulator places them, each with its title and close button;
// Shift+2 closes and opens the second window without reloading anything; and, the Calvet module
// being loaded once for the whole panel, the flap lever in the second window works once the
// battery master in the first is on, and the first window's flap gauge follows it. The gauge
// list has a group per window; a screen of another size places the windows on it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { ctx, usePage, outDir, serverState, until, needs, online } from './harness.mjs';

usePage('windows');

// The page position of a gauge's own pixel (its centre) in window `nn` on the screen, once the
// panel takes pointer events.
async function atIn(nn, name, gx, gy) {
  await online();
  return ctx.page.evaluate(([nn, name, gx, gy]) => {
    const g = pageView.layout.gauges.find((g) => g.name === name && g.window === nn);
    const r = document.getElementById('panel').getBoundingClientRect();
    return {
      x: r.left + (g.x + (gx + 0.5) * g.w / g.own_w) * pageView.scale,
      y: r.top + (g.y + (gy + 0.5) * g.h / g.own_h) * pageView.scale,
    };
  }, [nn, name, gx, gy]);
}

// A fingerprint of what the screen canvas shows over a gauge of window `nn`.
function shownIn(nn, name) {
  return ctx.page.evaluate(([nn, name]) => {
    const g = pageView.layout.gauges.find((g) => g.name === name && g.window === nn);
    const s = pageView.scale;
    const d = document.getElementById('frame').getContext('2d').getImageData(
      Math.floor(g.x * s), Math.floor(g.y * s), Math.round(g.w * s), Math.round(g.h * s)).data;
    let h = 0;
    for (let i = 0; i < d.length; i += 4) h = (h * 31 + d[i] * 7 + d[i + 1] * 3 + d[i + 2]) >>> 0;
    return h;
  }, [nn, name]);
}

// The windows framed on the screen now, and once the screen canvas shows them all.
const framed = () => ctx.page.$$eval('#window-frames .window-frame', (els) => els.map((e) => e.dataset.window));
async function screenShows(windows) {
  await ctx.page.waitForFunction((want) => {
    const c = document.getElementById('frame');
    const placed = pageView.layout.placed;
    return placed && placed.map((w) => String(w.number).padStart(2, '0')).join() === want.join() &&
      c.width === Math.round(pageView.layout.width * pageView.scale) && Number(c.dataset.frame) > 0 &&
      document.querySelectorAll('#window-frames .window-frame').length === want.length;
  }, windows, { timeout: 60_000 });
}

test('the screen shows the open windows at once, in place, each with its title', async () => {
  await ctx.page.selectOption('#layout', 'screen');
  await screenShows(['00', '02']);
  const layout = await ctx.page.evaluate(() => pageView.layout);
  // As wide as the widest window (the main panel) and three quarters as tall.
  assert.equal(layout.width, 1180);
  assert.equal(layout.height, 885);
  const flaps = layout.placed.find((w) => w.number === 2);
  // position=2, upper right, at its design size.
  assert.deepEqual([flaps.x, flaps.y, flaps.w, flaps.h], [1180 - 270, 0, 270, 170]);
  const main = layout.placed.find((w) => w.number === 0);
  // position=7, lower middle.
  assert.deepEqual([main.x, main.y + main.h], [0, 885]);
  assert.deepEqual(await framed(), ['00', '02']);
  const titles = await ctx.page.$$eval('#window-frames .window-title span', (els) => els.map((e) => e.textContent));
  assert.deepEqual(titles, ['00 Main Panel', '02 Flap Control']);
  // The frame of window 02 lies where the window is.
  const panel = await ctx.page.locator('#panel').boundingBox();
  const frame = await ctx.page.locator('#window-frames .window-frame[data-window="02"]').boundingBox();
  assert.ok(Math.abs(frame.x - panel.x - 910) <= 1 && Math.abs(frame.y - panel.y) <= 1, JSON.stringify(frame));
  // The menu lists every window, the hidden one closed, with its key.
  const menu = await ctx.page.$$eval('#windows-list li', (els) => els.map((e) => [e.textContent.trim(), e.querySelector('input').checked]));
  assert.deepEqual(menu.map(([t, open]) => [t.replace(/\s+/g, ' '), open]),
    [['00 Main Panel Shift+1', true], ['01 Engine Gauges (hidden) Shift+2', false], ['02 Flap Control Shift+3', true]]);
  await ctx.page.screenshot({ path: path.join(outDir, 'windows-screen.png'), fullPage: true });
});

test('the gauge list has a group per window, open or closed, each with its own gauges', async () => {
  const groups = await ctx.page.$$eval('#gauge-list > li.gauge-group', (els) => els.map((li) => ({
    window: li.dataset.window,
    heading: li.querySelector('h3').textContent,
    gauges: [...li.querySelectorAll('button')].map((b) => [b.dataset.gauge, b.classList.contains('closed')]),
  })));
  const server = await ctx.page.evaluate(() => pageView.server);
  assert.deepEqual(groups.map((g) => [g.window, g.heading]),
    [['00', '00 Main Panel open'], ['01', '01 Engine Gauges closed'], ['02', '02 Flap Control open']]);
  for (const g of groups) {
    const open = g.window !== '01';
    assert.deepEqual(g.gauges, server.panel_gauges.filter((x) => x.window === Number(g.window)).map((x) => [x.name, !open]), g.window);
  }
  // Window 02's Flaps, not window 00's of the same name, is the one selected and outlined.
  await ctx.page.click('#gauge-list li[data-window="02"] button[data-gauge="Flaps"]');
  const outline = await ctx.page.locator('#gauge-selected').boundingBox();
  const panel = await ctx.page.locator('#panel').boundingBox();
  assert.ok(Math.abs(outline.x - panel.x - (910 + 10)) <= 1 && Math.abs(outline.y - panel.y - 10) <= 1, JSON.stringify(outline));
  await ctx.page.click('#gauge-list li[data-window="02"] button[data-gauge="Flaps"]'); // unselects
  await ctx.page.waitForSelector('#gauge-detail', { state: 'hidden' });
});

test('Shift+3 closes the Flap Control window and opens it again; the panel carries on', async () => {
  await ctx.page.evaluate(() => document.activeElement && document.activeElement.blur());
  const before = (await serverState()).tick;
  await ctx.page.keyboard.press('Shift+Digit3');
  await screenShows(['00']);
  let windows = await ctx.page.evaluate(() => fetch('/api/windows').then((r) => r.json()));
  assert.equal(windows.find((w) => w.number === 2).open, false);
  await ctx.page.keyboard.press('Shift+Digit3');
  await screenShows(['00', '02']);
  windows = await ctx.page.evaluate(() => fetch('/api/windows').then((r) => r.json()));
  assert.equal(windows.find((w) => w.number === 2).open, true);
  // Nothing was reloaded: the updates went on counting.
  assert.ok((await serverState()).tick > before);
  // Shift+2 opens the hidden Engine Gauges window over the main panel, and closes it again.
  await ctx.page.keyboard.press('Shift+Digit2');
  await screenShows(['00', '01', '02']);
  await ctx.page.keyboard.press('Shift+Digit2');
  await screenShows(['00', '02']);
});

test('a click in the second window moves the flaps the first window shows', async (t) => {
  if (!needs(t, 'Master_Switches', 'Flaps')) return;
  const click = async (nn, name, gx, gy) => {
    const p = await atIn(nn, name, gx, gy);
    await ctx.page.mouse.click(p.x, p.y);
  };
  await click(0, 'Master_Switches', 30, 50); // battery on, in window 00
  await until(async () => (await serverState()).events.some((e) => e.id === 66241), 'the battery master event');
  // Let the screen settle, then fingerprint window 00's flap gauge.
  await new Promise((r) => setTimeout(r, 500));
  const before = await shownIn(0, 'Flaps');
  await click(2, 'Flaps', 20, 130); // full flaps, in window 02
  await until(async () => (await serverState()).events.some((e) => e.id === 65603), "the flap lever's event");
  await ctx.page.waitForFunction(([before]) => {
    const g = pageView.layout.gauges.find((g) => g.name === 'Flaps' && g.window === 0);
    const s = pageView.scale;
    const d = document.getElementById('frame').getContext('2d').getImageData(
      Math.floor(g.x * s), Math.floor(g.y * s), Math.round(g.w * s), Math.round(g.h * s)).data;
    let h = 0;
    for (let i = 0; i < d.length; i += 4) h = (h * 31 + d[i] * 7 + d[i + 1] * 3 + d[i + 2]) >>> 0;
    return h !== before;
  }, [before], { timeout: 30_000 }).catch(() => assert.fail("window 00's Flaps did not change"));
  await ctx.page.screenshot({ path: path.join(outDir, 'windows-flaps.png'), fullPage: true });
});

test('the list layout stacks the open windows one under another at their design sizes', async () => {
  await ctx.page.selectOption('#layout', 'list');
  await ctx.page.waitForFunction(() => {
    const c = document.getElementById('frame');
    const p = pageView.layout.placed;
    return pageView.mode === 'list' && p && p.length === 2 && c.height === Math.round(pageView.layout.height * pageView.scale);
  }, null, { timeout: 60_000 });
  const layout = await ctx.page.evaluate(() => pageView.layout);
  const [main, flaps] = layout.placed;
  assert.deepEqual([main.number, main.x, main.y, main.w, main.h], [0, 0, 0, main.width, main.height]);
  assert.deepEqual([flaps.number, flaps.x, flaps.y, flaps.w, flaps.h], [2, 0, main.h + 8, 270, 170]);
  assert.equal(layout.width, 1180);
  assert.equal(layout.height, main.h + 8 + 170);
  // Window 02's gauges moved with it.
  const g = layout.gauges.find((g) => g.name === 'Flaps' && g.window === 2);
  assert.deepEqual([g.x, g.y], [10, main.h + 8 + 10]);
  await ctx.page.screenshot({ path: path.join(outDir, 'windows-list.png'), fullPage: true });
});

test('a screen of 640 x 480 places the windows on it; Snapshot downloads that screen', async () => {
  await ctx.page.selectOption('#layout', 'screen');
  await ctx.page.selectOption('#screen-size', '640x480');
  await ctx.page.waitForFunction(() => {
    const c = document.getElementById('frame');
    const l = pageView.layout;
    return l.placed && l.screen.width === 640 && c.height === Math.round(l.height * pageView.scale) &&
      document.querySelector('#window-frames .screen-edge');
  }, null, { timeout: 60_000 });
  const layout = await ctx.page.evaluate(() => pageView.layout);
  const flaps = layout.placed.find((w) => w.number === 2);
  assert.deepEqual([flaps.x, flaps.y], [640 - 270, 0]); // upper right of the smaller screen
  // The main panel, taller than the screen, keeps its corner on it: the drawing is the main
  // panel's height now, not the panel's own screen's 885.
  const main = layout.placed.find((w) => w.number === 0);
  assert.deepEqual([layout.width, layout.height], [1180, main.h]);
  assert.notEqual(layout.height, 885);
  const edge = await ctx.page.locator('#window-frames .screen-edge').boundingBox();
  assert.ok(Math.abs(edge.width - 640) <= 1 && Math.abs(edge.height - 480) <= 1, JSON.stringify(edge));
  assert.equal(await ctx.page.textContent('#window-frames .screen-edge'), 'screen 640 × 480');
  const [download] = await Promise.all([ctx.page.waitForEvent('download'), ctx.page.click('#snapshot')]);
  assert.match(download.suggestedFilename(), /^screen640x480-update\d+-scale1\.png$/);
  const png = fs.readFileSync(await download.path());
  assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], [640, 480]); // IHDR: the screen's size
  await ctx.page.screenshot({ path: path.join(outDir, 'windows-screen-640.png'), fullPage: true });
});

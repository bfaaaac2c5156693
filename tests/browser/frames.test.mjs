// The panel's frames on the page: drawn by the server at the page's zoom × devicePixelRatio, so a
// zoomed or HiDPI canvas has a pixel for every screen pixel and shows exactly what the server
// draws; mouse positions still land on the gauge pixel aimed at; Snapshot downloads the panel at
// the chosen zoom.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { ctx, usePage, outDir, serverState, until, at, gauge, needs } from './harness.mjs';

usePage('frames');

const canvasSize = () => ctx.page.evaluate(() => {
  const c = document.getElementById('frame');
  const r = c.getBoundingClientRect();
  return { width: c.width, height: c.height, cssWidth: r.width, cssHeight: r.height, scale: c.dataset.scale };
});

// Waits until the canvas is drawn at `scale` (width × scale pixels wide).
async function drawnAt(scale) {
  const want = Math.round(ctx.layout.width * scale);
  await ctx.page.waitForFunction(([want, scale]) => {
    const c = document.getElementById('frame');
    return c.width === want && c.dataset.scale === String(scale);
  }, [want, scale], { timeout: 60_000 });
}

// Pauses the panel and waits until the canvas shows the frame of the update it stopped at.
async function pause() {
  await ctx.page.click('#pause');
  await ctx.page.waitForFunction(() => document.getElementById('pause').textContent === 'Run');
  await until(async () => {
    const state = await serverState();
    return state.paused && String(state.tick) === await ctx.page.getAttribute('#frame', 'data-tick');
  }, 'the page showing the frame of the paused update');
}

async function run() {
  await ctx.page.click('#pause');
  await ctx.page.waitForFunction(() => document.getElementById('pause').textContent === 'Pause');
}

// How the canvas's backing store differs from the server's snapshot of the panel at `scale`:
// its size and that of the snapshot, and the number of bytes that differ.
function comparedWithSnapshot(scale) {
  return ctx.page.evaluate(async (scale) => {
    const res = await fetch('/api/snapshot?scale=' + scale, { cache: 'no-store' });
    const whole = await createImageBitmap(await res.blob());
    const canvas = document.getElementById('frame');
    const sizes = { canvas: [canvas.width, canvas.height], snapshot: [whole.width, whole.height] };
    if (canvas.width !== whole.width || canvas.height !== whole.height) return { ...sizes, differing: -1 };
    const off = new OffscreenCanvas(whole.width, whole.height);
    const oc = off.getContext('2d');
    oc.drawImage(whole, 0, 0);
    const a = oc.getImageData(0, 0, whole.width, whole.height).data;
    const b = canvas.getContext('2d').getImageData(0, 0, whole.width, whole.height).data;
    let differing = 0;
    for (let i = 0; i < a.length; ++i) if (a[i] !== b[i]) ++differing;
    return { ...sizes, differing };
  }, scale);
}

test('the first frame came with the page', async (t) => {
  const ms = Number(await ctx.page.getAttribute('#frame', 'data-first-frame-ms'));
  assert.ok(ms > 0, 'the first frame is drawn');
  t.diagnostic(`first frame drawn ${ms} ms after the page's navigation began`);
});

test('at 200 % the canvas has twice the panel\'s pixels and shows what the server draws at scale 2', async (t) => {
  await ctx.page.selectOption('#scale', '2');
  await drawnAt(2);
  const size = await canvasSize();
  assert.deepEqual([size.width, size.height], [ctx.layout.width * 2, ctx.layout.height * 2]);
  assert.deepEqual([size.cssWidth, size.cssHeight], [ctx.layout.width * 2, ctx.layout.height * 2]);
  await pause();
  assert.deepEqual(await comparedWithSnapshot(2), {
    canvas: [size.width, size.height], snapshot: [size.width, size.height], differing: 0,
  });
  await ctx.page.screenshot({ path: path.join(outDir, 'frames-200.png') });

  // The pointer still lands on the gauge pixel aimed at: the battery button's.
  if (needs(t, 'Master_Switches')) {
    // The zoomed panel scrolls in its own box: bring the button into view first.
    await ctx.page.evaluate(() => {
      const g = pageView.layout.gauges.find((g) => g.name === 'Master_Switches');
      const stage = document.getElementById('stage');
      stage.scrollLeft = g.x * pageView.scale - 20;
      stage.scrollTop = g.y * pageView.scale - 20;
    });
    const p = await at('Master_Switches', 39, 55);
    const sent = ctx.page.waitForRequest((r) => r.url().includes('/api/mouse'));
    await ctx.page.mouse.move(p.x, p.y);
    await ctx.page.mouse.down();
    await ctx.page.mouse.up();
    const query = new URL((await sent).url()).searchParams;
    assert.deepEqual([query.get('gauge'), query.get('x'), query.get('y'), query.get('action')],
      [String(gauge('Master_Switches').index), '39', '55', 'click']);
  }
  await run();
});

test('Snapshot downloads the panel as a PNG at the chosen zoom', async () => {
  await ctx.page.selectOption('#scale', '2');
  const [download] = await Promise.all([ctx.page.waitForEvent('download'), ctx.page.click('#snapshot')]);
  assert.match(download.suggestedFilename(), /^panel-update\d+-scale2\.png$/);
  const file = path.join(outDir, 'frames-snapshot.png');
  await download.saveAs(file);
  const png = fs.readFileSync(file);
  assert.equal(png.subarray(1, 4).toString(), 'PNG');
  assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], [ctx.layout.width * 2, ctx.layout.height * 2]);
});

test('on a screen of pixel density 2 the canvas has twice the pixels of its CSS size', async () => {
  await ctx.page.selectOption('#scale', '1');
  await drawnAt(1);
  const cdp = await ctx.page.context().newCDPSession(ctx.page);
  const viewport = ctx.page.viewportSize();
  await cdp.send('Emulation.setDeviceMetricsOverride', { ...viewport, deviceScaleFactor: 2, mobile: false });
  try {
    assert.equal(await ctx.page.evaluate(() => devicePixelRatio), 2);
    await drawnAt(2);
    const size = await canvasSize();
    assert.deepEqual([size.width, size.height], [ctx.layout.width * 2, ctx.layout.height * 2]);
    assert.deepEqual([size.cssWidth, size.cssHeight], [ctx.layout.width, ctx.layout.height]);
    await pause();
    assert.equal((await comparedWithSnapshot(2)).differing, 0);
    await ctx.page.screenshot({ path: path.join(outDir, 'frames-dpr2.png') });
    await run();
  } finally {
    await cdp.send('Emulation.clearDeviceMetricsOverride');
  }
  await drawnAt(1);
});

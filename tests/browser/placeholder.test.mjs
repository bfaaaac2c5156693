// The page's edit mode on a panel none of whose gauges the bench can run (their module is a
// cabinet of text-defined gauges): the page loads, its placeholders are in the layout, and one
// dragged in edit mode and saved with Ctrl+S moves its line in the panel.cfg, every other byte
// kept, and the page shows it at its new place.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { ctx, usePage, outDir, until } from './harness.mjs';

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'gaugebench-placeholder-'));
const cfg = path.join(dir, 'panel.cfg');
const original = '[Window00]\r\nsize_mm=400,300\r\n' +
  'gauge00=Radios!nav, 10, 20, 120, 60\r\ngauge01=Radios!com, 200, 100 // no size\r\n';
fs.writeFileSync(cfg, original);
fs.writeFileSync(path.join(dir, 'radios.CAB'), 'MSCF');

usePage('placeholder', { serverArgs: [cfg, '--edit'] });
after(() => fs.rmSync(dir, { recursive: true, force: true }));

test('a placeholder is dragged in edit mode and saved into its line', async () => {
  const page = ctx.page;
  assert.deepEqual(ctx.layout.gauges.map((g) => [g.key, g.placeholder, g.guessed, g.x, g.y, g.w, g.h]),
    [['gauge00', true, false, 10, 20, 120, 60], ['gauge01', true, true, 200, 100, 64, 64]]);
  // The Gauges list says what they are.
  assert.equal(await page.textContent('#gauge-list button[data-id="0/gauge01"]'),
    'gauge01 (line 4) com Radios (placeholder)');
  await page.evaluate(() => document.activeElement && document.activeElement.blur());
  await page.keyboard.press('KeyE');
  assert.equal(await page.getAttribute('#edit', 'aria-pressed'), 'true');
  const from = await page.evaluate(() => {
    const g = pageView.layout.gauges.find((g) => g.key === 'gauge01');
    const r = document.getElementById('panel').getBoundingClientRect();
    return { x: r.left + (g.x + g.w / 2) * pageView.scale, y: r.top + (g.y + g.h / 2) * pageView.scale };
  });
  // With Alt: no snapping to the other box's edges.
  await page.keyboard.down('Alt');
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  await page.mouse.move(from.x + 10, from.y + 5, { steps: 3 });
  await page.mouse.move(from.x + 20, from.y + 10, { steps: 3 });
  await page.mouse.up();
  await page.keyboard.up('Alt');
  assert.equal(await page.evaluate(() => pageEdit.list()), '00:01=220,110');
  await page.screenshot({ path: path.join(outDir, 'placeholder-edit.png') });

  await page.keyboard.press('Control+KeyS');
  const want = original.replace('200, 100 //', '220, 110 //');
  await until(() => fs.readFileSync(cfg, 'latin1') === want, 'the saved panel.cfg', 10_000);
  await page.waitForFunction(() => {
    const g = pageView.layout.gauges.find((g) => g.key === 'gauge01');
    return g && g.placeholder && g.x === 220 && g.y === 110 && pageEdit.list() === '';
  }, null, { timeout: 30_000 });
});

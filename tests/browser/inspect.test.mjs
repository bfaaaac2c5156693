// The live page as a panel designer reads it: gauges named on hover and in the Gauges list, the
// mouse areas labelled in words without overlapping, failure keys named by what carries them,
// the panel's file and load faults shown, and Record writing a script that `gaugebench run`
// replays to the picture the page showed; the findings of every window, grouped by window.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { ctx, usePage, outDir, root, benchCommand, serverState, until, gauge, needs, at, online } from './harness.mjs';

// The example aircraft's panel with two lines its reader cannot use: the page must show both,
// and the rest of the panel runs as usual.
const fixture = fs.mkdtempSync(path.join(os.tmpdir(), 'gaugebench-inspect-'));
const example = path.join(root, 'examples/Trainer/panel');
fs.copyFileSync(path.join(example, 'panel_bg.bmp'), path.join(fixture, 'panel_bg.bmp'));
const cfgText = fs.readFileSync(path.join(example, 'panel.cfg'), 'utf8').split('\n');
const lastGauge = cfgText.findIndex((l) => l.startsWith('gauge10='));
cfgText.splice(lastGauge + 1, 0, 'gauge11=Nope!nothing, 0, 0', 'gauge12=Calvet!No_Such_Gauge, 0, 0');
fs.writeFileSync(path.join(fixture, 'panel.cfg'), cfgText.join('\n'));
const faultLines = [lastGauge + 2, lastGauge + 3]; // 1-based line numbers of the two lines

usePage('inspect', { serverArgs: [path.join(fixture, 'panel.cfg')] });
after(() => fs.rmSync(fixture, { recursive: true, force: true }));

const boxesIntersect = (a, b) => a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;

test('the panel file, its window and every load fault are shown', async () => {
  const file = await ctx.page.textContent('#panel-file');
  assert.ok(file.startsWith(path.join(fixture, 'panel.cfg')), file);
  assert.match(file, /window 00 Main Panel \(MAIN_PANEL\)/);
  assert.equal(await ctx.page.isVisible('#load-faults-box'), true);
  const faults = await ctx.page.$$eval('#load-faults li', (lis) => lis.map((li) => li.textContent));
  assert.equal(faults.length, 2, faults.join('\n'));
  faultLines.forEach((line, i) => assert.match(faults[i], new RegExp('panel\\.cfg:' + line + ': ')));
  assert.match(faults[0], /Nope\.gau not found/);
  assert.match(faults[1], /No_Such_Gauge/);
  assert.equal(await ctx.page.textContent('#load-faults-count'), '2 load faults');
  // The page's icon is served, under the name browsers ask for as well.
  const icons = await ctx.page.evaluate(async () => Promise.all(
    [document.querySelector('link[rel="icon"]').href, '/favicon.ico'].map(async (u) => {
      const r = await fetch(u);
      return r.status + ' ' + r.headers.get('Content-Type');
    })));
  assert.deepEqual(icons, ['200 image/svg+xml', '200 image/svg+xml']);
});

test('hovering a gauge outlines it and names it, its module, place and size', async (t) => {
  if (!needs(t, 'Master_Switches', 'dunmere')) return;
  for (const [name, gx, gy] of [['dunmere', 100, 100], ['Master_Switches', 39, 55]]) {
    const g = gauge(name);
    const p = await at(name, gx, gy);
    await ctx.page.mouse.move(p.x, p.y);
    await ctx.page.waitForFunction((name) => {
      const h = document.getElementById('gauge-hover');
      return !h.hidden && h.dataset.gauge === name;
    }, name);
    assert.equal(await ctx.page.textContent('#gauge-hover span'),
      `${g.name} (${g.module}) at ${g.x}, ${g.y}, ${g.w} × ${g.h}`);
    // The outline lies on the gauge's box as the page shows it (100 %).
    const box = await ctx.page.locator('#gauge-hover').boundingBox();
    const panel = await ctx.page.locator('#panel').boundingBox();
    for (const [got, want] of [[box.x - panel.x, g.x], [box.y - panel.y, g.y], [box.width, g.w], [box.height, g.h]])
      assert.ok(Math.abs(got - want) <= 1, `outline ${JSON.stringify(box)} vs gauge ${g.x},${g.y},${g.w},${g.h}`);
  }
  // The gauge's own tooltip and cursor still work under the outline.
  await ctx.page.waitForSelector('#tooltip:not([hidden])');
  assert.equal(await ctx.page.textContent('#tooltip'), 'Battery master switch');
  assert.equal(await ctx.page.getAttribute('#panel', 'data-cursor'), '5');
  await ctx.page.screenshot({ path: path.join(outDir, 'inspect-hover.png') });
  await ctx.page.mouse.move(1, 1);
  await ctx.page.waitForSelector('#gauge-hover', { state: 'hidden' });
});

test('the gauge list shows a gauge\'s tokens with their values and units, and its mouse areas', async (t) => {
  if (!needs(t, 'Master_Switches', 'dunmere', 'Wrenfield')) return;
  const listed = await ctx.page.$$eval('#gauge-list button', (bs) => bs.map((b) => b.dataset.gauge));
  assert.deepEqual(listed, ctx.layout.gauges.map((g) => g.name));

  // The cylinder-head temperature gauge reads token 415: held at a value, the list shows it.
  await ctx.page.click('#gauge-list button[data-gauge="dunmere"]');
  await ctx.page.waitForSelector('#gauge-detail:not([hidden])');
  assert.match(await ctx.page.textContent('#gauge-title'), /^dunmere \(Dunmere\) at /);
  const ids = await ctx.page.$$eval('#gauge-tokens tr', (trs) => trs.map((tr) => Number(tr.dataset.id)));
  assert.deepEqual(ids, gauge('dunmere').tokens);
  assert.ok(ids.includes(415));
  await ctx.page.evaluate(() => fetch('/api/token?id=415&value=777.25', { method: 'POST' }));
  await ctx.page.waitForFunction(() => {
    const tr = document.querySelector('#gauge-tokens tr[data-id="415"]');
    return tr && tr.dataset.value === '777.25';
  }, null, { timeout: 30_000 });
  const server = (await serverState()).tokens.find((tk) => tk.id === 415);
  const row = await ctx.page.$eval('#gauge-tokens tr[data-id="415"]', (tr) => [...tr.cells].map((c) => c.textContent));
  assert.deepEqual(row, ['415', server.name, '777.25 (held)', server.unit || '']);
  await ctx.page.evaluate(() => fetch('/api/token?id=415&release=1', { method: 'POST' }));
  await ctx.page.screenshot({ path: path.join(outDir, 'inspect-gauge-list.png'), fullPage: true });

  // The master switches: both parents with their help texts, their buttons as clicks.
  await ctx.page.click('#gauge-list button[data-gauge="Master_Switches"]');
  await ctx.page.waitForFunction(() => document.getElementById('gauge-detail').dataset.gauge === 'Master_Switches');
  const areas = await ctx.page.$$eval('#gauge-areas tr', (trs) => trs.map((tr) => [...tr.cells].map((c) => c.textContent)));
  const expected = gauge('Master_Switches').areas.filter((a) => a.w > 0 && a.h > 0);
  assert.equal(areas.length, expected.length);
  assert.ok(areas.some(([what, help]) => what === 'area' && help === 'Battery master switch'), JSON.stringify(areas));
  assert.ok(areas.some(([what, help]) => what === 'click: press' && help === 'Battery master switch'), JSON.stringify(areas));
  // The selected gauge is outlined on the panel.
  const sel = await ctx.page.locator('#gauge-selected').boundingBox();
  const panel = await ctx.page.locator('#panel').boundingBox();
  assert.ok(Math.abs(sel.x - panel.x - gauge('Master_Switches').x) <= 1);
  await ctx.page.click('#gauge-list button[data-gauge="Master_Switches"]'); // unselects
  await ctx.page.waitForSelector('#gauge-detail', { state: 'hidden' });

  // Alt+click on the panel selects the gauge there and sends it nothing: of the two clicks
  // below, only the plain one reaches the server.
  await ctx.page.evaluate(() => {
    window.panelActions = [];
    document.addEventListener('panel-action', (e) => window.panelActions.push(e.detail));
  });
  const battery = await at('Master_Switches', 39, 55);
  await ctx.page.keyboard.down('Alt');
  await ctx.page.mouse.click(battery.x, battery.y);
  await ctx.page.keyboard.up('Alt');
  await ctx.page.waitForFunction(() => document.getElementById('gauge-detail').dataset.gauge === 'Master_Switches');
  const dial = await at('Wrenfield', 100, 100);
  await ctx.page.mouse.click(dial.x, dial.y);
  await ctx.page.waitForFunction(() => window.panelActions.length > 0);
  assert.deepEqual(await ctx.page.evaluate(() => window.panelActions.map((a) => a.gauge + ' ' + a.action)), ['Wrenfield click']);
  await ctx.page.click('#gauge-list button[data-gauge="Master_Switches"]'); // unselects
  await ctx.page.waitForSelector('#gauge-detail', { state: 'hidden' });
});

// Every visible label of the overlay: text and page box.
function overlayLabels() {
  return ctx.page.$$eval('#areas .area span', (spans) => spans
    .filter((s) => getComputedStyle(s).display !== 'none')
    .map((s) => { const r = s.getBoundingClientRect(); return { text: s.textContent, x: r.x, y: r.y, width: r.width, height: r.height }; }));
}

test('the mouse area overlay labels areas in words, never a hex id, and no two labels overlap', async (t) => {
  if (!needs(t, 'Master_Switches', 'Quadrant')) return;
  await ctx.page.check('#show-areas');
  try {
    for (const scale of ['1', '0.5', '1.5']) {
      await ctx.page.selectOption('#scale', scale);
      const labels = await overlayLabels();
      assert.ok(labels.length > 10, 'labels shown at ' + scale + ': ' + labels.length);
      for (const l of labels) assert.doesNotMatch(l.text, /0x[0-9a-f]|^cursor|^\s*$/i, l.text);
      for (let i = 0; i < labels.length; ++i)
        for (let k = i + 1; k < labels.length; ++k)
          assert.ok(!boxesIntersect(labels[i], labels[k]),
            `at ${scale}: "${labels[i].text}" overlaps "${labels[k].text}"`);
      if (scale === '1') {
        const texts = labels.map((l) => l.text);
        assert.ok(texts.includes('Battery master switch'), texts.join(' | '));
        await ctx.page.screenshot({ path: path.join(outDir, 'inspect-areas.png') });
      }
    }
    await ctx.page.selectOption('#scale', '1');
    // Every area has a label: shown, or kept for when the pointer is over its area. The lever's
    // click and drag share one box and one label.
    const all = await ctx.page.$$eval('#areas .area span', (s) => s.map((e) => e.textContent));
    assert.ok(all.some((x) => x === 'click or drag: press'), all.join(' | '));
    const spare = await ctx.page.$$eval('#areas .area', (areas) => areas.findIndex((a) => a.querySelector('span.spare')));
    if (spare >= 0) {
      await online();
      const box = await ctx.page.locator('#areas .area').nth(spare).boundingBox();
      await ctx.page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      await ctx.page.waitForFunction((i) => {
        const s = document.querySelectorAll('#areas .area')[i].querySelector('span.spare');
        return getComputedStyle(s).display !== 'none';
      }, spare);
      await ctx.page.mouse.move(1, 1);
    }
  } finally {
    await ctx.page.uncheck('#show-areas');
  }
});

test('failure keys are labelled with the gauges and elements that carry them', async () => {
  const keys = (await serverState()).failure_keys;
  assert.ok(keys.length > 0);
  for (const key of keys) {
    const label = await ctx.page.textContent(`#failures label:has(input[data-key="${key}"])`);
    const carriers = ctx.layout.gauges.filter((g) => g.elements.some((e) => e.failure_keys.includes(key)));
    assert.ok(carriers.length > 0, 'no gauge carries key ' + key);
    assert.match(label.trim(), new RegExp('^key ' + key + ': '));
    for (const g of carriers) {
      assert.ok(label.includes(g.name), `${label} names ${g.name}`);
      for (const e of g.elements.filter((e) => e.failure_keys.includes(key)))
        assert.ok(label.includes(e.kind === 'static image' ? 'image' : e.kind), `${label} names a ${e.kind}`);
    }
  }
  if (keys.includes(20) && gauge('dunmere'))
    assert.match(await ctx.page.textContent('#failures label:has(input[data-key="20"])'), /dunmere [^;]*needle \(token 415\)/);
});

test('a recording replays with gaugebench run to the picture the page shows', { timeout: 300_000 }, async (t) => {
  if (!needs(t, 'Master_Switches', 'Fuel_Switch', 'Quadrant', 'dunmere')) return;
  // A click, answered by the server before the next action: each is in the recording, in order.
  const click = async (name, gx, gy) => {
    const p = await at(name, gx, gy);
    const answered = ctx.page.waitForResponse((r) => new URL(r.url()).pathname === '/api/mouse', { timeout: 60_000 });
    await ctx.page.mouse.click(p.x, p.y);
    await answered;
  };
  const ticks = async () => (await serverState()).tick;
  const waitUpdates = async (n) => {
    const from = await ticks();
    await until(async () => (await ticks()) >= from + n, n + ' updates');
  };

  await ctx.page.click('#record');
  await ctx.page.waitForFunction(() => document.getElementById('record').textContent === 'Stop');
  await waitUpdates(5);
  await click('Master_Switches', 39, 55); // battery on
  await click('Fuel_Switch', 30, 80);     // left tank
  await waitUpdates(5);
  // A lever dragged a little way.
  const from = await at('Quadrant', 96, 80);
  await ctx.page.mouse.move(from.x, from.y);
  await ctx.page.mouse.down();
  for (const y of [70, 60, 50]) {
    const p = await at('Quadrant', 96, y);
    await ctx.page.mouse.move(p.x, p.y, { steps: 2 });
  }
  await ctx.page.mouse.up();
  const input = ctx.page.locator('#tokens tr[data-id="415"] input');
  await input.fill('900');
  await input.press('Enter');
  await until(async () => (await serverState()).tokens.find((tk) => tk.id === 415).value === 900, 'token 415 held at 900');
  const failure = ctx.page.locator('#failures input[data-key="1"]');
  if (await failure.count()) {
    await failure.check();
    await until(async () => (await serverState()).failures.includes(1), 'failure key 1 set');
  }
  await waitUpdates(10);
  await ctx.page.click('#pause');
  await until(async () => (await serverState()).paused, 'the pause');

  const download = ctx.page.waitForEvent('download');
  await ctx.page.click('#record');
  const file = await download;
  assert.equal(file.suggestedFilename(), 'recording.scn');
  const dir = path.join(outDir, 'inspect-record');
  fs.rmSync(dir, { recursive: true, force: true });
  fs.mkdirSync(dir, { recursive: true });
  const script = path.join(dir, 'recording.scn');
  await file.saveAs(script);
  const text = fs.readFileSync(script, 'utf8');
  assert.match(text, new RegExp('^panel ' + path.join(fixture, 'panel.cfg').replace(/[.\\/]/g, '\\$&') + ' --window 00 --with-problems$', 'm'));
  for (const line of [/^click Master_Switches 39 55$/m, /^click Fuel_Switch 30 80$/m, /^click Quadrant 96 \d+ drag$/m, /^set 415 900$/m, /^update \d+$/m])
    assert.match(text, line);
  assert.equal(await ctx.page.textContent('#record'), 'Record');

  // The page's picture of the paused panel, once it shows the frame of the update the panel
  // paused at (each update is a frame naming it).
  await until(async () => {
    const state = await serverState();
    return state.paused && String(state.tick) === await ctx.page.getAttribute('#frame', 'data-tick');
  }, 'the page showing the newest frame');
  const png = await ctx.page.evaluate(() => document.getElementById('frame').toDataURL('image/png'));
  fs.writeFileSync(path.join(dir, 'page.png'), Buffer.from(png.split(',')[1], 'base64'));
  fs.appendFileSync(script, 'expect picture panel page.png\n');
  await ctx.page.screenshot({ path: path.join(outDir, 'inspect-recorded.png'), fullPage: true });
  await ctx.page.click('#pause'); // run again

  const run = await promisify(execFile)(benchCommand, ['run', script], { timeout: 240_000 })
    .catch((e) => assert.fail('the replay failed:\n' + e.stdout + e.stderr + '\n' + text));
  assert.doesNotMatch(run.stdout + run.stderr, /no reference picture/);
});

test('the findings of every window show, grouped by window, whichever window is shown', async () => {
  // serve printed them so at start: a line naming the window, then its findings.
  assert.match(ctx.log.join(''), /^window 00 Main Panel: 2 faults\n.*panel\.cfg:\d+: fault: /m);
  // Window 02, not shown, given a background that is not there: the panel loads again from the
  // saved file, and the warning shows under window 02's heading, the faults under window 00's.
  const file = path.join(fixture, 'panel.cfg');
  const lines = fs.readFileSync(file, 'utf8').split('\n');
  const at = lines.indexOf('ident=FLAP_CONTROL') + 1;
  assert.ok(at > 0);
  lines.splice(at, 0, 'file=missing.bmp');
  fs.writeFileSync(file, lines.join('\n'));
  await ctx.page.waitForSelector('#load-faults .finding-group[data-window="02"] li', { timeout: 60_000 });
  const groups = await ctx.page.$$eval('#load-faults .finding-group', (els) => els.map((g) => ({
    window: g.dataset.window,
    heading: g.querySelector('h3') && g.querySelector('h3').textContent,
    findings: [...g.querySelectorAll('li')].map((li) => li.className + ' ' + li.textContent),
  })));
  assert.deepEqual(groups.map((g) => [g.window, g.heading, g.findings.length]),
    [['00', 'window 00 Main Panel (shown)', 2], ['02', 'window 02 Flap Control', 1]]);
  assert.match(groups[1].findings[0], new RegExp('^warning .*panel\\.cfg:' + (at + 1) + ': warning: background missing\\.bmp'));
  assert.equal(await ctx.page.textContent('#load-faults-count'), '2 load faults, 1 warning');
  assert.equal(await ctx.page.evaluate(() => pageView.server.windows.find((w) => w.shown).number), 0);
});

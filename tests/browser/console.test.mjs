// The page's console: the key event log as runs, readings and tokens as the gauges see them, the
// layout at narrow widths and high zoom, Pause and Step feedback, the chart, and a lost server.
// One server and page for the file; the flows run in order and the lost server comes last.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { ctx, usePage, outDir, at, needs, serverState, until, online } from './harness.mjs';

usePage('console');

const shot = (name) => ctx.page.screenshot({ path: path.join(outDir, 'console-' + name + '.png'), fullPage: true });

async function click(name, gx, gy) {
  const p = await at(name, gx, gy);
  await ctx.page.mouse.click(p.x, p.y);
}

// The log's lines as the page shows them, newest first.
function logLines() {
  return ctx.page.$$eval('#events li', (lis) => lis.map((li) => ({
    id: Number(li.dataset.id), count: Number(li.dataset.count), page: li.classList.contains('page'),
    hidden: li.hidden, text: li.textContent,
  })));
}

const magneto = (l) => l.id >= 65927 && l.id <= 65931 && !l.page; // the key's running check

test('a repeated event is one line with a count, and the user\'s own events stay in view', async (t) => {
  if (!needs(t, 'Master_Switches', 'Magneto_Switch')) return;
  // The key's running check sends a magneto event on every update, engine running or not.
  await until(async () => (await logLines()).some((l) => magneto(l) && l.count >= 20), 'a run of 20 magneto events');
  await click('Master_Switches', 39, 55); // battery on
  await ctx.page.waitForSelector('#events li.page[data-id="66241"]', { timeout: 30_000 });
  const clickedAt = (await serverState()).event_count;
  // Many more updates, each with its running check event.
  await until(async () => (await serverState()).event_count > clickedAt + 100, '100 more events');
  await until(async () => (await logLines()).some((l) => magneto(l) && l.count >= 60), 'the run shown grown');
  const lines = await logLines();
  const battery = lines.find((l) => l.id === 66241);
  assert.ok(battery && battery.page && !battery.hidden, 'the battery click is in view, marked');
  assert.match(battery.text, /^page 66241 value 1 battery master/);
  assert.ok(lines.length <= 6, 'runs collapse: ' + lines.length + ' lines for ' + clickedAt + '+ events');
  const run = lines.find((l) => magneto(l) && l.count >= 60);
  assert.match(run.text, new RegExp('^' + run.id + ' .*×' + run.count + '$'));
  await shot('log');

  // The filter shows only matching lines.
  await ctx.page.fill('#event-filter', 'battery');
  const filtered = await logLines();
  assert.deepEqual(filtered.filter((l) => !l.hidden).map((l) => l.id), [66241]);
  await ctx.page.fill('#event-filter', '');
  assert.ok((await logLines()).every((l) => !l.hidden));

  // Paused, the view stands still and counts what waits; resumed, it catches up.
  await ctx.page.click('#event-pause');
  const still = await logLines();
  await until(async () => /\d+ waiting/.test(await ctx.page.textContent('#event-waiting')), 'events waiting');
  const waited = (await serverState()).event_count;
  await until(async () => (await serverState()).event_count > waited + 18, 'a second of updates');
  assert.deepEqual((await logLines()).map((l) => l.count), still.map((l) => l.count), 'the paused view changed');
  await ctx.page.click('#event-pause');
  await until(async () => (await logLines())[0].count > still[0].count, 'the view catching up');
  assert.equal(await ctx.page.textContent('#event-waiting'), '');

  // Cleared, the view starts over; the running run comes back counting from the clear.
  // The click and the count in one turn of the page's loop: an update may come in at any moment
  // after it, and would be drawn before a second round trip read the list.
  const leftAfterClear = await ctx.page.$eval('#event-clear', (button) => {
    button.click();
    return document.querySelectorAll('#events li').length;
  });
  assert.equal(leftAfterClear, 0);
  await until(async () => (await logLines()).length > 0, 'events after the clear');
  const after = await logLines();
  assert.ok(after.every((l) => l.id !== 66241), 'the cleared battery click came back');
  assert.ok(after[0].count < 60, 'a run shown again counts from the clear, got ' + after[0].count);
});

function readingRow(name) {
  return ctx.page.$eval(`#readings tr[data-name="${name}"]`, (tr) => ({
    value: Number(tr.dataset.value), held: tr.dataset.held === '1', mark: tr.cells[3].textContent,
  }));
}

test('a held token shows in the readings, marked held', async () => {
  const input = ctx.page.locator('#tokens tr[data-id="415"] input');
  await input.fill('800'); // degrees Rankine: 171.3 °C
  await input.press('Enter');
  await until(async () => (await readingRow('Cylinder head temperature')).held, 'the CHT reading held');
  const held = await readingRow('Cylinder head temperature');
  assert.ok(Math.abs(held.value - (800 - 491.67) * 5 / 9) < 1e-6, 'CHT reads ' + held.value);
  assert.equal(held.mark, 'held');
  await shot('held');
  await ctx.page.click('#tokens tr[data-id="415"] .release');
  await until(async () => !(await readingRow('Cylinder head temperature')).held, 'the CHT reading released');
  assert.ok((await readingRow('Cylinder head temperature')).value < 100);
});

// Waits for the page to take in a few more polls of the server's state.
async function somePolls() {
  const seen = async () => Number(await ctx.page.getAttribute('#tokens tr[data-id="392"]', 'data-value'));
  const status = () => ctx.page.textContent('#status');
  const first = await status();
  await until(async () => (await status()) !== first, 'the page polling');
  const second = await status();
  await until(async () => (await status()) !== second, 'the page polling');
  return seen;
}

test('an integer token refuses a fraction with its reason beside the field, which keeps the text', async () => {
  const row = '#tokens tr[data-id="307"]';
  const before = (await serverState()).tokens.find((t) => t.id === 307).value;
  const input = ctx.page.locator(row + ' input');
  await input.fill('2.5');
  await input.press('Enter');
  await ctx.page.waitForSelector(row + ' .reason:not([hidden])');
  assert.match(await ctx.page.textContent(row + ' .reason'), /takes whole numbers from 0 to 3: 2\.5 is not whole/);
  await input.blur();
  await somePolls();
  assert.equal(await input.inputValue(), '2.5', 'a poll overwrote the refused text');
  assert.equal((await serverState()).tokens.find((t) => t.id === 307).value, before);
  assert.match(await input.getAttribute('class'), /bad/);
  await shot('refused');

  // A value typed but not confirmed stays too, focused or not; Escape gives the field back.
  const other = ctx.page.locator('#tokens tr[data-id="392"] input');
  await other.fill('0.42');
  await somePolls();
  await other.blur();
  await somePolls();
  assert.equal(await other.inputValue(), '0.42');
  await other.press('Escape');
  await input.press('Escape');
  await until(async () => (await input.inputValue()) === String(before), 'the field given back to the polls');
  assert.equal(await ctx.page.isHidden(row + ' .reason'), true);
});

test('Pause and Step show their state from their own answers; clicks while paused show as queued', async (t) => {
  // Polls held back and reporting the state from before, so only the answers can change it.
  const stale = await serverState();
  await ctx.page.route('**/api/state*', async (route) => {
    await new Promise((r) => setTimeout(r, 1500));
    try {
      const response = await route.fetch();
      const state = await response.json();
      state.paused = stale.paused;
      state.tick = stale.tick;
      await route.fulfill({ response, json: state });
    } catch { /* the test has moved on: unrouted, or the page went away */ }
  });
  try {
    assert.equal(await ctx.page.textContent('#pause'), 'Pause');
    await ctx.page.click('#pause');
    await ctx.page.waitForFunction(() => document.getElementById('pause').textContent === 'Run');
    assert.equal(await ctx.page.getAttribute('#pause', 'aria-pressed'), 'true');
    const [stepped] = await Promise.all([ctx.page.waitForResponse('**/api/step*'), ctx.page.click('#step')]);
    const { tick } = await stepped.json();
    assert.ok(tick > stale.tick);
    await ctx.page.waitForFunction((tick) => document.getElementById('status').textContent.endsWith('update ' + tick), tick);
  } finally {
    await ctx.page.unroute('**/api/state*');
  }
  if (!needs(t, 'Master_Switches')) return;
  // Each click acts at once in the gauge, but shows only with the next update.
  await click('Master_Switches', 39, 55);
  await click('Master_Switches', 39, 55);
  await ctx.page.waitForSelector('#queued:not([hidden])');
  await ctx.page.waitForFunction(() => document.getElementById('queued').textContent === '2 clicks queued');
  await shot('queued');
  await ctx.page.click('#step');
  await ctx.page.waitForSelector('#queued', { state: 'hidden' });
  await ctx.page.click('#pause');
  await ctx.page.waitForFunction(() => document.getElementById('pause').textContent === 'Pause');
});

function box(selector) {
  return ctx.page.$eval(selector, (el) => {
    const r = el.getBoundingClientRect();
    return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width, height: r.height };
  });
}
const overlap = (a, b) => a.left < b.right - 1 && b.left < a.right - 1 && a.top < b.bottom - 1 && b.top < a.bottom - 1;

// The element a click at the centre of `selector` would reach is that element (nothing covers it).
function reachable(selector) {
  return ctx.page.$eval(selector, (el) => {
    el.scrollIntoView({ block: 'center' });
    const r = el.getBoundingClientRect();
    const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    return hit === el || el.contains(hit);
  });
}

test('at 200 % the panel scrolls in its own box beside the side panel; at 390 px it stacks', async () => {
  const wide = ctx.page.viewportSize();
  try {
    await ctx.page.selectOption('#scale', '2');
    await until(async () => (await box('#panel')).width > 2000, 'the panel at 200 %');
    const stage = await box('#stage');
    const aside = await box('aside');
    assert.ok(!overlap(stage, aside), 'the panel box covers the side panel');
    assert.ok(stage.right <= aside.left, 'the side panel is not beside the panel');
    assert.ok(await ctx.page.$eval('#stage', (s) => s.scrollWidth > s.clientWidth), 'the panel does not scroll in its box');
    for (const control of ['#pause', '#scale', '#event-clear', '#tokens tr[data-id="364"] input'])
      assert.ok(await reachable(control), control + ' is covered');
    await shot('zoom200');

    await ctx.page.setViewportSize({ width: 390, height: 844 });
    await ctx.page.selectOption('#scale', 'fit');
    await until(async () => (await box('#panel')).width <= 390, 'the panel fitted');
    const narrowStage = await box('#stage');
    const narrowAside = await box('aside');
    assert.ok(narrowAside.top >= narrowStage.bottom - 1, 'the side panel is not under the panel');
    assert.ok(narrowAside.right <= 390 + 1 && narrowStage.right <= 390 + 1, 'wider than the screen');
    assert.ok(!overlap(await box('header'), narrowStage), 'the header overlaps the panel');
    for (const control of ['#pause', '#step', '#event-filter', '#tokens tr[data-id="364"] input', '#readings tr'])
      assert.ok(await reachable(control), control + ' is covered');
    await ctx.page.evaluate(() => window.scrollTo(0, 0));
    await shot('narrow');
  } finally {
    await ctx.page.setViewportSize(wide);
    await ctx.page.selectOption('#scale', '1');
  }
});

test('the chart draws the readings over time from the page\'s own copy of uPlot', async () => {
  await until(() => ctx.page.evaluate(() => globalThis.pageChart && pageChart.data[0].length >= 3), 'three samples in the chart');
  const chart = await ctx.page.evaluate(() => ({
    labels: pageChart.series.slice(1).map((s) => s.label),
    rpm: pageChart.data[1].filter((v) => v !== null).length,
  }));
  assert.deepEqual(chart.labels, ['Engine speed (rpm)', 'Oil temperature (°C)', 'Cylinder head temperature (°C)', 'Bus voltage (V)']);
  assert.ok(chart.rpm >= 3);
  // Lines drawn: the plot's canvas holds pixels of the series' colours, not only the background.
  const drawn = await ctx.page.$eval('#chart canvas', (c) => {
    const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    let lit = 0;
    for (let i = 0; i < d.length; i += 4) if (d[i + 3] > 0) ++lit;
    return lit;
  });
  assert.ok(drawn > 500, 'the chart canvas is blank');
  // Loaded from the server itself: the script and its style sheet are served, nothing is blocked.
  const sources = await ctx.page.evaluate(() => performance.getEntriesByType('resource').map((e) => new URL(e.name).pathname));
  assert.ok(sources.includes('/vendor/uPlot.esm.js') && sources.includes('/vendor/uPlot.min.css'));
  assert.deepEqual(await ctx.page.evaluate(() => window.cspViolations), []);
  await ctx.page.locator('#chart-section').scrollIntoViewIfNeeded();
  await shot('chart');
});

test('a lost server greys the panel and disables the controls until it answers again', async () => {
  const controls = () => ctx.page.$$eval('header button, aside input, aside button',
    (els) => els.map((e) => e.disabled));
  await online(); // a poll answered late by a busy machine disables them too, for a moment
  assert.ok((await controls()).every((d) => !d));
  assert.equal((await serverState()).paused, false, 'the panel should be running');
  process.kill(ctx.server.pid, 'SIGSTOP');
  try {
    await ctx.page.waitForSelector('body.offline', { timeout: 30_000 });
    assert.ok((await controls()).every((d) => d), 'a control stayed enabled');
    assert.equal(await ctx.page.$eval('#panel', (p) => getComputedStyle(p).pointerEvents), 'none');
    await shot('offline');
  } finally {
    process.kill(ctx.server.pid, 'SIGCONT');
  }
  await ctx.page.waitForSelector('body:not(.offline)', { timeout: 60_000 });
  assert.ok((await controls()).every((d) => !d), 'a control stayed disabled');
  // The page goes on by itself: new events arrive, and an edit shows in a new frame.
  const count = await ctx.page.textContent('#event-count');
  await until(async () => (await ctx.page.textContent('#event-count')) !== count, 'new events');
  const frame = Number(await ctx.page.getAttribute('#frame', 'data-frame'));
  const input = ctx.page.locator('#tokens tr[data-id="415"] input');
  await input.fill('700');
  await input.press('Enter');
  await until(async () => Number(await ctx.page.getAttribute('#frame', 'data-frame')) > frame, 'a new frame');
  await ctx.page.click('#tokens tr[data-id="415"] .release');
});

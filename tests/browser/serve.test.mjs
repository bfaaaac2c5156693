// The live panel page of `gaugebench serve` in headless Chromium: every action goes through the
// page as a person would make it (pointer moves, clicks, drags, typing).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { ctx, usePage, outDir, serverState, until, gauge, needs, at, pixels, waitForChange } from './harness.mjs';

usePage('serve');

async function click(name, gx, gy) {
  const p = await at(name, gx, gy);
  await ctx.page.mouse.move(p.x, p.y);
  await ctx.page.mouse.down();
  await ctx.page.mouse.up();
}

async function reading(name) {
  return Number(await ctx.page.getAttribute(`#readings tr[data-name="${name}"]`, 'data-value'));
}

// The value of the newest logged key event with this id, or null.
async function lastEventValue(id) {
  return ctx.page.evaluate((id) => {
    const li = document.querySelector(`#events li[data-id="${id}"]`); // newest first
    return li ? li.dataset.value : null;
  }, id);
}

test('hovering the battery button shows its tooltip and cursor; a click switches it on', async (t) => {
  if (!needs(t, 'Master_Switches')) return;
  const button = [13, 36, 53, 38]; // the battery on button's icon, gauge pixels
  const p = await at('Master_Switches', 39, 55);
  await ctx.page.mouse.move(p.x, p.y);
  await ctx.page.waitForSelector('#tooltip:not([hidden])');
  assert.equal(await ctx.page.textContent('#tooltip'), 'Battery master switch');
  assert.equal(await ctx.page.getAttribute('#panel', 'data-cursor'), '5');
  assert.match(await ctx.page.evaluate(() => getComputedStyle(document.getElementById('panel')).cursor), /pointer/);

  const before = await pixels('Master_Switches', ...button);
  await click('Master_Switches', 39, 55);
  await ctx.page.waitForSelector('#events li[data-id="66241"]', { timeout: 30_000 });
  assert.equal(await lastEventValue(66241), '1');
  await waitForChange('Master_Switches', button, before.hash, 'the battery button image');
});

test('after a click the cursor and tooltip are those the server answered for its point', async (t) => {
  if (!needs(t, 'Master_Switches')) return;
  // The page's copy of the gauge's areas made to disagree with the panel: hovering shows the
  // copy, the click's answer puts the panel's own cursor and help text in its place.
  const areas = await ctx.page.evaluate(() => {
    const g = pageView.layout.gauges.find((g) => g.name === 'Master_Switches');
    const kept = JSON.stringify(g.areas);
    for (const a of g.areas) Object.assign(a, { help: 'stale', cursor: 1 });
    return kept;
  });
  try {
    // The battery button (on already), at a point of it no action was sent to yet.
    const p = await at('Master_Switches', 30, 50);
    await ctx.page.mouse.move(p.x, p.y);
    await ctx.page.waitForFunction(() => document.getElementById('tooltip').textContent === 'stale');
    assert.equal(await ctx.page.getAttribute('#panel', 'data-cursor'), '1');
    await ctx.page.mouse.down();
    await ctx.page.mouse.up();
    await ctx.page.waitForFunction(() => document.getElementById('tooltip').textContent === 'Battery master switch',
      null, { timeout: 30_000 }).catch(() => assert.fail('the tooltip kept the page\'s own reading'));
    assert.equal(await ctx.page.getAttribute('#panel', 'data-cursor'), '5');
    assert.equal(await ctx.page.isHidden('#tooltip'), false);
  } finally {
    await ctx.page.evaluate((kept) => {
      pageView.layout.gauges.find((g) => g.name === 'Master_Switches').areas = JSON.parse(kept);
    }, areas);
  }
});

test('the engine starts by clicks alone and the tachometer reading rises', { timeout: 240_000 }, async (t) => {
  if (!needs(t, 'Master_Switches', 'Fuel_Switch', 'Quadrant', 'Magneto_Switch')) return;
  const tach = gauge('pellow') && [0, 0, gauge('pellow').own_w, gauge('pellow').own_h];
  const tachBefore = tach && await pixels('pellow', ...tach);
  await click('Master_Switches', 39, 55); // battery on (no event when it already is)
  await click('Fuel_Switch', 30, 80);     // left tank
  await ctx.page.waitForSelector('#events li[data-id="65957"]', { timeout: 30_000 });
  // The key arms a start only once the selector gauge has seen the tank selected (an update
  // after the model took the event), as a pilot's pause between the two would allow.
  await ctx.page.waitForFunction(() => document.querySelector('#tokens tr[data-id="307"]').dataset.value === '2',
    null, { timeout: 30_000 });
  await ctx.page.click('#step'); // one more update, so the selector gauge has certainly run
  await click('Quadrant', 96, 12);        // mixture rich
  await click('Quadrant', 38, 40);        // some throttle
  for (let i = 0; i < 4; ++i) await click('Magneto_Switch', 75, 45); // off -> R -> L -> both -> start
  await ctx.page.waitForSelector('#events li[data-id="65931"]', { timeout: 60_000 }); // the start event
  await ctx.page.waitForFunction(() => {
    const tr = document.querySelector('#readings tr[data-name="Engine speed"]');
    return tr && Number(tr.dataset.value) > 500;
  }, null, { timeout: 180_000 }).catch(() => assert.fail('engine speed stayed below 500 rpm'));
  assert.ok((await reading('Engine speed')) > 500);
  if (tach) await waitForChange('pellow', tach, tachBefore.hash, 'the tachometer needle');
});

test('dragging the mixture lever sends its position all the way', async (t) => {
  if (!needs(t, 'Quadrant')) return;
  const start = await at('Quadrant', 96, 80);
  await ctx.page.mouse.move(start.x, start.y);
  await ctx.page.mouse.down();
  for (const y of [70, 60, 50, 40, 30, 20]) {
    const p = await at('Quadrant', 96, y);
    await ctx.page.mouse.move(p.x, p.y, { steps: 3 });
  }
  // The last point sent: y 20 gives (67 - 20) * 16384 / 67 = 11493.
  await ctx.page.waitForFunction(() => {
    const li = document.querySelector('#events li[data-id="65773"]');
    return li && li.dataset.value === '11493';
  }, null, { timeout: 30_000 }).catch(() => assert.fail('mixture lever did not reach y 20'));
  await ctx.page.mouse.up();
  const sent = await ctx.page.$$eval('#events li[data-id="65773"]', (lis) => lis.length);
  assert.ok(sent >= 4, 'a drag sends one event per move, got ' + sent);
});

test('editing a token by hand moves its needle', async (t) => {
  if (!needs(t, 'dunmere')) return;
  const g = gauge('dunmere');
  const dial = [0, 0, g.own_w, g.own_h];
  const before = await pixels('dunmere', ...dial);
  if (before.lit === 0) return t.skip('the dunmere artwork is blank in this build');
  const input = ctx.page.locator('#tokens tr[data-id="415"] input');
  await input.fill('1000'); // degrees Rankine: about 282 °C
  await input.press('Enter');
  await ctx.page.waitForFunction(() => document.querySelector('#tokens tr[data-id="415"]').dataset.value === '1000',
    null, { timeout: 30_000 });
  await waitForChange('dunmere', dial, before.hash, 'the cylinder-head temperature needle');
  assert.equal(await ctx.page.getAttribute('#tokens tr[data-id="415"]', 'class'), 'pinned');
});

test('a failure key shows its failure on the elements that carry it', async (t) => {
  if (!needs(t, 'dunmere')) return;
  const g = gauge('dunmere');
  const dial = [0, 0, g.own_w, g.own_h];
  const box = ctx.page.locator('#failures input[data-key="20"]');
  if (await box.count() === 0) return t.skip('no gauge carries failure key 20');
  const input = ctx.page.locator('#tokens tr[data-id="415"] input');
  await input.fill('1000'); // the needle well off its stop, so that the failure shows
  await input.press('Enter');
  await ctx.page.waitForFunction(() => document.querySelector('#tokens tr[data-id="415"]').dataset.value === '1000');
  await ctx.page.click('#step');
  const working = await pixels('dunmere', ...dial);
  const serverHas = (on) => until(async () => (await serverState()).failures.includes(20) === on,
    'failure key 20 ' + (on ? 'set' : 'cleared') + ' on the server');
  await box.check();
  await serverHas(true);
  await waitForChange('dunmere', dial, working.hash, 'the failed cylinder-head temperature gauge');
  const failed = await pixels('dunmere', ...dial);
  assert.equal(await box.isChecked(), true);
  await box.uncheck();
  await serverHas(false);
  await waitForChange('dunmere', dial, failed.hash, 'the repaired gauge');
});

test('a token set by hand goes back to the model with its button', async (t) => {
  const row = '#tokens tr[data-id="415"]';
  if (await ctx.page.getAttribute(row, 'class') !== 'pinned') return t.skip('token 415 was not set by hand');
  await ctx.page.click(row + ' .release');
  await ctx.page.waitForFunction((row) => {
    const tr = document.querySelector(row);
    return !tr.classList.contains('pinned') && tr.dataset.value !== '1000';
  }, row, { timeout: 30_000 }).catch(() => assert.fail('token 415 stayed at its hand-set value'));
});

test('a malformed token edit is refused on the page and changes nothing', async () => {
  const input = ctx.page.locator('#tokens tr[data-id="364"] input');
  const value = await ctx.page.getAttribute('#tokens tr[data-id="364"]', 'data-value');
  await input.fill('on');
  await input.press('Enter');
  await ctx.page.waitForSelector('#tokens tr[data-id="364"] .reason:not([hidden])');
  assert.match(await ctx.page.textContent('#tokens tr[data-id="364"] .reason'), /not a number/);
  assert.equal(await ctx.page.getAttribute('#tokens tr[data-id="364"]', 'data-value'), value);
  await input.press('Escape'); // the field goes back to showing the token's value
});

test('the mouse area overlay outlines every area and labels it in words', async () => {
  await ctx.page.check('#show-areas');
  const outlined = await ctx.page.$$eval('#areas .area', (s) => s.length);
  const labels = await ctx.page.$$eval('#areas .area span', (s) => s.map((e) => e.textContent));
  const expected = ctx.layout.gauges.flatMap((g) => g.areas.filter((a) => a.w > 0 && a.h > 0));
  assert.equal(outlined, expected.length);
  if (gauge('Master_Switches')) assert.ok(labels.includes('Battery master switch'));
  await ctx.page.screenshot({ path: path.join(outDir, 'serve-areas.png'), fullPage: true });
  await ctx.page.uncheck('#show-areas');
});

test('the picture built from partial frames equals a whole frame of the paused panel', async () => {
  await ctx.page.click('#pause');
  await ctx.page.waitForFunction(() => document.getElementById('pause').textContent === 'Run');
  // Wait until the page shows the frame of the update the panel paused at (each update is a
  // frame naming it).
  await until(async () => {
    const state = await serverState();
    const shown = await ctx.page.getAttribute('#frame', 'data-tick');
    return state.paused && String(state.tick) === shown;
  }, 'the page showing the newest frame');
  const differing = await ctx.page.evaluate(async () => {
    const res = await fetch('/api/snapshot?scale=1', { cache: 'no-store' });
    const whole = await createImageBitmap(await res.blob());
    const off = new OffscreenCanvas(whole.width, whole.height);
    const oc = off.getContext('2d');
    oc.drawImage(whole, 0, 0);
    const a = oc.getImageData(0, 0, whole.width, whole.height).data;
    const b = document.getElementById('frame').getContext('2d').getImageData(0, 0, whole.width, whole.height).data;
    let n = 0;
    for (let i = 0; i < a.length; ++i) if (a[i] !== b[i]) ++n;
    return n;
  });
  assert.equal(differing, 0);
  await ctx.page.click('#pause'); // run again
});

test('the window choice shows another window of the panel, then the first again', async () => {
  assert.equal(await ctx.page.isHidden('#window-choice'), false);
  const options = await ctx.page.$$eval('#window option', (os) => os.map((o) => o.textContent));
  // The example aircraft's three windows (the third, visible, since it has one).
  assert.deepEqual(options, ['00 Main Panel', '01 Engine Gauges (hidden)', '02 Flap Control']);
  for (const [choice, width, height] of [['01', 900, 300], ['00', ctx.layout.width, ctx.layout.height]]) {
    const before = Number(await ctx.page.getAttribute('#frame', 'data-frame'));
    await ctx.page.selectOption('#window', choice);
    // The canvas takes the window's size and shows a frame drawn after the switch.
    await ctx.page.waitForFunction(([w, h, seq]) => {
      const c = document.getElementById('frame');
      return c.width === w && c.height === h && pageView.layout.width === w && Number(c.dataset.frame) > seq;
    }, [width, height, before], { timeout: 60_000 });
    if (choice === '01') await ctx.page.screenshot({ path: path.join(outDir, 'serve-window01.png'), fullPage: true });
  }
});

test('numbers JSON cannot hold are shown as their text', async () => {
  // The real panel holds none, so the page is given a state that does.
  await ctx.page.route('**/api/state*', async (route) => {
    const response = await route.fetch();
    const state = await response.json();
    state.readings[0].value = null;
    state.readings[0].value_text = 'NaN';
    const token = state.tokens.find((t) => t.id === 364);
    token.value = null;
    token.value_text = '-inf';
    await route.fulfill({ response, json: state });
  });
  try {
    const first = await ctx.page.getAttribute('#readings tr:first-child', 'data-name');
    await ctx.page.waitForFunction((name) => {
      const tr = document.querySelector(`#readings tr[data-name="${name}"]`);
      return tr.cells[1].textContent === 'NaN' &&
        document.querySelector('#tokens tr[data-id="364"] input').value === '-inf';
    }, first, { timeout: 30_000 }).catch(() => assert.fail('NaN and -inf not shown'));
  } finally {
    await ctx.page.unroute('**/api/state*');
  }
});

test('the page runs under its content security policy without a violation', async () => {
  const res = await ctx.page.evaluate(() => fetch('/').then((r) => ({
    csp: r.headers.get('Content-Security-Policy'), frame: r.headers.get('X-Frame-Options') })));
  assert.match(res.csp, /default-src 'self'/);
  assert.match(res.csp, /frame-ancestors 'none'/);
  assert.equal(res.frame, 'DENY');
  assert.deepEqual(await ctx.page.evaluate(() => window.cspViolations), []);
});

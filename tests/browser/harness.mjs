// What the browser tests share: `gaugebench serve` on a free loopback port with the default panel
// and the built modules, one headless Chromium page on it, and helpers that find gauges on the
// page and read what its canvas shows. Each test file opens its own server and page, so a file
// may stop its server or reset its panel without disturbing the others.
import { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
export const root = path.resolve(here, '../..');
export const benchCommand = process.env.GAUGEBENCH || path.join(root, 'scripts/gaugebench');
export const outDir = process.env.BROWSER_TEST_OUT || path.join(root, 'build/browser-tests');

// Filled in by the `before` hook that usePage() registers.
export const ctx = { server: null, browser: null, page: null, layout: null, url: '', log: [] };

// Starts `gaugebench serve --port 0 [args]` and returns the address it prints.
export function startServer(args = []) {
  return new Promise((resolve, reject) => {
    const server = spawn(benchCommand, ['serve', '--port', '0', ...args], { stdio: ['ignore', 'pipe', 'pipe'] });
    ctx.server = server;
    const timer = setTimeout(() => reject(new Error('server did not start:\n' + ctx.log.join(''))), 120_000);
    server.stderr.on('data', (d) => ctx.log.push(String(d)));
    server.stdout.on('data', (d) => {
      ctx.log.push(String(d));
      const m = /open (http:\/\/127\.0\.0\.1:\d+\/)/.exec(ctx.log.join(''));
      if (m) { clearTimeout(timer); resolve(m[1]); }
    });
    server.on('exit', (code) => { clearTimeout(timer); reject(new Error('server exited ' + code + ':\n' + ctx.log.join(''))); });
  });
}

// Registers the hooks of a test file: a server and a page at 100 % showing its first frame before
// the tests, a screenshot `NAME-page.png` of the page and everything stopped after them.
export function usePage(name, { viewport = { width: 1700, height: 1100 }, serverArgs = [] } = {}) {
  before(async () => {
    fs.mkdirSync(outDir, { recursive: true });
    ctx.url = await startServer(serverArgs);
    // A fresh profile each run; Playwright passes it to Chromium as --user-data-dir.
    const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'gaugebench-chromium-'));
    ctx.browser = await chromium.launchPersistentContext(profile, {
      executablePath: '/usr/bin/chromium',
      args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
        '--disable-background-networking', '--disable-component-update', '--disable-sync'],
      viewport,
      acceptDownloads: true,
    });
    const page = ctx.page = ctx.browser.pages()[0] || await ctx.browser.newPage();
    page.on('pageerror', (err) => ctx.log.push('page error: ' + err.message + '\n'));
    // Anything the server's Content-Security-Policy blocks is recorded.
    await page.addInitScript(() => {
      window.cspViolations = [];
      document.addEventListener('securitypolicyviolation',
        (e) => window.cspViolations.push(e.violatedDirective + ' ' + e.blockedURI));
    });
    await page.goto(ctx.url);
    await page.selectOption('#scale', '1');
    // The first frames may be drawn at the page's first zoom (fit); the helpers below read the
    // canvas as drawn at 1x.
    await page.waitForFunction(() => {
      const c = document.getElementById('frame');
      return Number(c.dataset.frame) > 0 && c.dataset.scale === '1' && c.width === pageView.layout.width;
    }, null, { timeout: 60_000 });
    ctx.layout = await page.evaluate(() => pageView.layout);
  });

  after(async () => {
    if (ctx.page) await ctx.page.screenshot({ path: path.join(outDir, name + '-page.png'), fullPage: true }).catch(() => {});
    if (ctx.browser) await ctx.browser.close();
    if (ctx.server) ctx.server.kill('SIGTERM');
  });
}

// The server's state as the page would fetch it.
export function serverState() {
  return ctx.page.evaluate(() => fetch('/api/state').then((r) => r.json()));
}

// Polls a condition (which may be async) until it holds; fails naming `what` after the timeout.
// (page.waitForFunction takes a promise for a truthy value, so it cannot wait on a fetch.)
export async function until(condition, what, timeout = 30_000) {
  const end = Date.now() + timeout;
  while (!(await condition())) {
    if (Date.now() > end) assert.fail('timed out waiting for ' + what);
    await new Promise((r) => setTimeout(r, 200));
  }
}

export function gauge(name) { return ctx.layout.gauges.find((g) => g.name === name); }

// Skips a test whose gauges are not on the panel (their module has not been built).
export function needs(t, ...names) {
  const missing = names.filter((n) => !gauge(n));
  if (missing.length) t.skip('not on the panel: ' + missing.join(', '));
  return missing.length === 0;
}

// Waits until the page takes pointer events on the panel. A state poll the server has not
// answered within the page's time (as while it loads the panel afresh on a busy machine) greys
// the panel until the next poll is answered, and a click meanwhile falls through to nothing.
export function online() {
  return ctx.page.waitForSelector('body:not(.offline)', { timeout: 60_000 });
}

// The page position of a gauge's own pixel (its centre), at the page's current scale, once the
// panel takes pointer events (positions are asked for to move, click or drag there).
export async function at(name, gx, gy) {
  await online();
  return ctx.page.evaluate(([name, gx, gy]) => {
    const g = pageView.layout.gauges.find((g) => g.name === name);
    const r = document.getElementById('panel').getBoundingClientRect();
    return {
      x: r.left + (g.x + (gx + 0.5) * g.w / g.own_w) * pageView.scale,
      y: r.top + (g.y + (gy + 0.5) * g.h / g.own_h) * pageView.scale,
    };
  }, [name, gx, gy]);
}

// A fingerprint of what the canvas shows over a box of a gauge (gauge pixels).
export function pixels(name, gx, gy, gw, gh) {
  return ctx.page.evaluate(([name, gx, gy, gw, gh]) => {
    const g = pageView.layout.gauges.find((g) => g.name === name);
    const sx = g.w / g.own_w, sy = g.h / g.own_h;
    const c = document.getElementById('frame').getContext('2d');
    const d = c.getImageData(Math.floor(g.x + gx * sx), Math.floor(g.y + gy * sy),
      Math.max(1, Math.round(gw * sx)), Math.max(1, Math.round(gh * sy))).data;
    let h = 0, lit = 0;
    for (let i = 0; i < d.length; i += 4) {
      h = (h * 31 + d[i] * 7 + d[i + 1] * 3 + d[i + 2]) >>> 0;
      if (d[i] + d[i + 1] + d[i + 2] > 0) ++lit;
    }
    return { hash: h, lit };
  }, [name, gx, gy, gw, gh]);
}

export async function waitForChange(name, box, before, what) {
  await ctx.page.waitForFunction(([name, box, before]) => {
    const g = pageView.layout.gauges.find((g) => g.name === name);
    const sx = g.w / g.own_w, sy = g.h / g.own_h;
    const d = document.getElementById('frame').getContext('2d').getImageData(
      Math.floor(g.x + box[0] * sx), Math.floor(g.y + box[1] * sy),
      Math.max(1, Math.round(box[2] * sx)), Math.max(1, Math.round(box[3] * sy))).data;
    let h = 0;
    for (let i = 0; i < d.length; i += 4) h = (h * 31 + d[i] * 7 + d[i + 1] * 3 + d[i + 2]) >>> 0;
    return h !== before;
  }, [name, box, before], { timeout: 30_000 }).catch(() => assert.fail(what + ' did not change on the page'));
}

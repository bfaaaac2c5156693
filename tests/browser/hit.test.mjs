// The page's hover and the panel system's hit test agree on what lies under a point: the page's
// rule (bench/server/web/hit.js) over a table of crafted mouse lists, and against the server's
// own answers over every mouse area of the default panel's gauges.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, ctx } from './harness.mjs';
import { areaUnder } from '../../bench/server/web/hit.js';

const parent = (x, y, w, h, depth, help_id) => ({ x, y, w, h, depth, help_id, help: 'h' + help_id, child: false, cursor: -1 });
const child = (x, y, w, h, depth, cursor, help_id) => ({ x, y, w, h, depth, help_id, help: 'h' + help_id, child: true, cursor });

test('the first child in list order gives the cursor, a deeper one later does not', () => {
  const cases = [
    // [areas, x, y, cursor, help_id]
    [[parent(0, 0, 100, 100, 0, 7), child(0, 0, 50, 50, 1, 2, 7), child(10, 10, 5, 5, 1, 3, 7)], 12, 12, 2, 7],
    [[parent(0, 0, 100, 100, 0, 7), parent(20, 20, 40, 40, 1, 9), child(0, 0, 100, 100, 1, 4, 7),
      child(25, 25, 10, 10, 2, 5, 9)], 30, 30, 4, 7],
    // No child under the point: the innermost parent's tooltip, and no cursor.
    [[parent(0, 0, 100, 100, 0, 7), parent(20, 20, 40, 40, 1, 9), child(80, 80, 10, 10, 1, 1, 7)], 30, 30, -1, 9],
    [[parent(0, 0, 100, 100, 0, 7), parent(20, 20, 40, 40, 1, 9), parent(30, 30, 5, 5, 1, 11)], 31, 31, -1, 11],
    [[parent(0, 0, 100, 100, 0, 7)], 100, 5, -1, 0], // right of the box: nothing
  ];
  for (const [areas, x, y, cursor, help_id] of cases) {
    const got = areaUnder(areas, x, y);
    assert.deepEqual([got.cursor, got.help_id], [cursor, help_id], JSON.stringify({ areas, x, y }));
  }
});

let url = '';
before(async () => { url = await startServer(); });
after(() => { if (ctx.server) ctx.server.kill(); });

test('the page reads every point of the default panel as the server answers it', async () => {
  const layout = await (await fetch(url + 'api/layout')).json();
  let compared = 0;
  for (const [index, g] of layout.gauges.entries()) {
    const points = new Map();
    for (const a of g.areas) {
      for (const [x, y] of [[a.x, a.y], [a.x + a.w - 1, a.y + a.h - 1], [a.x + (a.w >> 1), a.y + (a.h >> 1)],
        [a.x - 1, a.y], [a.x + a.w, a.y + a.h - 1]]) {
        if (x >= 0 && y >= 0 && x < g.own_w && y < g.own_h) points.set(x + ',' + y, [x, y]);
      }
    }
    for (const [x, y] of points.values()) {
      // A held action: it answers what lay under the point before any mouse function ran.
      const res = await fetch(url + `api/mouse?gauge=${index}&x=${x}&y=${y}&action=held`, { method: 'POST' });
      assert.equal(res.status, 200, await res.clone().text());
      const server = await res.json();
      const page = areaUnder(g.areas, x, y);
      assert.deepEqual([page.cursor, page.help_id], [server.cursor, server.help_id],
        `${g.name} at (${x}, ${y})`);
      ++compared;
    }
  }
  assert.ok(compared > 50, `only ${compared} points compared`);
});

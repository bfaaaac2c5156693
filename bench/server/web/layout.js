// The panel's layout and zoom as the page shows them now. This module owns the layout: it loads
// it from the server and announces each new one (a page load, Reset, another window, a window
// opened or closed, a fresh panel for a recording, another choice of layout) to the parts of the
// page that asked to hear of it.
//
// Three layouts: 'window', the window shown alone (the server's layout as it gives it);
// 'screen', every open window placed on the screen as the simulator places them; and 'list',
// every open window at its design size, stacked one under another in panel order. On the screen
// and in the list each gauge's x, y, w, h are page pixels at scale 1 (`design` keeps its box in
// its window's design units), `window` names its window, and `placed` lists the open windows in drawing order (lowest first) with their place
// {x, y, w, h} and design size {width, height}.

// layout: {width, height, gauges: [...], placed?} as above; scale: panel pixels to CSS px;
// server: /api/layout as the server gave it (its `windows` lists every window, open or not);
// screen: the screen size chosen, "WxH" ('': the panel's own), on which the server places the
// windows.
export const view = { layout: null, scale: 1, mode: 'window', server: null, screen: '' };

// The same, for tools and tests driving the page from outside.
globalThis.pageView = view;

const listeners = [];

// Calls `listener(layout)` after each new layout, in the order the listeners were added.
export function onLayout(listener) { listeners.push(listener); }

// The screen of every open window: as large as the server's screen, and larger where a window
// reaches beyond it, so that every window shows whole.
export function screenLayout(server) {
  const all = server.windows || [];
  if (!all.length) return server; // a panel of one window: the window is the screen
  const placed = all.map((w, order) => ({ ...w, order }))
    .filter((w) => w.open && w.w > 0 && w.h > 0)
    .sort((a, b) => a.zorder - b.zorder || a.order - b.order);
  let width = server.screen.width, height = server.screen.height;
  const gauges = [];
  for (const w of placed) {
    width = Math.max(width, w.x + w.w);
    height = Math.max(height, w.y + w.h);
    const fx = w.w / w.width, fy = w.h / w.height; // window_size= may stretch the window
    for (const g of server.panel_gauges)
      if (g.window === w.number) {
        gauges.push({ ...g, x: w.x + g.x * fx, y: w.y + g.y * fy, w: g.w * fx, h: g.h * fy,
          design: { x: g.x, y: g.y, w: g.w, h: g.h } });
      }
  }
  return { ...server, width, height, gauges, placed };
}

// Every open window at its design size, one under another with a gap between, in panel order.
export function listLayout(server) {
  const gap = 8;
  let y = 0;
  const windows = (server.windows || []).map((w) => {
    if (!w.open || !(w.w > 0)) return w;
    const at = { ...w, x: 0, y, w: w.width, h: w.height, zorder: 0 };
    y += w.height + gap;
    return at;
  });
  return screenLayout({ ...server, windows, screen: { width: 1, height: Math.max(1, y - gap) } });
}

function announce() {
  view.layout = view.mode === 'screen' ? screenLayout(view.server)
    : view.mode === 'list' ? listLayout(view.server) : view.server;
  for (const listener of listeners) listener(view.layout);
}

// Loads the server's layout of the panel and announces it.
export async function loadLayout() {
  const res = await fetch('/api/layout' + (view.screen ? '?screen=' + encodeURIComponent(view.screen) : ''));
  if (!res.ok) throw new Error('layout: ' + res.status + ' ' + (await res.text()).trim());
  view.server = await res.json();
  announce();
}

// Shows the window shown alone ('window'), every open window on the screen ('screen'), or
// every open window one under another ('list').
export function setMode(mode) {
  view.mode = mode;
  if (view.server) announce();
}

// A window's or a gauge line's number as panel.cfg and the server write it: "NN" (at least two
// digits: 7 → "07", 123 → "123").
export const twoDigits = (number) => String(number).padStart(2, '0');

// The number of a window as the server takes it: "NN".
export const windowKey = (number) => twoDigits(number);

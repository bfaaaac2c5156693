// The panel's layout and zoom as the page shows them now. This module owns the layout: it loads
// it from the server and announces each new one (a page load, Reset, another window, a fresh
// panel for a recording) to the parts of the page that asked to hear of it.

// layout: {width, height, gauges: [...]} as /api/layout gives it; scale: panel pixels to CSS px.
export const view = { layout: null, scale: 1 };

// The same, for tools and tests driving the page from outside.
globalThis.pageView = view;

const listeners = [];

// Calls `listener(layout)` after each new layout, in the order the listeners were added.
export function onLayout(listener) { listeners.push(listener); }

// Loads the server's layout of the panel shown now and announces it.
export async function loadLayout() {
  const res = await fetch('/api/layout');
  if (!res.ok) throw new Error('layout: ' + res.status);
  view.layout = await res.json();
  for (const listener of listeners) listener(view.layout);
}

// What the page's parts share: element lookup, requests, the status line, and the panel's layout
// and zoom as the page shows them now.

export const $ = (id) => document.getElementById(id);

// layout: {width, height, gauges: [...]} as /api/layout gives it; scale: panel pixels to CSS px.
export const view = { layout: null, scale: 1 };

export async function post(path, params) {
  const res = await fetch(path + '?' + new URLSearchParams(params), { method: 'POST' });
  const text = await res.text();
  if (!res.ok) throw new Error(text.trim() || res.statusText);
  return text ? JSON.parse(text) : {};
}

export function setStatus(text) { $('status').textContent = text; }

// The same, for tools and tests driving the page from outside.
globalThis.pageView = view;

// What the page's parts share: element lookup, requests and the status line.

export const $ = (id) => document.getElementById(id);

export async function post(path, params) {
  const res = await fetch(path + '?' + new URLSearchParams(params), { method: 'POST' });
  const text = await res.text();
  if (!res.ok) throw new Error(text.trim() || res.statusText);
  return text ? JSON.parse(text) : {};
}

export function setStatus(text) { $('status').textContent = text; }

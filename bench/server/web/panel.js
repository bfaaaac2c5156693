// The panel under the pointer: zoom, the mouse areas overlay, cursors and tooltips, and the
// mouse actions sent to the gauges.
import { $, view, post, setStatus } from './shared.js';
import { setZoom } from './frames.js';

const panelEl = $('panel');
const tooltip = $('tooltip');

// ---- layout, scale, mouse areas -----------------------------------------------------------

export function applyScale() {
  if (!view.layout) return;
  const choice = $('scale').value;
  if (choice === 'fit') {
    const room = $('stage').clientWidth;
    view.scale = Math.max(0.25, Math.min(2, room / view.layout.width));
  } else {
    view.scale = Number(choice);
  }
  panelEl.style.width = view.layout.width * view.scale + 'px';
  panelEl.style.height = view.layout.height * view.scale + 'px';
  setZoom(view.scale); // frames are drawn at this zoom times the screen's pixel density
  drawAreas();
}

// A gauge's own pixel → panel pixel factors.
function gaugeScale(g) { return { sx: g.w / g.own_w, sy: g.h / g.own_h }; }

function drawAreas() {
  const box = $('areas');
  box.replaceChildren();
  if (!view.layout) return;
  for (const g of view.layout.gauges) {
    const { sx, sy } = gaugeScale(g);
    for (const a of g.areas) {
      if (a.w <= 0 || a.h <= 0) continue;
      const el = document.createElement('div');
      el.className = 'area ' + (a.child ? 'child' : 'parent');
      el.style.left = (g.x + a.x * sx) * view.scale + 'px';
      el.style.top = (g.y + a.y * sy) * view.scale + 'px';
      el.style.width = a.w * sx * view.scale + 'px';
      el.style.height = a.h * sy * view.scale + 'px';
      const label = document.createElement('span');
      label.textContent = a.child
        ? 'cursor ' + a.cursor + (a.flags & 0x00800000 ? ' held' : '')
        : '0x' + a.help_id.toString(16) + (a.help ? ' ' + a.help : '');
      el.title = g.name + ': ' + label.textContent;
      el.appendChild(label);
      box.appendChild(el);
    }
  }
}

// The gauge and the point in its own pixels under a mouse event, or null.
function locate(ev) {
  if (!view.layout) return null;
  const r = panelEl.getBoundingClientRect();
  const px = (ev.clientX - r.left) / view.scale;
  const py = (ev.clientY - r.top) / view.scale;
  for (let i = view.layout.gauges.length - 1; i >= 0; --i) {
    const g = view.layout.gauges[i];
    if (px >= g.x && py >= g.y && px < g.x + g.w && py < g.y + g.h) {
      const { sx, sy } = gaugeScale(g);
      return { gauge: g, x: Math.floor((px - g.x) / sx), y: Math.floor((py - g.y) / sy) };
    }
  }
  return null;
}

// Cursor and tooltip of the mouse areas under a point: the deepest child gives the cursor,
// the deepest area with a help id gives the tooltip.
function describe(at) {
  let cursor = -1, help = '', helpDepth = -1, childDepth = -1;
  for (const a of at.gauge.areas) {
    if (at.x < a.x || at.y < a.y || at.x >= a.x + a.w || at.y >= a.y + a.h) continue;
    if (a.child && a.depth > childDepth) { childDepth = a.depth; cursor = a.cursor; }
    if (a.help_id && a.depth >= helpDepth) { helpDepth = a.depth; help = a.help || ('help 0x' + a.help_id.toString(16)); }
  }
  return { cursor, help };
}

function showPointer(ev) {
  const at = locate(ev);
  const d = at ? describe(at) : { cursor: -1, help: '' };
  panelEl.className = d.cursor >= 0 ? 'cursor-' + d.cursor : '';
  panelEl.dataset.cursor = String(d.cursor);
  if (d.help) {
    const r = $('stage').getBoundingClientRect();
    tooltip.textContent = d.help;
    tooltip.style.left = ev.clientX - r.left + 14 + 'px';
    tooltip.style.top = ev.clientY - r.top + 18 + 'px';
    tooltip.hidden = false;
  } else {
    tooltip.hidden = true;
  }
}

// ---- mouse actions ------------------------------------------------------------------------
// A press sends a click; while the button stays down, every move inside the same gauge sends
// a held action (one request in flight, the latest point wins), so levers follow the pointer.

let held = null;        // {gauge} while the button is down
let pendingHeld = null; // latest point not yet sent
let sending = false;

async function sendMouse(at, action) {
  try {
    await post('/api/mouse', { gauge: at.gauge.name, x: at.x, y: at.y, action });
  } catch (err) {
    setStatus(err.message);
  }
}

async function flushHeld() {
  if (sending) return;
  sending = true;
  while (pendingHeld) {
    const at = pendingHeld;
    pendingHeld = null;
    await sendMouse(at, 'held');
  }
  sending = false;
}

panelEl.addEventListener('pointerdown', (ev) => {
  if (ev.button !== 0) return;
  const at = locate(ev);
  if (!at) return;
  ev.preventDefault();
  panelEl.setPointerCapture(ev.pointerId);
  held = { gauge: at.gauge };
  sendMouse(at, 'click');
});

panelEl.addEventListener('pointermove', (ev) => {
  showPointer(ev);
  if (!held) return;
  const at = locate(ev);
  if (!at || at.gauge !== held.gauge) return;
  pendingHeld = at;
  flushHeld();
});

const release = () => { held = null; };
panelEl.addEventListener('pointerup', release);
panelEl.addEventListener('pointercancel', release);
panelEl.addEventListener('pointerleave', () => { tooltip.hidden = true; });

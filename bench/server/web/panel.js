// The panel under the pointer: zoom, the mouse areas overlay, the gauge under the pointer
// outlined and named, cursors and tooltips, and the mouse actions sent to the gauges.
import { $, post, setStatus } from './shared.js';
import { view, onLayout, windowKey } from './layout.js';
import { placeOutline, gaugeSummary, areaLabel, selectGauge } from './gauges.js';
import { setZoom } from './frames.js';
import { areaUnder } from './hit.js';
import { placeWindowFrames } from './windows.js';

const panelEl = $('panel');
const tooltip = $('tooltip');
const hoverEl = $('gauge-hover');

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
  placeOutline();
  placeWindowFrames();
  setZoom(view.scale); // frames are drawn at this zoom times the screen's pixel density
  drawAreas();
}

onLayout(() => {
  hoverEl.hidden = true;
  applyScale();
});

// A gauge's own pixel → panel pixel factors.
function gaugeScale(g) { return { sx: g.w / g.own_w, sy: g.h / g.own_h }; }

// Outlines every mouse area and labels it with its help text, or with what a click there does
// when it has none (see areaLabel). Labels are placed where they overlap no other label: inside
// the area at one of its corners, or just outside it; a label with no free place is hidden and
// shows while the pointer is over its area.
function drawAreas() {
  const box = $('areas');
  box.replaceChildren();
  if (!view.layout || box.hidden) return;
  const placed = []; // label boxes so far, in CSS pixels of the panel
  const measure = document.createElement('canvas').getContext('2d');
  measure.font = '10px monospace';
  const labelH = 12;
  for (const g of view.layout.gauges) {
    const { sx, sy } = gaugeScale(g);
    const seen = new Set(); // children of one box (a click and a drag there) share a label
    for (const a of g.areas) {
      if (a.w <= 0 || a.h <= 0) continue;
      const key = [a.child, a.x, a.y, a.w, a.h].join();
      const text = areaLabel(g, a);
      const el = document.createElement('div');
      el.className = 'area ' + (a.child ? 'child' : 'parent');
      const left = (g.x + a.x * sx) * view.scale, top = (g.y + a.y * sy) * view.scale;
      const width = a.w * sx * view.scale, height = a.h * sy * view.scale;
      Object.assign(el.style, { left: left + 'px', top: top + 'px', width: width + 'px', height: height + 'px' });
      el.dataset.gauge = g.name;
      box.appendChild(el);
      if (seen.has(key)) continue;
      seen.add(key);
      const label = document.createElement('span');
      label.textContent = text;
      const w = Math.ceil(measure.measureText(text).width) + 6;
      // Corners inside the area first, then above and below it.
      const spots = a.child
        ? [[0, 0], [width - w, 0], [0, height - labelH], [width - w, height - labelH], [0, -labelH], [0, height]]
        : [[0, height - labelH], [width - w, height - labelH], [0, 0], [width - w, 0], [0, height], [0, -labelH]];
      const spot = spots.find(([dx, dy]) => {
        const r = { x: left + dx, y: top + dy, w, h: labelH };
        return r.x >= 0 && r.y >= 0 && !placed.some((p) => r.x < p.x + p.w && p.x < r.x + r.w && r.y < p.y + p.h && p.y < r.y + r.h);
      });
      if (spot) {
        placed.push({ x: left + spot[0], y: top + spot[1], w, h: labelH });
        Object.assign(label.style, { left: spot[0] + 'px', top: spot[1] + 'px', width: w + 'px', height: labelH + 'px' });
      } else {
        label.className = 'spare'; // shown on hover only
        Object.assign(label.style, { left: '0px', top: '0px', width: w + 'px', height: labelH + 'px' });
      }
      el.appendChild(label);
    }
  }
}

// The areas under the pointer show their hidden labels.
function hoverAreas(px, py) {
  for (const el of $('areas').children) {
    const r = el.style;
    const x = parseFloat(r.left), y = parseFloat(r.top);
    const inside = px >= x && py >= y && px < x + parseFloat(r.width) && py < y + parseFloat(r.height);
    el.classList.toggle('hover', inside);
  }
}

$('show-areas').addEventListener('change', () => {
  $('areas').hidden = !$('show-areas').checked;
  drawAreas();
});

// Outlines a gauge and names it: name, module, place and size in panel pixels.
function showGauge(g) {
  if (!g) {
    hoverEl.hidden = true;
    return;
  }
  Object.assign(hoverEl.style, {
    left: g.x * view.scale + 'px', top: g.y * view.scale + 'px',
    width: g.w * view.scale + 'px', height: g.h * view.scale + 'px',
  });
  hoverEl.dataset.gauge = g.name;
  const label = hoverEl.firstElementChild;
  label.textContent = gaugeSummary(g);
  // Above the outline when there is room, else inside it.
  label.classList.toggle('inside', g.y * view.scale < 18);
  hoverEl.hidden = false;
}

// The gauge and the point in its own pixels under a mouse event, or null.
function locate(ev) {
  if (!view.layout) return null;
  const r = panelEl.getBoundingClientRect();
  const px = (ev.clientX - r.left) / view.scale;
  const py = (ev.clientY - r.top) / view.scale;
  // On the screen, only the gauges of the topmost window under the point.
  let top = null;
  if (view.layout.placed) {
    top = view.layout.placed.findLast((w) => px >= w.x && py >= w.y && px < w.x + w.w && py < w.y + w.h);
    if (!top) return null;
  }
  for (let i = view.layout.gauges.length - 1; i >= 0; --i) {
    const g = view.layout.gauges[i];
    if (top && g.window !== top.number) continue;
    if (px >= g.x && py >= g.y && px < g.x + g.w && py < g.y + g.h) {
      const { sx, sy } = gaugeScale(g);
      return { gauge: g, x: Math.floor((px - g.x) / sx), y: Math.floor((py - g.y) / sy) };
    }
  }
  return null;
}

// A help id's text, or the id itself when the server knows no text for it.
const helpText = (id, text) => (id ? text || 'help 0x' + id.toString(16) : '');

// The server's answer to the last mouse action: the cursor and help text at its point, as the
// panel system found them. The page shows them there in place of its own reading of the areas.
let answered = null; // {gauge, x, y, cursor, help}

// Cursor and tooltip under a point: the last answer's where it was for this point; otherwise
// read from the layout's mouse areas as the panel system reads them (hit.js).
function describe(at) {
  if (answered && answered.gauge === at.gauge && answered.x === at.x && answered.y === at.y) return answered;
  const under = areaUnder(at.gauge.areas, at.x, at.y);
  return { cursor: under.cursor, help: helpText(under.help_id, under.help) };
}

let pointer = null; // the last pointer event over the panel, while the pointer is there

function showPointer(ev) {
  pointer = ev;
  const at = locate(ev);
  showGauge(at && at.gauge);
  if (!$('areas').hidden) {
    const r = panelEl.getBoundingClientRect();
    hoverAreas(ev.clientX - r.left, ev.clientY - r.top);
  }
  const d = at ? describe(at) : { cursor: -1, help: '' };
  panelEl.className = d.cursor >= 0 ? 'cursor-' + d.cursor : '';
  panelEl.dataset.cursor = String(d.cursor);
  if (d.help) {
    const stage = $('stage'); // the panel's scrolling box
    const r = stage.getBoundingClientRect();
    tooltip.textContent = d.help;
    tooltip.style.left = ev.clientX - r.left + stage.scrollLeft + 14 + 'px';
    tooltip.style.top = ev.clientY - r.top + stage.scrollTop + 18 + 'px';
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

// The answer's cursor and help text show at once while the pointer is still over its point.
// After each action sent, a 'panel-action' event on the document tells the page's other parts.
async function sendMouse(at, action) {
  try {
    // By index: a panel may show two gauges of one name. On the screen, the index among every
    // window's gauges, with the window.
    const params = { gauge: at.gauge.index, x: at.x, y: at.y, action };
    if (view.layout.placed) params.window = windowKey(at.gauge.window);
    const answer = await post('/api/mouse', params);
    answered = { gauge: at.gauge, x: at.x, y: at.y, cursor: answer.cursor, help: helpText(answer.help_id, answer.help) };
    if (pointer) showPointer(pointer);
    document.dispatchEvent(new CustomEvent('panel-action',
      { detail: { gauge: at.gauge.name, x: at.x, y: at.y, action } }));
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
  // Alt+click selects the gauge in the Gauges list instead of clicking it.
  if (ev.altKey) {
    selectGauge(at.gauge);
    return;
  }
  if (at.gauge.placeholder) return; // a gauge the bench cannot run: nothing to click
  panelEl.setPointerCapture(ev.pointerId);
  pointer = ev;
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
panelEl.addEventListener('pointerleave', () => {
  pointer = null;
  tooltip.hidden = true;
  hoverEl.hidden = true;
  hoverAreas(-1, -1);
});

// The live panel page: shows the frames the bench renders, sends mouse actions to the gauges
// and shows and edits the panel's state. Plain script, no build step.
'use strict';

const $ = (id) => document.getElementById(id);
const panelEl = $('panel');
const canvas = $('frame');
const ctx = canvas.getContext('2d');
const tooltip = $('tooltip');

let layout = null;   // {width, height, gauges: [...]}
let scale = 1;
let lastEvent = 0;   // highest key event number shown

async function post(path, params) {
  const res = await fetch(path + '?' + new URLSearchParams(params), { method: 'POST' });
  const text = await res.text();
  if (!res.ok) throw new Error(text.trim() || res.statusText);
  return text ? JSON.parse(text) : {};
}

function setStatus(text) { $('status').textContent = text; }

// ---- frames -------------------------------------------------------------------------------
// Each frame is fetched once it is newer than the one shown: the part of the panel that changed
// since (X-Rect: x,y,w,h), or all of it for a new page. It is decoded off screen and drawn in
// one piece at the next animation frame, so the picture never tears or blanks.

let frameSeq = 0; // the frame the canvas shows; 0 asks for a whole one
let canvasGeneration = 0; // counts canvas clears: a frame asked for before one is dropped

async function frameLoop() {
  for (;;) {
    try {
      const generation = canvasGeneration;
      const res = await fetch('/api/frame?after=' + frameSeq, { cache: 'no-store' });
      if (res.status === 200 && generation !== canvasGeneration) {
        await res.arrayBuffer();
      } else if (res.status === 200) {
        const seq = Number(res.headers.get('X-Frame'));
        const [x, y] = (res.headers.get('X-Rect') || '0,0').split(',').map(Number);
        const bitmap = await createImageBitmap(await res.blob());
        await new Promise((done) => requestAnimationFrame(() => {
          ctx.drawImage(bitmap, x, y);
          bitmap.close();
          done();
        }));
        frameSeq = seq;
        canvas.dataset.frame = String(seq);
      } else if (res.status !== 204) {
        throw new Error('frame: ' + res.status);
      }
    } catch (err) {
      setStatus('connection lost, retrying');
      frameSeq = 0;
      await new Promise((r) => setTimeout(r, 1000));
    }
  }
}

// ---- layout, scale, mouse areas -----------------------------------------------------------

function applyScale() {
  if (!layout) return;
  const choice = $('scale').value;
  if (choice === 'fit') {
    const room = $('stage').clientWidth;
    scale = Math.max(0.25, Math.min(2, room / layout.width));
  } else {
    scale = Number(choice);
  }
  panelEl.style.width = layout.width * scale + 'px';
  panelEl.style.height = layout.height * scale + 'px';
  drawAreas();
}

// A gauge's own pixel → panel pixel factors.
function gaugeScale(g) { return { sx: g.w / g.own_w, sy: g.h / g.own_h }; }

function drawAreas() {
  const box = $('areas');
  box.replaceChildren();
  if (!layout) return;
  for (const g of layout.gauges) {
    const { sx, sy } = gaugeScale(g);
    for (const a of g.areas) {
      if (a.w <= 0 || a.h <= 0) continue;
      const el = document.createElement('div');
      el.className = 'area ' + (a.child ? 'child' : 'parent');
      el.style.left = (g.x + a.x * sx) * scale + 'px';
      el.style.top = (g.y + a.y * sy) * scale + 'px';
      el.style.width = a.w * sx * scale + 'px';
      el.style.height = a.h * sy * scale + 'px';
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
  if (!layout) return null;
  const r = panelEl.getBoundingClientRect();
  const px = (ev.clientX - r.left) / scale;
  const py = (ev.clientY - r.top) / scale;
  for (let i = layout.gauges.length - 1; i >= 0; --i) {
    const g = layout.gauges[i];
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

// ---- side panel ---------------------------------------------------------------------------

// A number as the panel holds it. JSON has no NaN or infinity: the server sends those as null
// with their text ("NaN", "inf", "-inf") beside them, and the page shows that text.
function fmt(v, text) {
  if (v === null) return text || '—';
  return Math.abs(v) >= 100 ? v.toFixed(0) : v.toFixed(1);
}

function showReadings(readings) {
  const body = $('readings').tBodies[0];
  if (body.rows.length !== readings.length) {
    body.replaceChildren(...readings.map((r) => {
      const tr = document.createElement('tr');
      tr.dataset.name = r.name;
      tr.innerHTML = '<td></td><td class="num"></td><td></td>';
      tr.cells[0].textContent = r.name;
      tr.cells[2].textContent = r.unit;
      return tr;
    }));
  }
  readings.forEach((r, i) => {
    const tr = body.rows[i];
    tr.cells[1].textContent = fmt(r.value, r.value_text);
    tr.dataset.value = r.value === null ? (r.value_text || '') : String(r.value);
  });
}

function showTokens(tokens) {
  const body = $('tokens').tBodies[0];
  const rows = new Map([...body.rows].map((tr) => [Number(tr.dataset.id), tr]));
  for (const t of tokens) {
    let tr = rows.get(t.id);
    if (!tr) {
      tr = document.createElement('tr');
      tr.dataset.id = String(t.id);
      tr.innerHTML = '<td class="num"></td><td></td><td><input type="text" inputmode="decimal"></td>' +
        '<td><button type="button" class="release" title="Let the model write this token again">model</button></td>';
      tr.querySelector('.release').addEventListener('click', () =>
        post('/api/token', { id: t.id, release: 1 }).catch((e) => setStatus(e.message)));
      tr.cells[0].textContent = t.id;
      tr.cells[1].textContent = t.name;
      const input = tr.querySelector('input');
      input.setAttribute('aria-label', 'token ' + t.id + (t.name ? ' ' + t.name : ''));
      input.addEventListener('keydown', async (ev) => {
        if (ev.key !== 'Enter') return;
        try {
          await post('/api/token', { id: t.id, value: input.value.trim() });
          input.classList.remove('bad');
          $('token-error').hidden = true;
          input.blur();
        } catch (err) {
          input.classList.add('bad');
          $('token-error').textContent = err.message;
          $('token-error').hidden = false;
        }
      });
      body.appendChild(tr);
    }
    const input = tr.querySelector('input');
    if (document.activeElement !== input) {
      input.value = t.value === null ? (t.value_text || '') : t.integer ? String(t.value) : fmt(t.value);
    }
    tr.dataset.value = t.value === null ? (t.value_text || '') : String(t.value);
    tr.classList.toggle('pinned', t.pinned);
  }
}

function showEvents(state) {
  const list = $('events');
  for (const e of state.events) {
    if (e.seq <= lastEvent) continue;
    const li = document.createElement('li');
    li.value = e.seq;
    li.dataset.id = String(e.id);
    li.dataset.value = String(e.value);
    li.textContent = e.id + ' value ' + e.value + ' ';
    if (e.meaning) {
      const m = document.createElement('span');
      m.className = 'dim';
      m.textContent = e.meaning;
      li.appendChild(m);
    }
    list.prepend(li);
    lastEvent = e.seq;
  }
  while (list.children.length > 200) list.lastElementChild.remove();
  if (state.event_count < lastEvent) { // the panel was reset
    list.replaceChildren();
    lastEvent = 0;
  }
  $('event-count').textContent = '(' + state.event_count + ')';
}

let togglesInFlight = 0, lastToggleDone = 0;

function showFailures(state, asked) {
  const box = $('failures');
  if (box.children.length !== state.failure_keys.length) {
    box.replaceChildren(...state.failure_keys.map((k) => {
      const label = document.createElement('label');
      const cb = document.createElement('input');
      cb.type = 'checkbox';
      cb.dataset.key = String(k);
      cb.addEventListener('change', async () => {
        ++togglesInFlight;
        try {
          await post('/api/failure', { key: k, on: cb.checked ? 1 : 0 });
        } catch (err) {
          setStatus(err.message);
        }
        --togglesInFlight;
        lastToggleDone = performance.now();
      });
      label.append(cb, ' failure key ' + k);
      return label;
    }));
    if (!state.failure_keys.length) box.textContent = 'No gauge on this panel carries a failure key.';
  }
  // A state asked for before the last toggle was answered may not know of it yet.
  if (togglesInFlight || asked < lastToggleDone) return;
  for (const cb of box.querySelectorAll('input')) cb.checked = state.failures.includes(Number(cb.dataset.key));
}

// Gauges whose module code faulted: the frame shows them crossed out, this says why.
function showFaults(faults) {
  const box = $('faults');
  box.hidden = faults.length === 0;
  box.textContent = faults.join('\n');
}

let paused = false;
async function pollState() {
  for (;;) {
    try {
      const asked = performance.now();
      const res = await fetch('/api/state?after=' + lastEvent, { cache: 'no-store' });
      const state = await res.json();
      paused = state.paused;
      $('pause').textContent = paused ? 'Run' : 'Pause';
      showReadings(state.readings);
      showTokens(state.tokens);
      showEvents(state);
      showFailures(state, asked);
      showFaults(state.faults || []);
      setStatus((paused ? 'paused' : 'running') + ', update ' + state.tick);
    } catch (err) {
      setStatus('connection lost, retrying');
    }
    await new Promise((r) => setTimeout(r, 250));
  }
}

$('pause').addEventListener('click', () => post('/api/pause', { on: paused ? 0 : 1 }).catch((e) => setStatus(e.message)));
$('step').addEventListener('click', () => post('/api/step', {}).catch((e) => setStatus(e.message)));
$('reset').addEventListener('click', async () => {
  try {
    await post('/api/reset', {});
    await loadLayout();
  } catch (e) { setStatus(e.message); }
});
$('window').addEventListener('change', async () => {
  try {
    await post('/api/window', { window: $('window').value });
    await loadLayout();
  } catch (e) { setStatus(e.message); }
});
$('scale').addEventListener('change', applyScale);
$('show-areas').addEventListener('change', () => { $('areas').hidden = !$('show-areas').checked; });
window.addEventListener('resize', applyScale);

async function loadLayout() {
  layout = await (await fetch('/api/layout')).json();
  canvas.width = layout.width; // clears the canvas: the next frame must be a whole one
  canvas.height = layout.height;
  frameSeq = 0;
  ++canvasGeneration;
  applyScale();
}

// The panel.cfg's windows, offered when there is more than one.
async function loadWindows() {
  const windows = await (await fetch('/api/windows')).json();
  const select = $('window');
  select.replaceChildren(...windows.map((w) => {
    const nn = String(w.number).padStart(2, '0');
    const option = new Option([nn, w.title || w.ident, w.visible ? '' : '(hidden)']
      .filter(Boolean).join(' '), nn, false, w.shown);
    return option;
  }));
  $('window-choice').hidden = windows.length < 2;
}

loadLayout().then(() => { frameLoop(); pollState(); loadWindows(); });

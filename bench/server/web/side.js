// The side panel: readings, tokens, failure keys, module faults and the key event log.
import { $, post, setStatus } from './shared.js';
import { failureLabel } from './gauges.js';

export let lastEvent = 0; // highest key event number received

// ---- side panel ---------------------------------------------------------------------------

// A number as the panel holds it. JSON has no NaN or infinity: the server sends those as null
// with their text ("NaN", "inf", "-inf") beside them, and the page shows that text.
function fmt(v, text) {
  if (v === null) return text || '—';
  return Math.abs(v) >= 100 ? v.toFixed(0) : v.toFixed(1);
}

// Readings are what the gauges see: a token set by hand shows here too, marked held.
export function showReadings(readings) {
  const body = $('readings').tBodies[0];
  if (body.rows.length !== readings.length) {
    body.replaceChildren(...readings.map((r) => {
      const tr = document.createElement('tr');
      tr.dataset.name = r.name;
      tr.innerHTML = '<td></td><td class="num"></td><td></td><td class="mark"></td>';
      tr.cells[0].textContent = r.name;
      tr.cells[2].textContent = r.unit;
      return tr;
    }));
  }
  readings.forEach((r, i) => {
    const tr = body.rows[i];
    tr.cells[1].textContent = fmt(r.value, r.value_text);
    tr.dataset.value = r.value === null ? (r.value_text || '') : String(r.value);
    tr.dataset.held = r.held ? '1' : '0';
    tr.cells[3].textContent = r.held ? 'held' : '';
    tr.cells[3].title = r.held ? 'token ' + r.token + ' is set by hand: the model does not write it' : '';
  });
}

// ---- tokens -------------------------------------------------------------------------------
// A field the user is editing (focused, or changed and not yet confirmed with Enter) keeps what
// was typed: polls update only the others. Escape gives it back to the polls. A refused value
// stays in the field with the server's reason beside it.

function tokenValueText(t) {
  return t.value === null ? (t.value_text || '') : t.integer ? String(t.value) : fmt(t.value);
}

function showReason(tr, text) {
  const reason = tr.querySelector('.reason');
  reason.textContent = text;
  reason.hidden = !text;
  tr.querySelector('input').classList.toggle('bad', Boolean(text));
}

function makeTokenRow(t) {
  const tr = document.createElement('tr');
  tr.dataset.id = String(t.id);
  tr.innerHTML = '<td class="num"></td><td><span class="name"></span> <span class="unit dim"></span>' +
    '<div class="reason error" role="alert" hidden></div></td>' +
    '<td><input type="text" inputmode="decimal" autocomplete="off"></td>' +
    '<td><button type="button" class="release" title="Let the model write this token again">model</button></td>';
  tr.cells[0].textContent = t.id;
  tr.querySelector('.name').textContent = t.name || 'token ' + t.id;
  const unit = t.unit + (t.integer ? ', whole numbers ' + t.least + '..' + t.most : '');
  tr.querySelector('.unit').textContent = unit;
  tr.title = (t.name || 'token ' + t.id) + ': ' + unit + (t.range ? ' (range ' + t.range + ')' : '');
  const input = tr.querySelector('input');
  input.setAttribute('aria-label', 'token ' + t.id + (t.name ? ' ' + t.name : ''));
  input.addEventListener('input', () => { input.dataset.dirty = '1'; });
  input.addEventListener('keydown', async (ev) => {
    if (ev.key === 'Escape') {
      delete input.dataset.dirty;
      showReason(tr, '');
      input.blur();
      return;
    }
    if (ev.key !== 'Enter') return;
    try {
      await post('/api/token', { id: t.id, value: input.value.trim() });
      delete input.dataset.dirty;
      showReason(tr, '');
      input.blur();
    } catch (err) {
      input.dataset.dirty = '1'; // keep what was typed, to correct it
      showReason(tr, err.message);
    }
  });
  tr.querySelector('.release').addEventListener('click', () =>
    post('/api/token', { id: t.id, release: 1 }).catch((e) => setStatus(e.message)));
  return tr;
}

export function showTokens(tokens) {
  const body = $('tokens').tBodies[0];
  const rows = new Map([...body.rows].map((tr) => [Number(tr.dataset.id), tr]));
  for (const t of tokens) {
    let tr = rows.get(t.id);
    if (!tr) {
      tr = makeTokenRow(t);
      body.appendChild(tr);
    }
    const input = tr.querySelector('input');
    if (document.activeElement !== input && !input.dataset.dirty) input.value = tokenValueText(t);
    tr.dataset.value = t.value === null ? (t.value_text || '') : String(t.value);
    tr.classList.toggle('pinned', t.pinned);
  }
}

// ---- key event log ------------------------------------------------------------------------
// The server sends runs: consecutive equal events as one entry {first, last, count, ...}, named
// by its first event; a run that grew comes again and its line is updated in place. Runs the
// page caused (a click, a token edit, ...) are marked. The view can be filtered, paused (new
// and grown runs wait, counted) and cleared (what came before is hidden; a run that goes on
// shows again, counting from the clear).

const lines = new Map(); // first event number -> li
const waiting = new Map(); // runs received while the view is paused, by first event number
let viewPaused = false;
let clearedAt = 0; // events up to this number are cleared from view
const mostLines = 500;

// "65930", or "66241 value 1" where the value means something.
function eventHead(r) {
  const value = r.value !== 0 || /value/.test(r.meaning) ? ' value ' + (r.value | 0) : '';
  return r.id + value;
}

function filterText() { return $('event-filter').value.trim().toLowerCase(); }

function applyFilter(li, filter) {
  li.hidden = Boolean(filter) && !li.textContent.toLowerCase().includes(filter);
}

function showRun(r) {
  if (r.last <= clearedAt) return;
  const count = r.last - Math.max(r.first - 1, clearedAt);
  let li = lines.get(r.first);
  if (!li) {
    li = document.createElement('li');
    li.value = r.first;
    lines.set(r.first, li);
  }
  li.dataset.id = String(r.id);
  li.dataset.value = String(r.value);
  li.dataset.count = String(count);
  li.dataset.first = String(r.first);
  li.classList.toggle('page', r.page);
  li.replaceChildren();
  if (r.page) {
    const mark = document.createElement('span');
    mark.className = 'cause';
    mark.textContent = 'page';
    mark.title = 'sent while the server handled the page\'s request: ' + r.cause;
    li.append(mark, ' ');
  }
  li.append(eventHead(r) + ' ');
  const m = document.createElement('span');
  m.className = 'dim';
  m.textContent = r.meaning;
  li.append(m);
  if (count > 1) {
    const c = document.createElement('span');
    c.className = 'count';
    c.textContent = ' ×' + count;
    li.append(c);
  }
  // Newest first: a run that grew is the newest.
  const list = $('events');
  if (list.firstElementChild !== li) list.prepend(li);
  applyFilter(li, filterText());
}

function trimLines() {
  const list = $('events');
  while (list.children.length > mostLines) {
    const li = list.lastElementChild;
    lines.delete(Number(li.dataset.first));
    li.remove();
  }
}

function showWaiting() {
  $('event-waiting').textContent = viewPaused && waiting.size ? waiting.size + ' waiting' : '';
}

export function showEvents(state) {
  if (state.event_count < lastEvent) { // the panel was reset: its events start again from 1
    $('events').replaceChildren();
    lines.clear();
    waiting.clear();
    lastEvent = 0;
    clearedAt = 0;
  }
  for (const r of state.events) {
    if (r.last <= lastEvent) continue;
    lastEvent = r.last;
    if (viewPaused) waiting.set(r.first, r);
    else showRun(r);
  }
  trimLines();
  showWaiting();
  $('event-count').textContent = '(' + state.event_count + ')';
}

$('event-filter').addEventListener('input', () => {
  const filter = filterText();
  for (const li of $('events').children) applyFilter(li, filter);
});

$('event-pause').addEventListener('click', () => {
  viewPaused = !viewPaused;
  $('event-pause').textContent = viewPaused ? 'Resume' : 'Pause';
  $('event-pause').setAttribute('aria-pressed', String(viewPaused));
  if (!viewPaused) {
    for (const r of [...waiting.values()].sort((a, b) => a.last - b.last)) showRun(r);
    waiting.clear();
    trimLines();
  }
  showWaiting();
});

$('event-clear').addEventListener('click', () => {
  clearedAt = lastEvent;
  $('events').replaceChildren();
  lines.clear();
  waiting.clear();
  showWaiting();
});

// ---- failures and faults ------------------------------------------------------------------

let togglesInFlight = 0, lastToggleDone = 0;

export function showFailures(state, asked) {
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
      label.append(cb, ' ' + failureLabel(k));
      return label;
    }));
    if (!state.failure_keys.length) box.textContent = 'No gauge on this panel carries a failure key.';
  }
  // A state asked for before the last toggle was answered may not know of it yet.
  if (togglesInFlight || asked < lastToggleDone) return;
  for (const cb of box.querySelectorAll('input')) cb.checked = state.failures.includes(Number(cb.dataset.key));
}

// Gauges whose module code faulted: the frame shows them crossed out, this says why.
export function showFaults(faults) {
  const box = $('faults');
  box.hidden = faults.length === 0;
  box.textContent = faults.join('\n');
}

// The side panel: readings, tokens, failure keys, module faults and the key event log.
import { $, post, setStatus } from './shared.js';
import { failureLabel } from './gauges.js';

export let lastEvent = 0; // highest key event number shown

// ---- side panel ---------------------------------------------------------------------------

// A number as the panel holds it. JSON has no NaN or infinity: the server sends those as null
// with their text ("NaN", "inf", "-inf") beside them, and the page shows that text.
function fmt(v, text) {
  if (v === null) return text || '—';
  return Math.abs(v) >= 100 ? v.toFixed(0) : v.toFixed(1);
}

export function showReadings(readings) {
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

export function showTokens(tokens) {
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

export function showEvents(state) {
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

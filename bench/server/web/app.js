// The live panel page: shows the frames the bench renders, sends mouse actions to the gauges
// and shows and edits the panel's state. Plain ES modules, not bundled; only constants.js is
// written by the build, from the C++ definitions of the values the page shares with the server.
import { $, post, setStatus } from './shared.js';
import { loadLayout, windowKey } from './layout.js';
import { frameLoop } from './frames.js';
import { applyScale } from './panel.js';
import { lastEvent, showReadings, showTokens, showEvents, showFailures, showFaults } from './side.js';
import { updateChart, restartChart } from './chart.js';
import './record.js';
import './windows.js';
import './edit.js';

// ---- run state: pause, step, clicks queued while paused -----------------------------------
// Pause and Step show their new state from their own answers at once; a poll asked before the
// last such answer may not know of it yet and does not overwrite it.

let paused = false;
let tick = 0;
let lastControlAnswer = 0; // performance.now() of the last pause or step answer
let queued = 0; // clicks sent while paused: they act on the next update

function showRunState() {
  $('pause').textContent = paused ? 'Run' : 'Pause';
  $('pause').setAttribute('aria-pressed', String(paused));
  document.body.classList.toggle('paused', paused);
  $('queued').hidden = queued === 0;
  $('queued').textContent = queued + (queued === 1 ? ' click' : ' clicks') + ' queued';
  setStatus((paused ? 'paused' : 'running') + ', update ' + tick);
}

document.addEventListener('panel-action', (ev) => {
  if (!paused || ev.detail.action !== 'click') return;
  ++queued;
  showRunState();
});

$('pause').addEventListener('click', async () => {
  try {
    const answer = await post('/api/pause', { on: paused ? 0 : 1 });
    paused = answer.paused;
    if (!paused) queued = 0;
    lastControlAnswer = performance.now();
    showRunState();
  } catch (e) { setStatus(e.message); }
});
$('step').addEventListener('click', async () => {
  try {
    const answer = await post('/api/step', {});
    tick = answer.tick;
    queued = 0; // the step's update took them
    lastControlAnswer = performance.now();
    showRunState();
  } catch (e) { setStatus(e.message); }
});
$('reset').addEventListener('click', async () => {
  try {
    await post('/api/reset', {});
    queued = 0;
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
window.addEventListener('resize', applyScale);

// ---- connection ---------------------------------------------------------------------------
// A server that does not answer (gone, or stopped) greys the panel and disables the controls;
// the polls go on, and when it answers again the page loads the layout afresh and goes on.

let offline = false;

function setOffline(on) {
  if (on === offline) return;
  offline = on;
  document.body.classList.toggle('offline', on);
  $('panel').setAttribute('aria-disabled', String(on));
  for (const el of document.querySelectorAll('header button, header select, header input, #design-bar button, aside button, aside input, aside select')) {
    if (on) {
      if (el.disabled) continue;
      el.disabled = true;
      el.dataset.offline = '1';
    } else if (el.dataset.offline) {
      el.disabled = false;
      delete el.dataset.offline;
    }
  }
}

let lastLoads = null;
let lastReloadError = '';
let lastNoteLoads = null; // the loads count the last reload note was shown for

async function pollState() {
  let polls = 0;
  for (;;) {
    try {
      const asked = performance.now();
      // A server that is gone refuses at once; one that takes long is busy (loading a panel
      // afresh on a slow machine takes seconds), and the page waits for it before it greys.
      const res = await fetch('/api/state?after=' + lastEvent, { cache: 'no-store', signal: AbortSignal.timeout(10000) });
      if (!res.ok) throw new Error('state: ' + res.status);
      const state = await res.json();
      if (offline) {
        setOffline(false);
        restartChart();
        loadLayout().then(loadWindows).catch(() => {});
      }
      // The panel was loaded again (a file changed): its new layout and load faults.
      if (state.loads !== undefined && state.loads !== lastLoads) {
        if (lastLoads !== null) loadLayout().then(loadWindows).catch(() => {});
        lastLoads = state.loads;
      }
      if (state.reload_error !== lastReloadError) {
        lastReloadError = state.reload_error;
        if (lastReloadError) setStatus(lastReloadError);
      }
      // A reload that loaded a changed module again says what that did to its gauges.
      if (state.loads !== lastNoteLoads && state.reload_note) setStatus(state.reload_note);
      lastNoteLoads = state.loads;
      if (asked >= lastControlAnswer) {
        if (state.tick !== tick || !state.paused) queued = 0; // an update took them
        paused = state.paused;
        tick = state.tick;
      }
      showRunState();
      showReadings(state.readings);
      showTokens(state.tokens);
      showEvents(state);
      showFailures(state, asked);
      showFaults(state.faults || []);
      if (polls++ % 4 === 0) await updateChart();
    } catch (err) {
      setOffline(true);
      setStatus('server not answering, retrying');
      await new Promise((r) => setTimeout(r, 750));
    }
    await new Promise((r) => setTimeout(r, 250));
  }
}

// The panel.cfg's windows, offered when there is more than one.
async function loadWindows() {
  const windows = await (await fetch('/api/windows')).json();
  const select = $('window');
  select.replaceChildren(...windows.map((w) => {
    const nn = windowKey(w.number);
    const option = new Option([nn, w.title || w.ident, w.visible ? '' : '(hidden)']
      .filter(Boolean).join(' '), nn, false, w.shown);
    return option;
  }));
  $('window-choice').hidden = windows.length < 2;
}

loadLayout().then(() => { frameLoop(); pollState(); loadWindows(); });
